// GPIO ports: pin set-up, external interrupt line routing, and pin access
// through single stores to the set/reset register.
#include "stm32f3xx_hal.h"

using namespace stm32;

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init)
{
    const uint32_t mode = GPIO_Init->Mode;
    const uint32_t moder = mode & GPIO_MODE_MODER_MASK;
    const bool driven = moder == gpio::MODE_OUTPUT || moder == gpio::MODE_ALTERNATE;

    for (unsigned pin = 0; pin < 16U; ++pin) {
        const uint32_t pin_bit = 1U << pin;
        if ((GPIO_Init->Pin & pin_bit) == 0U) {
            continue;
        }
        if (driven) {
            modify(GPIOx->OSPEEDR, gpio::OSPEEDR(pin).mask(), gpio::OSPEEDR(pin)(GPIO_Init->Speed));
            modify(GPIOx->OTYPER, pin_bit, (mode & GPIO_MODE_OPEN_DRAIN) != 0U ? pin_bit : 0U);
        }
        if (moder != gpio::MODE_ANALOG) {
            modify(GPIOx->PUPDR, gpio::PUPDR(pin).mask(), gpio::PUPDR(pin)(GPIO_Init->Pull));
        }
        if (moder == gpio::MODE_ALTERNATE) {
            modify(GPIOx->AFR[pin >> 3], gpio::AFR(pin).mask(), gpio::AFR(pin)(GPIO_Init->Alternate));
        }
        modify(GPIOx->MODER, gpio::MODER(pin).mask(), gpio::MODER(pin)(moder));

        if ((mode & (GPIO_MODE_EXTI_IT | GPIO_MODE_EXTI_EVT)) != 0U) {
            // Line n listens to pin n of the port chosen in SYSCFG; the NVIC is left alone.
            __HAL_RCC_SYSCFG_CLK_ENABLE();
            const uint32_t port_index = (reinterpret_cast<uintptr_t>(GPIOx) - GPIOA_BASE) >> gpio::PORT_STRIDE_SHIFT;
            modify(SYSCFG->EXTICR[pin >> 2], syscfg::EXTICR_EXTI(pin).mask(), syscfg::EXTICR_EXTI(pin)(port_index));
            auto line = [pin_bit](reg32& reg, uint32_t on) { modify(reg, pin_bit, on != 0U ? pin_bit : 0U); };
            line(EXTI->RTSR1, mode & GPIO_MODE_TRIGGER_RISING);
            line(EXTI->FTSR1, mode & GPIO_MODE_TRIGGER_FALLING);
            line(EXTI->EMR1, mode & GPIO_MODE_EXTI_EVT);
            line(EXTI->IMR1, mode & GPIO_MODE_EXTI_IT);
        }
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->IDR & GPIO_Pin) != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState)
{
    GPIOx->BSRR = (PinState != GPIO_PIN_RESET) ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << gpio::BSRR_RESET_SHIFT;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    const uint32_t odr = GPIOx->ODR;
    GPIOx->BSRR = ((odr & GPIO_Pin) << gpio::BSRR_RESET_SHIFT) | (~odr & GPIO_Pin);
}

}  // extern "C"
