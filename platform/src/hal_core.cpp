// Millisecond tick, delays, interrupt priority grouping and HAL_Init.
#include "stm32f3xx_hal.h"
#include "wait.h"

using namespace stm32;

extern "C" {
volatile uint32_t uwTick;
uint32_t uwTickPrio = 1U << scb::PRIO_BITS;  // one past the lowest priority: none set yet
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

namespace {

// Priority byte for a pre-emption priority and a sub-priority under the
// grouping now in AIRCR; only the top PRIO_BITS bits are implemented.
uint8_t encode_priority(uint32_t preempt, uint32_t sub)
{
    const uint32_t group = scb::AIRCR_PRIGROUP.get(SCB->AIRCR);
    const uint32_t preempt_bits = (7U - group) < scb::PRIO_BITS ? (7U - group) : scb::PRIO_BITS;
    const uint32_t sub_bits = (group + scb::PRIO_BITS) < 7U ? 0U : group + scb::PRIO_BITS - 7U;
    const uint32_t prio = ((preempt & ((1U << preempt_bits) - 1U)) << sub_bits) | (sub & ((1U << sub_bits) - 1U));
    return static_cast<uint8_t>(prio << (8U - scb::PRIO_BITS));
}

}  // namespace

namespace platform {

bool expired(uint32_t start, uint32_t timeout)
{
    return timeout != HAL_MAX_DELAY && (timeout == 0U || (HAL_GetTick() - start) > timeout);
}

bool wait_until(const reg32& reg, uint32_t mask, uint32_t expected, uint32_t start, uint32_t timeout)
{
    while ((reg & mask) != expected) {
        if (expired(start, timeout)) {
            return (reg & mask) == expected;
        }
    }
    return true;
}

}  // namespace platform

extern "C" {

HAL_StatusTypeDef HAL_Init(void)
{
    if constexpr (PREFETCH_ENABLE != 0U) {
        FLASH_IF->ACR |= flash::ACR_PRFTBE;
    }
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    (void)HAL_InitTick(TICK_INT_PRIORITY);
    HAL_MspInit();
    return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority)
{
    const uint32_t reload = SystemCoreClock / (1000U / uwTickFreq) - 1U;
    if (reload > systick::LOAD_MAX) {
        return HAL_ERROR;
    }
    SYSTICK->LOAD = reload;
    SYSTICK->VAL = 0U;
    SYSTICK->CTRL = systick::CTRL_CLKSOURCE | systick::CTRL_TICKINT | systick::CTRL_ENABLE;

    if (TickPriority >= (1U << scb::PRIO_BITS)) {
        return HAL_ERROR;
    }
    SCB->SHPR[scb::SHPR_SYSTICK] = encode_priority(TickPriority, 0U);
    uwTickPrio = TickPriority;
    return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

uint32_t HAL_GetTick(void) { return uwTick; }

// Returns once Delay + 1 tick increments have been seen (Delay ms at least,
// as the first increment may come at any moment); HAL_MAX_DELAY is not lengthened.
void HAL_Delay(uint32_t Delay)
{
    const uint32_t tickstart = HAL_GetTick();
    uint32_t wait = Delay;
    if (wait != HAL_MAX_DELAY) {
        wait += static_cast<uint32_t>(uwTickFreq);
    }
    while ((HAL_GetTick() - tickstart) < wait) {
    }
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup)
{
    const uint32_t keep = SCB->AIRCR & ~(scb::AIRCR_VECTKEY_MASK | scb::AIRCR_PRIGROUP.mask());
    SCB->AIRCR = keep | scb::AIRCR_VECTKEY | scb::AIRCR_PRIGROUP(PriorityGroup);
}

}  // extern "C"
