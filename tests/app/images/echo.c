/* Echoes what arrives on USART2 (PA3, RX) back on its TX (PA2), at 38400 baud from the 8 MHz
 * reset clock: a console reader for the tests of console input. */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))

enum {
  RCC_AHBENR = 0x40021014, RCC_APB1ENR = 0x4002101C,
  GPIOA_MODER = 0x48000000, GPIOA_AFRL = 0x48000020,
  USART2_CR1 = 0x40004400, USART2_BRR = 0x4000440C, USART2_ISR = 0x4000441C,
  USART2_RDR = 0x40004424, USART2_TDR = 0x40004428,
};
enum { IOPAEN = 1u << 17, USART2EN = 1u << 17, UE = 1u << 0, RE = 1u << 2, TE = 1u << 3 };
enum { RXNE = 1u << 5, TXE = 1u << 7 };

extern uint32_t _estack;
void reset_handler(void);

__attribute__((section(".isr_vector"), used)) const void* const vectors[2] = {&_estack, reset_handler};

void reset_handler(void) {
  REG(RCC_AHBENR) |= IOPAEN;
  REG(RCC_APB1ENR) |= USART2EN;
  REG(GPIOA_MODER) = (REG(GPIOA_MODER) & ~(0xFu << 4)) | (0xAu << 4); /* PA2, PA3: alternate function */
  REG(GPIOA_AFRL) = (REG(GPIOA_AFRL) & ~(0xFFu << 8)) | (0x77u << 8); /* AF7: USART2 */
  REG(USART2_BRR) = 8000000u / 38400u;
  REG(USART2_CR1) = UE | RE | TE;
  for (;;) {
    while (!(REG(USART2_ISR) & RXNE)) {
    }
    const uint32_t c = REG(USART2_RDR);
    while (!(REG(USART2_ISR) & TXE)) {
    }
    REG(USART2_TDR) = c;
  }
}
