/* What the C test images share: the SysTick registers, the probe the tests read at
 * 0x40000000, and the tick count the SysTick handler keeps. start.c, linked into each image,
 * holds the vector table and the reset path to main(). */
#ifndef TORVAL_TEST_IMAGE_START_H
#define TORVAL_TEST_IMAGE_START_H

#include <stdint.h>

#define REG(address) (*(volatile uint32_t *)(address))
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define PROBE REG(0x40000000u)

enum { kReloadFor1msAt8MHz = 7999, kEnableTickIntCoreClock = 7 };

extern volatile uint32_t ticks; /* SysTick interrupts taken */

int main(void);

/* Starts the tick: a SysTick interrupt every millisecond at 8 MHz. */
static inline void start_tick(void) {
  SYST_RVR = kReloadFor1msAt8MHz;
  SYST_CVR = 0;
  SYST_CSR = kEnableTickIntCoreClock;
}

#endif
