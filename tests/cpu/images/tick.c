/* A SysTick-driven program: a 1 ms tick at 8 MHz, a foreground that counts its spins until
 * the first tick, then waits for each tick and reports it on a probe register, then waits for the probe to read non-zero and reports
 * that, then masks interrupts and spins for good. */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define PROBE REG(0x40000000u)

enum {
  kTicksBeforeMask = 20,
  kReloadFor1msAt8MHz = 7999,
  kEnableTickIntCoreClock = 7,
  kProbeSeen = 0x100,
  kMasked = 0xDEAD
};

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
volatile uint32_t ticks;
volatile uint32_t idle_spins;
volatile uint32_t data_word = 0x12345678u;

void reset_handler(void);
void SysTick_Handler(void) { ticks++; }
void HardFault_Handler(void) { for (;;) {} }
void Default_Handler(void) { for (;;) {} }

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&_estack, reset_handler, Default_Handler, HardFault_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0, Default_Handler,
    SysTick_Handler};

/* Called by the tests from the host: returns the tick count after `n` more ticks. */
uint32_t wait_ticks(uint32_t n) {
  const uint32_t start = ticks;
  while (ticks - start < n) {}
  return ticks;
}

int main(void) {
  SYST_RVR = kReloadFor1msAt8MHz;
  SYST_CVR = 0;
  SYST_CSR = kEnableTickIntCoreClock;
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

void reset_handler(void) {
  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  main();
  for (;;) {}
}
