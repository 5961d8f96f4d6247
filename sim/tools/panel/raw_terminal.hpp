// The terminal in raw mode for the live panel: keys arrive one by one and unechoed, the
// panel draws on the alternate screen with the cursor hidden. Everything is put back on
// exit, on Ctrl-Z (and taken again on resume) and on a fatal signal, so a crash never
// leaves the user's shell without echo.
#pragma once

#include <string>
#include <string_view>

namespace torval::tools {

class RawTerminal {
 public:
  // Takes over `fd` (a terminal, normally standard input; output goes to the same terminal).
  explicit RawTerminal(int in_fd = 0, int out_fd = 1);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Puts the terminal back, stops the process (as Ctrl-Z would), and takes it again on resume.
  void suspend();
  // Reads what is there within `timeout_ms`; empty when nothing came.
  std::string read(int timeout_ms);
  void write(std::string_view text);
  // Columns and rows; 80x24 when unknown.
  std::pair<int, int> size() const;
  // True once after the window changed size.
  bool resized();

 private:
  void enter();
  int in_;
  int out_;
};

}  // namespace torval::tools
