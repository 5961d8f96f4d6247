/* Waits for fast-forward to judge, each until a SysTick tick (1 ms at 8 MHz), each reported
 * on the probe when it ends:
 *  1. a wait that stores the same value on the stack on every turn (may be skipped);
 *  2. the same wait entered again several times (its head is known by then);
 *  3. a wait whose registers come back the same but whose stack store counts (never skipped);
 * then the turns the counting wait made, then a spin for good. */
#include "start.h"

enum { kReentries = 5 };

/* Stores 5 in a stack slot on every turn until `ticks` reaches `until`. The first turn is
 * entered by a forward branch, so only a head already known is watched from there. */
__attribute__((noinline)) void same_store_wait(uint32_t until) {
  uint32_t slot[1];
  __asm volatile(
      "   b 1f\n"
      "1: movs r2, #5\n"
      "   str r2, [%[slot]]\n"
      "   ldr r3, [%[ticks]]\n"
      "   cmp r3, %[until]\n"
      "   bcc 1b\n"
      :
      : [slot] "r"(slot), [ticks] "r"(&ticks), [until] "r"(until)
      : "r2", "r3", "cc", "memory");
}

/* Counts its turns in a stack slot; the registers are the same at the head of every turn.
 * Returns the count. */
__attribute__((noinline)) uint32_t counting_wait(uint32_t until) {
  uint32_t slot[1] = {0};
  __asm volatile(
      "1: ldr r2, [%[slot]]\n"
      "   adds r2, #1\n"
      "   str r2, [%[slot]]\n"
      "   movs r2, #0\n"
      "   ldr r3, [%[ticks]]\n"
      "   cmp r3, %[until]\n"
      "   bcc 1b\n"
      :
      : [slot] "r"(slot), [ticks] "r"(&ticks), [until] "r"(until)
      : "r2", "r3", "cc", "memory");
  return slot[0];
}

int main(void) {
  start_tick();
  uint32_t until = 2;
  same_store_wait(until);
  PROBE = ticks;
  for (int i = 0; i < kReentries; ++i) {
    same_store_wait(++until);
    PROBE = ticks;
  }
  const uint32_t turns = counting_wait(until + 3);
  PROBE = ticks;
  PROBE = turns;
  for (;;) {}
}
