#include <gtest/gtest.h>

#include <cstdio>

#include "board/board.hpp"

using namespace torval::sim;
using namespace torval::sim::board;

TEST(Smoke, Boots) {
  auto b = Board::load(TORVAL_FIRMWARE_ELF);
  b->run_for(ms(2000));
  std::printf("console: [%s]\n", b->console().c_str());
  auto t = b->lcd_text();
  std::printf("lcd: [%s] [%s]\n", t[0].c_str(), t[1].c_str());
  for (auto& v : b->violations()) std::printf("violation %.6f %s: %s\n", to_seconds(v.time), v.source.c_str(), v.what.c_str());
  for (auto& a : b->bad_accesses()) std::printf("bad %s\n", a.c_str());
  if (auto h = b->halt()) std::printf("halt: %s\n", h->why.c_str());
  std::printf("instr %llu time %.3f\n", (unsigned long long)b->instructions(), to_seconds(b->now()));
}
