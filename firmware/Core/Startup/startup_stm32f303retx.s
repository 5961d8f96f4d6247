/* Vector table, reset entry and default handler of the STM32F303RE image.
 *
 * Reset: stack pointer, FPU access (SystemInit), .data copied from flash, .bss
 * cleared, static initialisation, main. Both loops move whole words and test
 * their bound before the first move, so an empty region moves nothing.
 */
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .global g_pfnVectors
    .global Reset_Handler
    .global Default_Handler

    .section .text.Reset_Handler,"ax",%progbits
    .type Reset_Handler, %function
Reset_Handler:
    ldr   r0, =_estack
    mov   sp, r0                /* same value the core took from entry 0 */
    bl    SystemInit

    /* .data: word at _sidata + offset to _sdata + offset while _sdata + offset < _edata */
    ldr   r0, =_sdata
    ldr   r1, =_edata
    ldr   r2, =_sidata
    movs  r3, #0
    b     .Lcopy_test
.Lcopy_word:
    ldr   r4, [r2, r3]
    str   r4, [r0, r3]
    adds  r3, r3, #4
.Lcopy_test:
    adds  r4, r0, r3
    cmp   r4, r1
    bcc   .Lcopy_word

    /* .bss: zero words from _sbss while below _ebss */
    ldr   r2, =_sbss
    ldr   r4, =_ebss
    movs  r3, #0
    b     .Lzero_test
.Lzero_word:
    str   r3, [r2]
    adds  r2, r2, #4
.Lzero_test:
    cmp   r2, r4
    bcc   .Lzero_word

    bl    __libc_init_array
    bl    main
LoopForever:
    b     LoopForever           /* main never returns */
    .size Reset_Handler, .-Reset_Handler

/* Every device interrupt without a handler of its own ends here. */
    .section .text.Default_Handler,"ax",%progbits
    .type Default_Handler, %function
Default_Handler:
Infinite_Loop:
    b     Infinite_Loop
    .size Default_Handler, .-Default_Handler

/* A device vector: a weak name that falls back to Default_Handler. */
    .macro irq name
    .word \name
    .weak \name
    .thumb_set \name, Default_Handler
    .endm

/* 101 words at the start of flash: initial stack pointer, 15 system
 * exceptions, IRQ 0..84. Reserved positions hold 0. */
    .section .isr_vector,"a",%progbits
    .type g_pfnVectors, %object
g_pfnVectors:
    .word _estack
    .word Reset_Handler
    .word NMI_Handler
    .word HardFault_Handler
    .word MemManage_Handler
    .word BusFault_Handler
    .word UsageFault_Handler
    .word 0, 0, 0, 0
    .word SVC_Handler
    .word DebugMon_Handler
    .word 0
    .word PendSV_Handler
    .word SysTick_Handler
    irq WWDG_IRQHandler                 /* IRQ 0 */
    irq PVD_IRQHandler
    irq TAMP_STAMP_IRQHandler
    irq RTC_WKUP_IRQHandler
    irq FLASH_IRQHandler
    irq RCC_IRQHandler
    irq EXTI0_IRQHandler
    irq EXTI1_IRQHandler
    irq EXTI2_TSC_IRQHandler
    irq EXTI3_IRQHandler
    irq EXTI4_IRQHandler                /* IRQ 10 */
    irq DMA1_Channel1_IRQHandler
    irq DMA1_Channel2_IRQHandler
    irq DMA1_Channel3_IRQHandler
    irq DMA1_Channel4_IRQHandler
    irq DMA1_Channel5_IRQHandler
    irq DMA1_Channel6_IRQHandler
    irq DMA1_Channel7_IRQHandler
    irq ADC1_2_IRQHandler
    irq USB_HP_CAN_TX_IRQHandler
    irq USB_LP_CAN_RX0_IRQHandler       /* IRQ 20 */
    irq CAN_RX1_IRQHandler
    irq CAN_SCE_IRQHandler
    irq EXTI9_5_IRQHandler
    irq TIM1_BRK_TIM15_IRQHandler
    irq TIM1_UP_TIM16_IRQHandler
    irq TIM1_TRG_COM_TIM17_IRQHandler
    irq TIM1_CC_IRQHandler
    irq TIM2_IRQHandler
    irq TIM3_IRQHandler
    irq TIM4_IRQHandler                 /* IRQ 30 */
    irq I2C1_EV_IRQHandler
    irq I2C1_ER_IRQHandler
    irq I2C2_EV_IRQHandler
    irq I2C2_ER_IRQHandler
    irq SPI1_IRQHandler
    irq SPI2_IRQHandler
    irq USART1_IRQHandler
    irq USART2_IRQHandler
    irq USART3_IRQHandler
    irq EXTI15_10_IRQHandler            /* IRQ 40 */
    irq RTC_Alarm_IRQHandler
    irq USBWakeUp_IRQHandler
    irq TIM8_BRK_IRQHandler
    irq TIM8_UP_IRQHandler
    irq TIM8_TRG_COM_IRQHandler
    irq TIM8_CC_IRQHandler
    irq ADC3_IRQHandler
    irq FMC_IRQHandler
    .word 0                             /* IRQ 49 */
    .word 0                             /* IRQ 50 */
    irq SPI3_IRQHandler
    irq UART4_IRQHandler
    irq UART5_IRQHandler
    irq TIM6_DAC_IRQHandler
    irq TIM7_IRQHandler
    irq DMA2_Channel1_IRQHandler
    irq DMA2_Channel2_IRQHandler
    irq DMA2_Channel3_IRQHandler
    irq DMA2_Channel4_IRQHandler
    irq DMA2_Channel5_IRQHandler        /* IRQ 60 */
    irq ADC4_IRQHandler
    .word 0                             /* IRQ 62 */
    .word 0                             /* IRQ 63 */
    irq COMP1_2_3_IRQHandler
    irq COMP4_5_6_IRQHandler
    irq COMP7_IRQHandler
    .word 0, 0, 0, 0, 0                 /* IRQ 67..71 */
    irq I2C3_EV_IRQHandler
    irq I2C3_ER_IRQHandler
    irq USB_HP_IRQHandler
    irq USB_LP_IRQHandler
    irq USBWakeUp_RMP_IRQHandler
    irq TIM20_BRK_IRQHandler
    irq TIM20_UP_IRQHandler
    irq TIM20_TRG_COM_IRQHandler
    irq TIM20_CC_IRQHandler             /* IRQ 80 */
    irq FPU_IRQHandler
    .word 0                             /* IRQ 82 */
    .word 0                             /* IRQ 83 */
    irq SPI4_IRQHandler                 /* IRQ 84 */
    .size g_pfnVectors, .-g_pfnVectors
