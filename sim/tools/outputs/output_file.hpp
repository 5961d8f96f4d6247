// A file a run writes (the trace, the summary). It is opened before the board runs, so a path
// that cannot be written is refused before any virtual time passes; every write is checked
// and the first failure is reported (see output_failure.hpp) with the file's name and reason.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace torval::tools {

// Throws InputError when `path` could not be created or written (checked without touching an
// existing file), so every output can be checked before any is opened and truncated.
void check_writable(const std::string& path, const std::string& what);

class OutputFile : private std::streambuf {
 public:
  // `what` names the output in messages: "the trace". Throws InputError when `path` cannot
  // be opened for writing; an existing file is truncated.
  OutputFile(const std::string& path, std::string what, std::size_t buffer_bytes);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }
  // Writes what is buffered and closes the file; false when any write failed.
  bool close();
  bool failed() const { return failed_; }

 private:
  int overflow(int c) override;
  int sync() override;
  bool drain();

  int fd_ = -1;
  std::string path_;
  std::string what_;
  std::vector<char> buffer_;
  std::ostream stream_;
  bool failed_ = false;
};

}  // namespace torval::tools
