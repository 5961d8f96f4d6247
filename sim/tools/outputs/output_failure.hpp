// A run's outputs (console, trace, summary, pty) fail as a whole: the first write that fails
// is kept with its reason and stops the run at the next slice, like a stop signal, so the
// other outputs are still closed properly and the command exits with kExitOutputFailed
// instead of reporting a run whose results were cut off.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace torval::tools {

// Keeps `message` ("cannot write the trace x.vcd: No space left on device") if it is the
// first, and asks the run to stop.
void report_output_failure(const std::string& message);
// The first failure, if any.
std::optional<std::string> output_failure();

// Writes all of `bytes` to `stream` and flushes it; on failure reports "cannot write
// `what`: reason" and returns false.
bool write_all(std::FILE* stream, std::string_view bytes, const std::string& what);

// Makes the standard streams safe to write at the start of main: a closed descriptor 0-2 is
// held by /dev/null opened read-only, so files we open never take its number and writes to
// it fail (and are reported) instead of landing in a trace; a closed pipe gives EPIPE, not
// SIGPIPE.
void guard_standard_streams();

}  // namespace torval::tools
