// Runs the firmware image for a long stretch of virtual time at full speed, as the headless
// command does with its console streaming and a summary at the end (no trace), and prints the
// resident memory of the process after every virtual hour. Memory must stay flat after the
// first hour: every record the board keeps is a bounded window.
//   soak_bench [image.elf] [virtual hours, default 24] [console file, default /dev/null]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "board/board.hpp"
#include "tools/runs/session.hpp"
#include "tools/runs/summary.hpp"

using namespace torval;

namespace {

// Resident set size in KiB, from the kernel's own account of this process.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : TORVAL_FIRMWARE_ELF;
  const int hours = argc > 2 ? std::atoi(argv[2]) : 24;
  const char* console_path = argc > 3 ? argv[3] : "/dev/null";
  try {
    std::FILE* console = std::fopen(console_path, "wb");
    if (!console) throw std::runtime_error(std::string("cannot open ") + console_path);
    auto board = sim::board::Board::load(image);
    tools::Session session(*board, std::nullopt);
    session.add_console_sink([console](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), console); });

    const auto start = std::chrono::steady_clock::now();
    const auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::printf("%5s %12s %10s %14s %10s\n", "hour", "virtual_s", "rss_MiB", "console_bytes", "wall_s");
    std::printf("%5d %12.1f %10.1f %14llu %10.1f\n", 0, sim::to_seconds(board->now()), resident_kib() / 1024.0,
                static_cast<unsigned long long>(board->console_bytes()), wall());
    std::fflush(stdout);
    for (int h = 1; h <= hours; ++h) {
      const auto stop = session.run(sim::seconds(3600));
      std::printf("%5d %12.1f %10.1f %14llu %10.1f\n", h, sim::to_seconds(board->now()), resident_kib() / 1024.0,
                  static_cast<unsigned long long>(board->console_bytes()), wall());
      std::fflush(stdout);
      if (stop != tools::Session::Stop::TimeReached) {
        std::fprintf(stderr, "soak_bench: the run stopped early: %s\n", tools::to_string(stop));
        return 1;
      }
    }
    const std::string json = tools::dump_json(tools::capture_summary(*board, image));
    std::printf("summary: %zu bytes of JSON; resident %.1f MiB; wall %.1f s\n", json.size(), resident_kib() / 1024.0,
                wall());
    std::fclose(console);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak_bench: %s\n", e.what());
    return 2;
  }
  return 0;
}
