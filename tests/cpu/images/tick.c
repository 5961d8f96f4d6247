/* A SysTick-driven program: a 1 ms tick at 8 MHz, a foreground that counts its spins until
 * the first tick, then waits for each tick and reports it on a probe register, then waits for the probe to read non-zero and reports
 * that, then masks interrupts and spins for good. */
#include "start.h"

enum {
  kTicksBeforeMask = 20,
  kProbeSeen = 0x100,
  kMasked = 0xDEAD
};

volatile uint32_t idle_spins;
volatile uint32_t data_word = 0x12345678u;

/* Called by the tests from the host: returns the tick count after `n` more ticks. */
uint32_t wait_ticks(uint32_t n) {
  const uint32_t start = ticks;
  while (ticks - start < n) {}
  return ticks;
}

int main(void) {
  start_tick();
  while (ticks == 0) idle_spins++; /* a wait that stores: never skipped */
  uint32_t seen = 0;
  while (seen < kTicksBeforeMask) {
    while (ticks == seen) {}
    seen = ticks;
    PROBE = seen;
  }
  uint32_t in;
  while ((in = PROBE) == 0) {}
  PROBE = kProbeSeen + in;
  __asm volatile("cpsid i" ::: "memory");
  PROBE = kMasked;
  for (;;) {}
}
