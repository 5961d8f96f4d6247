// Handlers of the processor's system exceptions. Faults stop here for good;
// SysTick advances the millisecond tick, the only interrupt work there is.
#include "stm32f3xx_it.h"

#include "main.h"

namespace {
[[noreturn]] void stop()
{
    for (;;) {
        __asm volatile("");
    }
}
}  // namespace

extern "C" {

void NMI_Handler(void) { stop(); }
void HardFault_Handler(void) { stop(); }
void MemManage_Handler(void) { stop(); }
void BusFault_Handler(void) { stop(); }
void UsageFault_Handler(void) { stop(); }
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}
void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
