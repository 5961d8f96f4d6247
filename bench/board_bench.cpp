// Prints how fast the virtual board runs the firmware image: emulated instructions per wall
// second and virtual seconds per wall second, with and without fast-forward.
//   board_bench [image.elf] [virtual seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "board/board.hpp"

using namespace torval::sim;

namespace {

void measure(const std::string& image, double virtual_s, bool fast_forward) {
  board::BoardSettings settings;
  settings.fast_forward = fast_forward;
  auto b = board::Board::load(image, settings);
  const auto start = std::chrono::steady_clock::now();
  b->run_for(static_cast<Picos>(virtual_s * kPicosPerSecond));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ran = to_seconds(b->now());
  std::printf("fast-forward %-3s  virtual %7.3f s  wall %7.3f s  %8.1f virtual s per wall s  %7.1f M instructions/s  (%llu instructions)\n",
              fast_forward ? "on" : "off", ran, wall, ran / wall, b->instructions() / wall / 1e6,
              static_cast<unsigned long long>(b->instructions()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : TORVAL_FIRMWARE_ELF;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
  try {
    measure(image, seconds, true);
    measure(image, seconds / 20, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board_bench: %s\n", e.what());
    return 2;
  }
  return 0;
}
