// STM32F303xE register map: the blocks this board uses, laid out as in the
// reference manual (RM0316) and the ARMv7-M system control space.
//
// Each block is a struct of volatile words whose offsets are checked at compile
// time; each field is a named bit or a Field (position and width) in a namespace
// named after the block, spelled as the manual spells the register and field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stm32 {

using reg32 = volatile uint32_t;

// A multi-bit register field: Field{pos, width}.
// Always inlined: with a constant field they fold to a mask, with a computed
// one (a pin's field) they are a couple of shifts.
struct Field {
    uint8_t pos;
    uint8_t width;
    [[gnu::always_inline]] constexpr uint32_t mask() const { return ((1u << width) - 1u) << pos; }
    [[gnu::always_inline]] constexpr uint32_t operator()(uint32_t v) const { return (v << pos) & mask(); }
    [[gnu::always_inline]] constexpr uint32_t get(uint32_t r) const { return (r & mask()) >> pos; }
};

constexpr uint32_t bit(unsigned n) { return 1u << n; }

// Read-modify-write: clears `clear_mask`, then sets `set_bits`, in one store.
inline void modify(reg32& r, uint32_t clear_mask, uint32_t set_bits) { r = (r & ~clear_mask) | set_bits; }

// ---------------------------------------------------------------- memory map
inline constexpr uintptr_t FLASH_MEM_BASE = 0x08000000;
inline constexpr uintptr_t CCMDATARAM_BASE = 0x10000000;
inline constexpr uintptr_t SRAM_BASE = 0x20000000;

inline constexpr uintptr_t USART2_BASE = 0x40004400;  // APB1
inline constexpr uintptr_t PWR_BASE = 0x40007000;
inline constexpr uintptr_t SYSCFG_BASE = 0x40010000;  // APB2
inline constexpr uintptr_t EXTI_BASE = 0x40010400;
inline constexpr uintptr_t TIM1_BASE = 0x40012C00;
inline constexpr uintptr_t SPI1_BASE = 0x40013000;
inline constexpr uintptr_t RCC_BASE = 0x40021000;  // AHB1
inline constexpr uintptr_t FLASH_IF_BASE = 0x40022000;
inline constexpr uintptr_t GPIOA_BASE = 0x48000000;  // AHB2, one port per 1 KB
inline constexpr uintptr_t GPIOB_BASE = 0x48000400;
inline constexpr uintptr_t GPIOC_BASE = 0x48000800;
inline constexpr uintptr_t GPIOD_BASE = 0x48000C00;
inline constexpr uintptr_t GPIOE_BASE = 0x48001000;
inline constexpr uintptr_t GPIOF_BASE = 0x48001400;
inline constexpr uintptr_t ADC1_BASE = 0x50000000;  // AHB3
inline constexpr uintptr_t ADC2_BASE = 0x50000100;
inline constexpr uintptr_t ADC12_COMMON_BASE = 0x50000300;
inline constexpr uintptr_t ADC3_BASE = 0x50000400;
inline constexpr uintptr_t ADC4_BASE = 0x50000500;
inline constexpr uintptr_t ADC34_COMMON_BASE = 0x50000700;
inline constexpr uintptr_t SYSTICK_BASE = 0xE000E010;  // system control space
inline constexpr uintptr_t SCB_BASE = 0xE000ED00;


// ---------------------------------------------------------------- FLASH interface
struct FlashRegs {
    reg32 ACR, KEYR, OPTKEYR, SR, CR, AR, RESERVED0, OBR, WRPR;
};
static_assert(offsetof(FlashRegs, WRPR) == 0x20);
namespace flash {
inline constexpr Field ACR_LATENCY{0, 3};
inline constexpr uint32_t ACR_HLFCYA = bit(3);
inline constexpr uint32_t ACR_PRFTBE = bit(4);
inline constexpr uint32_t ACR_PRFTBS = bit(5);
}  // namespace flash

// ---------------------------------------------------------------- RCC
struct RccRegs {
    reg32 CR, CFGR, CIR, APB2RSTR, APB1RSTR, AHBENR, APB2ENR, APB1ENR, BDCR, CSR, AHBRSTR, CFGR2, CFGR3;
};
static_assert(offsetof(RccRegs, AHBENR) == 0x14);
static_assert(offsetof(RccRegs, CFGR3) == 0x30);
namespace rcc {
inline constexpr uint32_t CR_HSION = bit(0);
inline constexpr uint32_t CR_HSIRDY = bit(1);
inline constexpr Field CR_HSITRIM{3, 5};
inline constexpr Field CR_HSICAL{8, 8};
inline constexpr uint32_t CR_HSEON = bit(16);
inline constexpr uint32_t CR_HSERDY = bit(17);
inline constexpr uint32_t CR_HSEBYP = bit(18);
inline constexpr uint32_t CR_CSSON = bit(19);
inline constexpr uint32_t CR_PLLON = bit(24);
inline constexpr uint32_t CR_PLLRDY = bit(25);

inline constexpr Field CFGR_SW{0, 2};  // 00 HSI, 01 HSE, 10 PLL
inline constexpr Field CFGR_SWS{2, 2};
inline constexpr Field CFGR_HPRE{4, 4};
inline constexpr Field CFGR_PPRE1{8, 3};
inline constexpr Field CFGR_PPRE2{11, 3};
inline constexpr Field CFGR_PLLSRC{15, 2};  // 00 HSI/2, 01 HSI/PREDIV, 10 HSE/PREDIV
inline constexpr uint32_t CFGR_PLLXTPRE = bit(17);
inline constexpr Field CFGR_PLLMUL{18, 4};  // multiplier = field + 2, at most 16
inline constexpr uint32_t CFGR_USBPRE = bit(22);
inline constexpr Field CFGR_MCO{24, 3};

inline constexpr uint32_t AHBENR_DMA1EN = bit(0);
inline constexpr uint32_t AHBENR_DMA2EN = bit(1);
inline constexpr uint32_t AHBENR_SRAMEN = bit(2);
inline constexpr uint32_t AHBENR_FLITFEN = bit(4);
inline constexpr uint32_t AHBENR_FMCEN = bit(5);
inline constexpr uint32_t AHBENR_CRCEN = bit(6);
inline constexpr uint32_t AHBENR_IOPHEN = bit(16);
inline constexpr uint32_t AHBENR_IOPAEN = bit(17);
inline constexpr uint32_t AHBENR_IOPBEN = bit(18);
inline constexpr uint32_t AHBENR_IOPCEN = bit(19);
inline constexpr uint32_t AHBENR_IOPDEN = bit(20);
inline constexpr uint32_t AHBENR_IOPEEN = bit(21);
inline constexpr uint32_t AHBENR_IOPFEN = bit(22);
inline constexpr uint32_t AHBENR_IOPGEN = bit(23);
inline constexpr uint32_t AHBENR_TSCEN = bit(24);
inline constexpr uint32_t AHBENR_ADC12EN = bit(28);
inline constexpr uint32_t AHBENR_ADC34EN = bit(29);

inline constexpr uint32_t APB2ENR_SYSCFGEN = bit(0);
inline constexpr uint32_t APB2ENR_TIM1EN = bit(11);
inline constexpr uint32_t APB2ENR_SPI1EN = bit(12);
inline constexpr uint32_t APB2ENR_TIM8EN = bit(13);
inline constexpr uint32_t APB2ENR_USART1EN = bit(14);
inline constexpr uint32_t APB2ENR_SPI4EN = bit(15);
inline constexpr uint32_t APB2ENR_TIM15EN = bit(16);
inline constexpr uint32_t APB2ENR_TIM16EN = bit(17);
inline constexpr uint32_t APB2ENR_TIM17EN = bit(18);
inline constexpr uint32_t APB2ENR_TIM20EN = bit(20);

inline constexpr uint32_t APB1ENR_TIM2EN = bit(0);
inline constexpr uint32_t APB1ENR_TIM3EN = bit(1);
inline constexpr uint32_t APB1ENR_TIM4EN = bit(2);
inline constexpr uint32_t APB1ENR_TIM6EN = bit(4);
inline constexpr uint32_t APB1ENR_TIM7EN = bit(5);
inline constexpr uint32_t APB1ENR_WWDGEN = bit(11);
inline constexpr uint32_t APB1ENR_SPI2EN = bit(14);
inline constexpr uint32_t APB1ENR_SPI3EN = bit(15);
inline constexpr uint32_t APB1ENR_USART2EN = bit(17);
inline constexpr uint32_t APB1ENR_USART3EN = bit(18);
inline constexpr uint32_t APB1ENR_UART4EN = bit(19);
inline constexpr uint32_t APB1ENR_UART5EN = bit(20);
inline constexpr uint32_t APB1ENR_I2C1EN = bit(21);
inline constexpr uint32_t APB1ENR_I2C2EN = bit(22);
inline constexpr uint32_t APB1ENR_USBEN = bit(23);
inline constexpr uint32_t APB1ENR_CANEN = bit(25);
inline constexpr uint32_t APB1ENR_DAC2EN = bit(26);
inline constexpr uint32_t APB1ENR_PWREN = bit(28);
inline constexpr uint32_t APB1ENR_DAC1EN = bit(29);
inline constexpr uint32_t APB1ENR_I2C3EN = bit(30);

inline constexpr Field CFGR2_PREDIV{0, 4};  // divider = field + 1
inline constexpr Field CFGR2_ADC12PRES{4, 5};  // 1xxxx: PLL clock / n; 00000: ADC12 clock off
inline constexpr Field CFGR2_ADC34PRES{9, 5};

inline constexpr Field CFGR3_USART1SW{0, 2};
inline constexpr uint32_t CFGR3_I2C1SW = bit(4);
inline constexpr uint32_t CFGR3_I2C2SW = bit(5);
inline constexpr uint32_t CFGR3_I2C3SW = bit(6);
inline constexpr uint32_t CFGR3_TIM1SW = bit(8);  // 0: PCLK2, 1: PLL x2
inline constexpr uint32_t CFGR3_TIM8SW = bit(9);
inline constexpr Field CFGR3_USART2SW{16, 2};  // 00 PCLK1, 01 SYSCLK, 10 LSE, 11 HSI
inline constexpr Field CFGR3_USART3SW{18, 2};
}  // namespace rcc

// ---------------------------------------------------------------- GPIO
struct GpioRegs {
    reg32 MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR, AFR[2], BRR;
};
static_assert(offsetof(GpioRegs, BSRR) == 0x18);
static_assert(offsetof(GpioRegs, BRR) == 0x28);
namespace gpio {
// Two-bit fields per pin in MODER, OSPEEDR and PUPDR; four-bit fields in AFRL/AFRH.
constexpr Field MODER(unsigned pin) { return Field{uint8_t(2 * pin), 2}; }
constexpr Field OSPEEDR(unsigned pin) { return Field{uint8_t(2 * pin), 2}; }
constexpr Field PUPDR(unsigned pin) { return Field{uint8_t(2 * pin), 2}; }
constexpr Field AFR(unsigned pin) { return Field{uint8_t(4 * (pin & 7u)), 4}; }
inline constexpr uint32_t MODE_INPUT = 0, MODE_OUTPUT = 1, MODE_ALTERNATE = 2, MODE_ANALOG = 3;
inline constexpr unsigned BSRR_RESET_SHIFT = 16;  // BRy sits 16 bits above BSy
inline constexpr uintptr_t PORT_STRIDE_SHIFT = 10;  // ports are 1 KB apart
}  // namespace gpio

// ---------------------------------------------------------------- SYSCFG / EXTI
struct SyscfgRegs {
    reg32 CFGR1, RCR, EXTICR[4], CFGR2;
};
static_assert(offsetof(SyscfgRegs, EXTICR) == 0x08);
namespace syscfg {
constexpr Field EXTICR_EXTI(unsigned line) { return Field{uint8_t(4 * (line & 3u)), 4}; }  // port index A=0
}  // namespace syscfg

struct ExtiRegs {
    reg32 IMR1, EMR1, RTSR1, FTSR1, SWIER1, PR1;
};
static_assert(offsetof(ExtiRegs, PR1) == 0x14);

// ---------------------------------------------------------------- USART
struct UsartRegs {
    reg32 CR1, CR2, CR3, BRR, GTPR, RTOR, RQR, ISR, ICR, RDR, TDR;
};
static_assert(offsetof(UsartRegs, ISR) == 0x1C);
static_assert(offsetof(UsartRegs, TDR) == 0x28);
namespace usart {
inline constexpr uint32_t CR1_UE = bit(0);
inline constexpr uint32_t CR1_UESM = bit(1);
inline constexpr uint32_t CR1_RE = bit(2);
inline constexpr uint32_t CR1_TE = bit(3);
inline constexpr uint32_t CR1_PS = bit(9);
inline constexpr uint32_t CR1_PCE = bit(10);
inline constexpr uint32_t CR1_M0 = bit(12);
inline constexpr uint32_t CR1_OVER8 = bit(15);
inline constexpr uint32_t CR1_M1 = bit(28);

inline constexpr uint32_t CR2_CLKEN = bit(11);
inline constexpr Field CR2_STOP{12, 2};
inline constexpr uint32_t CR2_LINEN = bit(14);

inline constexpr uint32_t CR3_IREN = bit(1);
inline constexpr uint32_t CR3_HDSEL = bit(3);
inline constexpr uint32_t CR3_SCEN = bit(5);
inline constexpr uint32_t CR3_RTSE = bit(8);
inline constexpr uint32_t CR3_CTSE = bit(9);
inline constexpr uint32_t CR3_ONEBIT = bit(11);

inline constexpr uint32_t ISR_ORE = bit(3);
inline constexpr uint32_t ISR_TC = bit(6);
inline constexpr uint32_t ISR_TXE = bit(7);
inline constexpr uint32_t ISR_RTOF = bit(11);
inline constexpr uint32_t ISR_TEACK = bit(21);
inline constexpr uint32_t ISR_REACK = bit(22);

inline constexpr uint32_t ICR_ORECF = bit(3);
inline constexpr uint32_t ICR_RTOCF = bit(11);
}  // namespace usart

// ---------------------------------------------------------------- SPI
struct SpiRegs {
    reg32 CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
};
static_assert(offsetof(SpiRegs, DR) == 0x0C);
namespace spi {
inline constexpr uint32_t CR1_CPHA = bit(0);
inline constexpr uint32_t CR1_CPOL = bit(1);
inline constexpr uint32_t CR1_MSTR = bit(2);
inline constexpr Field CR1_BR{3, 3};
inline constexpr uint32_t CR1_SPE = bit(6);
inline constexpr uint32_t CR1_LSBFIRST = bit(7);
inline constexpr uint32_t CR1_SSI = bit(8);
inline constexpr uint32_t CR1_SSM = bit(9);
inline constexpr uint32_t CR1_RXONLY = bit(10);
inline constexpr uint32_t CR1_CRCL = bit(11);
inline constexpr uint32_t CR1_CRCEN = bit(13);
inline constexpr uint32_t CR1_BIDIMODE = bit(15);

inline constexpr uint32_t CR2_SSOE = bit(2);
inline constexpr uint32_t CR2_NSSP = bit(3);
inline constexpr uint32_t CR2_FRF = bit(4);
inline constexpr Field CR2_DS{8, 4};  // frame bits - 1
inline constexpr uint32_t CR2_FRXTH = bit(12);  // RXNE at 8 bits in the receive FIFO

inline constexpr uint32_t SR_RXNE = bit(0);
inline constexpr uint32_t SR_TXE = bit(1);
inline constexpr uint32_t SR_MODF = bit(5);
inline constexpr uint32_t SR_OVR = bit(6);
inline constexpr uint32_t SR_BSY = bit(7);
inline constexpr Field SR_FRLVL{9, 2};
inline constexpr Field SR_FTLVL{11, 2};
}  // namespace spi

// ---------------------------------------------------------------- TIM1 (advanced-control timer)
struct TimRegs {
    reg32 CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR, CCR1, CCR2, CCR3, CCR4, BDTR, DCR,
        DMAR, OR, CCMR3, CCR5, CCR6;
};
static_assert(offsetof(TimRegs, CCER) == 0x20);
static_assert(offsetof(TimRegs, CCR1) == 0x34);
static_assert(offsetof(TimRegs, BDTR) == 0x44);
static_assert(offsetof(TimRegs, CCMR3) == 0x54);
static_assert(offsetof(TimRegs, CCR6) == 0x5C);
namespace tim {
inline constexpr uint32_t CR1_CEN = bit(0);
inline constexpr uint32_t CR1_DIR = bit(4);
inline constexpr Field CR1_CMS{5, 2};
inline constexpr uint32_t CR1_ARPE = bit(7);
inline constexpr Field CR1_CKD{8, 2};

inline constexpr Field CR2_MMS{4, 3};
inline constexpr Field CR2_MMS2{20, 4};
// Output idle states: OISx at 8 + 2(x-1), OISxN one above.
inline constexpr uint32_t CR2_OIS1 = bit(8);
inline constexpr uint32_t CR2_OIS1N = bit(9);

inline constexpr uint32_t SMCR_SMS = 0x7u | bit(16);  // SMS[2:0] and SMS[3]
inline constexpr uint32_t SMCR_TS = 0x7u << 4;
inline constexpr uint32_t SMCR_MSM = bit(7);
inline constexpr uint32_t SMCR_ETF = 0xFu << 8;
inline constexpr uint32_t SMCR_ETPS = 0x3u << 12;
inline constexpr uint32_t SMCR_ECE = bit(14);
inline constexpr uint32_t SMCR_ETP = bit(15);
inline constexpr uint32_t SMS_TRIGGER = 0x6u;  // counter started by the trigger input
inline constexpr uint32_t SMS_COMBINED_RESET_TRIGGER = bit(16);

inline constexpr uint32_t EGR_UG = bit(0);

// Output-compare fields of the lower channel of a CCMR register; the upper
// channel's sit 8 bits higher.
inline constexpr Field CCMR_CCS{0, 2};
inline constexpr uint32_t CCMR_OCFE = bit(2);
inline constexpr uint32_t CCMR_OCPE = bit(3);
inline constexpr Field CCMR_OCM{4, 3};
inline constexpr uint32_t CCMR_OCM_3 = bit(16);

// Per channel x, CCxE/CCxP/CCxNE/CCxNP at 4(x-1) + 0/1/2/3.
inline constexpr uint32_t CCER_CC1E = bit(0);
inline constexpr uint32_t CCER_CC1P = bit(1);
inline constexpr uint32_t CCER_CC1NE = bit(2);
inline constexpr uint32_t CCER_CC1NP = bit(3);
inline constexpr uint32_t CCER_CCxE_ALL = 0x00111111;  // CC1E..CC6E
inline constexpr uint32_t CCER_CCxNE_ALL = 0x00000444;  // CC1NE..CC3NE

inline constexpr Field BDTR_DTG{0, 8};
inline constexpr Field BDTR_LOCK{8, 2};
inline constexpr uint32_t BDTR_OSSI = bit(10);
inline constexpr uint32_t BDTR_OSSR = bit(11);
inline constexpr uint32_t BDTR_BKE = bit(12);
inline constexpr uint32_t BDTR_BKP = bit(13);
inline constexpr uint32_t BDTR_AOE = bit(14);
inline constexpr uint32_t BDTR_MOE = bit(15);
inline constexpr Field BDTR_BKF{16, 4};
inline constexpr Field BDTR_BK2F{20, 4};
inline constexpr uint32_t BDTR_BK2E = bit(24);
inline constexpr uint32_t BDTR_BK2P = bit(25);
}  // namespace tim

// ---------------------------------------------------------------- ADC
struct AdcRegs {
    reg32 ISR, IER, CR, CFGR, RESERVED0, SMPR1, SMPR2, RESERVED1, TR1, TR2, TR3, RESERVED2, SQR1, SQR2, SQR3, SQR4, DR,
        RESERVED3[2], JSQR, RESERVED4[4], OFR[4], RESERVED5[4], JDR[4], RESERVED6[4], AWD2CR, AWD3CR,
        RESERVED7[2], DIFSEL, CALFACT;
};
static_assert(offsetof(AdcRegs, SMPR1) == 0x14);
static_assert(offsetof(AdcRegs, SQR1) == 0x30);
static_assert(offsetof(AdcRegs, DR) == 0x40);
static_assert(offsetof(AdcRegs, JSQR) == 0x4C);
static_assert(offsetof(AdcRegs, OFR) == 0x60);
static_assert(offsetof(AdcRegs, JDR) == 0x80);
static_assert(offsetof(AdcRegs, DIFSEL) == 0xB0);

struct AdcCommonRegs {
    reg32 CSR, RESERVED0, CCR, CDR;
};
static_assert(offsetof(AdcCommonRegs, CCR) == 0x08);

namespace adc {
inline constexpr uint32_t ISR_ADRDY = bit(0);
inline constexpr uint32_t ISR_EOSMP = bit(1);
inline constexpr uint32_t ISR_EOC = bit(2);
inline constexpr uint32_t ISR_EOS = bit(3);
inline constexpr uint32_t ISR_OVR = bit(4);

inline constexpr uint32_t CR_ADEN = bit(0);
inline constexpr uint32_t CR_ADDIS = bit(1);
inline constexpr uint32_t CR_ADSTART = bit(2);
inline constexpr uint32_t CR_JADSTART = bit(3);
inline constexpr uint32_t CR_ADSTP = bit(4);
inline constexpr uint32_t CR_JADSTP = bit(5);
inline constexpr Field CR_ADVREGEN{28, 2};  // 10 off (reset), 00 intermediate, 01 on
inline constexpr uint32_t ADVREGEN_ON = 0x1;
inline constexpr uint32_t CR_ADCALDIF = bit(30);
inline constexpr uint32_t CR_ADCAL = bit(31);

inline constexpr uint32_t CFGR_DMAEN = bit(0);
inline constexpr uint32_t CFGR_DMACFG = bit(1);
inline constexpr Field CFGR_RES{3, 2};
inline constexpr uint32_t CFGR_ALIGN = bit(5);
inline constexpr Field CFGR_EXTSEL{6, 4};
inline constexpr Field CFGR_EXTEN{10, 2};
inline constexpr uint32_t CFGR_OVRMOD = bit(12);  // 1: a new result overwrites an unread one
inline constexpr uint32_t CFGR_CONT = bit(13);
inline constexpr uint32_t CFGR_AUTDLY = bit(14);
inline constexpr uint32_t CFGR_DISCEN = bit(16);
inline constexpr Field CFGR_DISCNUM{17, 3};

// Sampling time of channel ch: SMPR1 holds channels 1-9 at 3*ch, SMPR2 channels 10-18 at 3*(ch-10).
inline constexpr unsigned SMP_WIDTH = 3;
inline constexpr Field SQR1_L{0, 4};
// Regular rank r (1-16) sits in SQR(r/5 + 1) at 6*(r%5), five bits wide.
inline constexpr unsigned SQ_WIDTH = 5;

inline constexpr Field OFR_OFFSET{0, 12};
inline constexpr Field OFR_OFFSET_CH{26, 5};
inline constexpr uint32_t OFR_OFFSET_EN = bit(31);

inline constexpr Field CCR_MULTI{0, 5};
inline constexpr Field CCR_DELAY{8, 4};
inline constexpr uint32_t CCR_DMACFG = bit(13);
inline constexpr Field CCR_MDMA{14, 2};
inline constexpr Field CCR_CKMODE{16, 2};

// The common block of a converter pair lies 0x300 above the pair's master.
inline constexpr uintptr_t PAIR_MASK = ~uintptr_t(0x3FF);
inline constexpr uintptr_t COMMON_OFFSET = 0x300;
inline constexpr uintptr_t SLAVE_OFFSET = 0x100;
}  // namespace adc

// ---------------------------------------------------------------- Cortex-M4 system control space
struct SysTickRegs {
    reg32 CTRL, LOAD, VAL, CALIB;
};
namespace systick {
inline constexpr uint32_t CTRL_ENABLE = bit(0);
inline constexpr uint32_t CTRL_TICKINT = bit(1);
inline constexpr uint32_t CTRL_CLKSOURCE = bit(2);  // 1: processor clock
inline constexpr uint32_t LOAD_MAX = 0x00FFFFFF;
}  // namespace systick

struct ScbRegs {
    reg32 CPUID, ICSR, VTOR, AIRCR, SCR, CCR;
    volatile uint8_t SHPR[12];  // system handler priorities, one byte per handler 4..15
    reg32 SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR, ID_PFR[2], ID_DFR0, ID_AFR0, ID_MMFR[4], ID_ISAR[5],
        RESERVED0[5], CPACR;
};
static_assert(offsetof(ScbRegs, SHPR) == 0x18);
static_assert(offsetof(ScbRegs, SHCSR) == 0x24);
static_assert(offsetof(ScbRegs, CPACR) == 0x88);
namespace scb {
inline constexpr uint32_t AIRCR_VECTKEY = 0x05FAu << 16;  // write key
inline constexpr uint32_t AIRCR_VECTKEY_MASK = 0xFFFFu << 16;
inline constexpr Field AIRCR_PRIGROUP{8, 3};
inline constexpr unsigned SHPR_SYSTICK = 15 - 4;  // SHPR byte of exception 15
inline constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFu << 20;
inline constexpr unsigned PRIO_BITS = 4;  // implemented priority bits on this chip
}  // namespace scb

// ---------------------------------------------------------------- instances
// A register block at a fixed address. An empty constexpr object rather than a
// pointer variable: it needs no initialisation at run time and folds to the
// address wherever it is used.
template <typename Regs, uintptr_t Address>
struct Block {
    Regs* operator->() const { return reinterpret_cast<Regs*>(Address); }
    operator Regs*() const { return reinterpret_cast<Regs*>(Address); }
};

inline constexpr Block<FlashRegs, FLASH_IF_BASE> FLASH_IF{};
inline constexpr Block<RccRegs, RCC_BASE> RCC{};
inline constexpr Block<SyscfgRegs, SYSCFG_BASE> SYSCFG{};
inline constexpr Block<ExtiRegs, EXTI_BASE> EXTI{};
inline constexpr Block<SysTickRegs, SYSTICK_BASE> SYSTICK{};
inline constexpr Block<ScbRegs, SCB_BASE> SCB{};

}  // namespace stm32
