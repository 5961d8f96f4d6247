// Errors in what the user gave us (an option, a setting, a scenario line). The command
// reports them in one line and exits with kExitBadInput; they never mean a fault of the board.
#pragma once

#include <stdexcept>
#include <string>

namespace torval::tools {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit codes of torval-sim, fit for CI.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;     // an expectation failed or the firmware halted
constexpr int kExitBadInput = 2;   // bad option, image, setting or scenario
constexpr int kExitOutputFailed = 3;  // an output (console, trace, summary, pty) could not be written
constexpr int kExitInterrupted = 130;  // stopped by a signal (128 + SIGINT)

}  // namespace torval::tools
