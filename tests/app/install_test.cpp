// What `cmake --install` puts on a machine beside the command, and what --version says.
#include <gtest/gtest.h>

#include <regex>

#include "command.hpp"

using namespace torval::test;

// regex_match must cover the whole output, so --version has to print exactly these three lines.
// The revision line holds either 7 or more lowercase hex digits with an optional -dirty, or
// "unknown".
TEST(Install, VersionNamesTheProjectTheRevisionAndUnicorn) {
  const Ran r = run_shell(sim() + " --version");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("torval-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "git revision ([0-9a-f]{7,}(-dirty)?|unknown)\n"
                                                 "unicorn 2\\.[0-9]+\\.[0-9]+\n")))
      << r.out;
}

TEST(Install, PutsTheCommandItsManPageAndItsCompletionInPlace) {
  TempDir prefix;
  // Installs the build tree into an empty temporary prefix, so every file checked below comes from
  // this install alone.
  const Ran install = run_shell("cmake --install " + quote(TORVAL_BINARY_DIR) + " --prefix " + quote(prefix.path().string()));
  ASSERT_EQ(install.exit_code, 0) << install.err;

  const auto bin = prefix / "bin/torval-sim";
  EXPECT_EQ(run_shell(quote(bin.string()) + " --version").exit_code, 0);

  const std::string man = read_file(prefix / "share/man/man1/torval-sim.1");
  EXPECT_NE(man.find(".TH TORVAL-SIM \"1\""), std::string::npos) << man.substr(0, 300);
  EXPECT_NE(man.find("vcd\\-resolution"), std::string::npos);

  // The completion offers options, fault names and the test command's options.
  const auto completion = prefix / "share/bash-completion/completions/torval-sim";
  struct CompletionCase {
    std::string words;  // the command line so far, the last word being completed
    std::string offered;
  };
  const CompletionCase kCases[] = {
      {"torval-sim --vcd-r", "--vcd-resolution"},
      {"torval-sim --inject spi-", "spi-mode-fault"},
      {"torval-sim --set accel", "accelerometer.identity="},
      {"torval-sim te", "test"},
      {"torval-sim test --sh", "--shard"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words);
    // Sources the completion script in bash, sets COMP_WORDS and points COMP_CWORD at the last
    // word. It then calls _torval_sim and prints each entry of COMPREPLY on its own line.
    const Ran r = run_shell("bash -c " + quote("source " + quote(completion.string()) + "; COMP_WORDS=(" + c.words +
                                               "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _torval_sim; "
                                               "printf '%s\\n' \"${COMPREPLY[@]}\""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Appending "\n" requires the candidate to end a line, so finding it as a prefix of a longer
    // entry does not count.
    EXPECT_NE(r.out.find(c.offered + "\n"), std::string::npos) << r.out;
  }
}
