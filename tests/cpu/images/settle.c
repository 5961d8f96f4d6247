/* A wait that changes a register on its first turns: it counts a register down to zero,
 * then only waits for the tick (1 ms at 8 MHz) to reach 5. Its head fails its first
 * comparisons, is skipped for a growing number of visits, and is a pure wait from the
 * count's end. Reports the tick and the count on the probe, then spins for good. */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define PROBE REG(0x40000000u)

enum { kReloadFor1msAt8MHz = 7999, kEnableTickIntCoreClock = 7, kUntil = 5, kCountdown = 200 };

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
volatile uint32_t ticks;

void reset_handler(void);
void SysTick_Handler(void) { ticks++; }
void Default_Handler(void) { for (;;) {} }

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&_estack, reset_handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0, Default_Handler,
    SysTick_Handler};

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
  SYST_RVR = kReloadFor1msAt8MHz;
  SYST_CVR = 0;
  SYST_CSR = kEnableTickIntCoreClock;
  const uint32_t left = settling_wait(kUntil, kCountdown);
  PROBE = ticks;
  PROBE = left;
  for (;;) {}
}

void reset_handler(void) {
  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  main();
  for (;;) {}
}
