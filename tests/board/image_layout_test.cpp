// The image as linked: the vector table at the start of flash, read back from the loaded
// image, and the link-time symbols the reset path and the heap rely on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "runtime_board.hpp"

namespace torval::test::runtime {
namespace {

constexpr unsigned kVectorWords = 101;
constexpr unsigned kSystemVectors = 16;
constexpr unsigned kDeviceVectors = kVectorWords - kSystemVectors;  // IRQ 0..84
constexpr unsigned kWordBytes = 4;

// IRQ numbers the STM32F303xE leaves unused.
const std::set<unsigned> kReservedIrqs = {49, 50, 62, 63, 67, 68, 69, 70, 71, 82, 83};

// Device handler names by IRQ number; "" where the number is reserved.
constexpr std::array<const char*, kDeviceVectors> kDeviceHandlers = {
    "WWDG", "PVD", "TAMP_STAMP", "RTC_WKUP", "FLASH", "RCC", "EXTI0", "EXTI1", "EXTI2_TSC", "EXTI3",
    "EXTI4", "DMA1_Channel1", "DMA1_Channel2", "DMA1_Channel3", "DMA1_Channel4", "DMA1_Channel5",
    "DMA1_Channel6", "DMA1_Channel7", "ADC1_2", "USB_HP_CAN_TX", "USB_LP_CAN_RX0", "CAN_RX1", "CAN_SCE",
    "EXTI9_5", "TIM1_BRK_TIM15", "TIM1_UP_TIM16", "TIM1_TRG_COM_TIM17", "TIM1_CC", "TIM2", "TIM3", "TIM4",
    "I2C1_EV", "I2C1_ER", "I2C2_EV", "I2C2_ER", "SPI1", "SPI2", "USART1", "USART2", "USART3", "EXTI15_10",
    "RTC_Alarm", "USBWakeUp", "TIM8_BRK", "TIM8_UP", "TIM8_TRG_COM", "TIM8_CC", "ADC3", "FMC", "", "",
    "SPI3", "UART4", "UART5", "TIM6_DAC", "TIM7", "DMA2_Channel1", "DMA2_Channel2", "DMA2_Channel3",
    "DMA2_Channel4", "DMA2_Channel5", "ADC4", "", "", "COMP1_2_3", "COMP4_5_6", "COMP7", "", "", "", "", "",
    "I2C3_EV", "I2C3_ER", "USB_HP", "USB_LP", "USBWakeUp_RMP", "TIM20_BRK", "TIM20_UP", "TIM20_TRG_COM",
    "TIM20_CC", "FPU", "", "", "SPI4"};

// Entries 1..15: the handler each holds, or nullptr for a reserved entry.
constexpr std::array<const char*, kSystemVectors> kSystemHandlers = {
    nullptr,  // entry 0 is the initial stack pointer
    "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
    "UsageFault_Handler", nullptr, nullptr, nullptr, nullptr, "SVC_Handler", "DebugMon_Handler", nullptr,
    "PendSV_Handler", "SysTick_Handler"};

class ImageLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = load_board().release(); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  static std::uint32_t vector(unsigned entry) { return board_->read32(kFlashBase + kWordBytes * entry); }
  static std::uint32_t at(std::string_view name) { return address_of(*board_, name); }

  static inline Board* board_ = nullptr;
};

TEST_F(ImageLayout, VectorTableSitsAtTheStartOfFlash) {
  EXPECT_EQ(at("g_pfnVectors"), kFlashBase);
  EXPECT_EQ(size_of("g_pfnVectors"), kVectorWords * kWordBytes);
  EXPECT_EQ(vector(0), kSramTop);
  EXPECT_EQ(vector(0), at("_estack"));
}

TEST_F(ImageLayout, SystemEntriesHoldTheirOwnHandlers) {
  const std::uint32_t fallback = at("Default_Handler");
  for (unsigned entry = 1; entry < kSystemVectors; ++entry) {
    const char* handler = kSystemHandlers[entry];
    if (!handler) {
      EXPECT_EQ(vector(entry), 0u) << "reserved entry " << entry;
      continue;
    }
    EXPECT_EQ(vector(entry), at(handler) | kThumbBit) << "entry " << entry << " " << handler;
    EXPECT_NE(at(handler), fallback) << handler << " must be a handler of its own";
  }
}

TEST_F(ImageLayout, EveryDeviceEntryLeadsToTheDefaultHandler) {
  const std::uint32_t fallback = at("Default_Handler") | kThumbBit;
  unsigned handlers = 0;
  for (unsigned irq = 0; irq < kDeviceVectors; ++irq) {
    const std::uint32_t entry = vector(kSystemVectors + irq);
    const std::string name = kDeviceHandlers[irq];
    ASSERT_EQ(name.empty(), kReservedIrqs.count(irq) == 1) << "IRQ " << irq;
    if (name.empty()) {
      EXPECT_EQ(entry, 0u) << "reserved IRQ " << irq;
      continue;
    }
    ++handlers;
    EXPECT_EQ(entry, fallback) << "IRQ " << irq;
    // The weak name exists and falls back to the same code.
    EXPECT_EQ(at(name + "_IRQHandler"), fallback & ~kThumbBit) << name;
  }
  EXPECT_EQ(handlers, 74u);
}

TEST_F(ImageLayout, LinkTimeSymbolsDescribeTheMemoryLayout) {
  EXPECT_EQ(at("_estack"), kSramTop);
  EXPECT_EQ(at("_Min_Heap_Size"), 0x200u);
  EXPECT_EQ(at("_Min_Stack_Size"), 0x400u);
  EXPECT_EQ(at("_sdata"), kSramBase);
  EXPECT_EQ(at("_sbss"), at("_edata"));
  EXPECT_EQ(at("_end"), at("_ebss"));
  EXPECT_EQ(at("__bss_start__"), at("_sbss"));
  EXPECT_EQ(at("__bss_end__"), at("_ebss"));
  for (const char* bound : {"_sdata", "_edata", "_sbss", "_ebss"})
    EXPECT_EQ(at(bound) % kWordBytes, 0u) << bound << " must be word-aligned: the reset path moves words";

  EXPECT_GE(at("_estack") - at("_ebss"), at("_Min_Heap_Size") + at("_Min_Stack_Size"));
  // The load image of .data follows the read-only sections in flash.
  EXPECT_GE(at("_sidata"), at("_etext"));
  EXPECT_LT(at("_sidata"), kFlashBase + 512u * 1024u);

  // CCM SRAM holds nothing; its empty load image would follow that of .data.
  constexpr std::uint32_t kCcmBase = 0x1000'0000u;
  EXPECT_EQ(at("_sccmram"), kCcmBase);
  EXPECT_EQ(at("_eccmram"), kCcmBase);
  EXPECT_EQ(at("_siccmram"), at("_sidata") + (at("_edata") - at("_sdata")));
}

}  // namespace
}  // namespace torval::test::runtime
