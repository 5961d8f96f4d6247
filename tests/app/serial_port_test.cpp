// A serial client reads the console from --pty: pyserial, as a user's script would.
#include <gtest/gtest.h>

#include <fstream>

#include "command.hpp"

using namespace torval::test;

TEST(SerialPort, PyserialReadsTelemetryLinesFromThePty) {
  TempDir dir;
  const auto script = dir / "read.py";
  // torval-sim says on stderr when the port is ready; the client then reads whole lines. The
  // board runs at four times real time: the lines come sooner, still far slower than they are read.
  std::ofstream(script) << R"(import re, subprocess, sys
import serial
sim, image, link = sys.argv[1:4]
proc = subprocess.Popen([sim, image, "--pty-link", link, "--duration", "20s", "--speed", "4"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
ready = proc.stderr.readline()
port = serial.Serial(link, 38400, timeout=5)
pattern = re.compile(rb"ADC2: \d+, ADC3: \d+, IR:[01]\tACC WHO_AM_I: 33\tFLASH JEDEC: ef 40 16\t\r\n")
good = 0
for _ in range(8):
    if pattern.fullmatch(port.readline()):
        good += 1
    if good == 3:
        break
port.close()
proc.terminate()
code = proc.wait(timeout=10)
print(f"ready={ready.strip()!r} good={good} exit={code}")
)";
  const std::string link = (dir / "ttyTORVAL").string();
  const Ran r = run_shell("/usr/bin/python3 " + quote(script.string()) + " " + sim() + " " + image() + " " + quote(link));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("good=3"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("console on /dev/pts/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit=130"), std::string::npos) << "a stop signal ends the run cleanly: " << r.out;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link is removed at exit";
}
