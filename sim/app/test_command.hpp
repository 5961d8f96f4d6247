// `torval-sim test`: runs scenarios and campaigns as separate processes, in parallel, with
// JUnit and JSON reports and shards for CI matrices and cluster job arrays.
#pragma once

namespace torval::app {

// argv[0] is "test". Returns the exit code; throws tools::InputError for bad input.
int run_test_command(int argc, char** argv);

}  // namespace torval::app
