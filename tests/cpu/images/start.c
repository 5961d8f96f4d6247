/* The vector table, the handlers and the reset path of the C test images (see start.h). */
#include "start.h"

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
volatile uint32_t ticks;

void reset_handler(void);
void SysTick_Handler(void) { ticks++; }
void HardFault_Handler(void) { for (;;) {} }
void Default_Handler(void) { for (;;) {} }

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&_estack, reset_handler, Default_Handler, HardFault_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0, Default_Handler,
    SysTick_Handler};

void reset_handler(void) {
  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  main();
  for (;;) {}
}
