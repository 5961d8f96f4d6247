/* A wait that changes a register on its first turns: it counts a register down to zero,
 * then only waits for the tick (1 ms at 8 MHz) to reach 5. Its head fails its first
 * comparisons, is skipped for a growing number of visits, and is a pure wait from the
 * count's end. Reports the tick and the count on the probe, then spins for good. */
#include "start.h"

enum { kUntil = 5, kCountdown = 200 };

/* Returns what is left of `countdown`: 0 unless the wait ended first. */
__attribute__((noinline)) uint32_t settling_wait(uint32_t until, uint32_t countdown) {
  __asm volatile(
      "1: cbz %[n], 2f\n"
      "   subs %[n], #1\n"
      "2: ldr r3, [%[ticks]]\n"
      "   cmp r3, %[until]\n"
      "   bcc 1b\n"
      : [n] "+r"(countdown)
      : [ticks] "r"(&ticks), [until] "r"(until)
      : "r3", "cc", "memory");
  return countdown;
}

int main(void) {
  start_tick();
  const uint32_t left = settling_wait(kUntil, kCountdown);
  PROBE = ticks;
  PROBE = left;
  for (;;) {}
}
