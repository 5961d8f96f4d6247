@ Scenarios for the core's exception, fault and call tests. The test writes a scenario
@ number to `scenario` before the core starts; the reset handler dispatches on it.
@ Handlers keep to r0-r3 and r12, which the exception frame preserves.

  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .equ ICSR, 0xE000ED04
  .equ VTOR, 0xE000ED08
  .equ AIRCR, 0xE000ED0C
  .equ SHPR3, 0xE000ED20
  .equ ISER0, 0xE000E100
  .equ ISPR0, 0xE000E200
  .equ IPR0, 0xE000E400
  .equ PENDSVSET, 1 << 28
  .equ PENDSTSET, 1 << 26
  .equ VECTKEY, 0x05FA0000
  .equ UNMAPPED, 0x30000000
  .equ PERIPHERAL_THUMB, 0x40000001

  .macro handler name
  .text
  .global \name
  .type \name, %function
  .thumb_func
\name:
  .endm

  .macro count var
  ldr r0, =\var
  ldr r1, [r0]
  adds r1, r1, #1
  str r1, [r0]
  .endm

  @ Appends the character \c to `log`.
  .macro log_char c
  ldr r0, =log_len
  ldr r1, [r0]
  ldr r2, =log
  movs r3, #\c
  strb r3, [r2, r1]
  adds r1, r1, #1
  str r1, [r0]
  .endm

@ ------------------------------------------------------------------ vector tables

  .section .isr_vector, "a", %progbits
  .global vectors
vectors:
  .word _estack
  .word reset_handler
  .word spin_handler          @ NMI
  .word hardfault_handler
  .word spin_handler          @ MemManage
  .word spin_handler          @ BusFault
  .word spin_handler          @ UsageFault
  .word 0, 0, 0, 0
  .word svc_handler
  .word spin_handler          @ DebugMonitor
  .word 0
  .word pendsv_handler
  .word systick_handler
  .word irq0_handler          @ IRQ 0
  .word WWDG_IRQHandler, PVD_IRQHandler   @ IRQ 1-2: weak names of spin_handler
  .word spin_handler, spin_handler, spin_handler  @ IRQ 3-5
  .word irq6_handler          @ IRQ 6
  .word spin_handler          @ IRQ 7
  .word 0                     @ IRQ 8: no handler

  .text
  @ Tables for VTOR: aligned as the core requires for 101 entries.
  .balign 512
table_faulting_hardfault:
  .word _estack, reset_handler, spin_handler, faulting_hardfault_handler
  .balign 512
table_no_hardfault:
  .word _estack, reset_handler, spin_handler, 0

@ ------------------------------------------------------------------ dispatch

handler reset_handler
  ldr r0, =scenario
  ldr r0, [r0]
  cmp r0, #(scenario_count)
  bhs idle_loop
  ldr r1, =scenarios
  ldr pc, [r1, r0, lsl #2]

  .balign 4
scenarios:
  .word idle_loop             @ 0
  .word preserve_pendsv       @ 1
  .word svc_call              @ 2
  .word device_irq            @ 3
  .word bad_read              @ 4
  .word bad_write             @ 5
  .word undefined             @ 6
  .word execute_never         @ 7
  .word missing_vector        @ 8
  .word fault_in_hardfault    @ 9
  .word no_hardfault          @ 10
  .word nesting               @ 11
  .word store_forms           @ 12
  .word peripheral_gap        @ 13
  .word svc_on_process_stack  @ 14
  .word simd_load             @ 15
  .word simd_store            @ 16
  .equ scenario_count, (. - scenarios) / 4

handler idle_loop
  b idle_loop

@ 1: a PendSV taken with live FP registers and a stack that is not 8-byte aligned.
handler preserve_pendsv
  sub sp, sp, #4
  ldr r0, =fp_pattern
  vldm r0, {s0-s15}
  ldr r0, =0x82C00000         @ N flag, default NaN, round towards zero
  vmsr fpscr, r0
  ldr r12, =ICSR
  mov r11, #PENDSVSET
  movw r0, #0x1000
  movw r1, #0x1001
  movw r2, #0x1002
  movw r3, #0x1003
  movw r4, #0x1004
  movw r5, #0x1005
  movw r6, #0x1006
  movw r7, #0x1007
  movw r8, #0x1008
  movw r9, #0x1009
  movw r10, #0x100A
  str r11, [r12]
  dsb
  isb
  .global after_pendsv
after_pendsv:
  bkpt #1

handler pendsv_handler
  ldr r0, =handler_lr
  str lr, [r0]
  ldr r1, [sp, #28]
  ldr r0, =stacked_xpsr
  str r1, [r0]
  count pendsv_count
  ldr r0, =fp_garbage
  vldm r0, {s0-s15}
  movs r0, #0
  vmsr fpscr, r0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  bx lr

@ 2: SVC with an argument in r0.
handler svc_call
  movs r0, #42
  svc #7
  .global after_svc
after_svc:
  bkpt #2

handler svc_handler
  ldr r1, =svc_r0
  str r0, [r1]
  count svc_count
  movs r0, #0
  bx lr

@ 14: the same SVC from thread mode running on the process stack.
  .equ PROCESS_STACK_TOP, 0x20008000
handler svc_on_process_stack
  ldr r0, =PROCESS_STACK_TOP
  msr psp, r0
  movs r0, #2                 @ CONTROL.SPSEL
  msr control, r0
  isb
  b svc_call

@ 3: sleeps in WFI with IRQ 6 enabled.
handler device_irq
  ldr r0, =ISER0
  movs r1, #(1 << 6)
  str r1, [r0]
  .global sleep_loop
sleep_loop:
  wfi
  b sleep_loop

handler irq6_handler
  count irq6_count
  bx lr

@ 4 to 7: faults.
handler bad_read
  ldr r0, =UNMAPPED
  movs r1, #1
  adds r1, r1, #2
  .global bad_read_insn
bad_read_insn:
  ldr r2, [r0, #4]
  bkpt #4

handler bad_write
  ldr r0, =UNMAPPED
  movs r1, #1
  .global bad_write_insn
bad_write_insn:
  str r1, [r0, #8]
  bkpt #5

handler undefined
  movs r1, #1
  adds r1, r1, #1
  .global undefined_insn
undefined_insn:
  udf #0x12
  bkpt #6

@ 15, 16: Advanced SIMD loads and stores, which the M4 does not have: one behind other
@ instructions of its block, one at the start of a block.
  .equ SRAM_BASE, 0x20000000
handler simd_load
  ldr r0, =SRAM_BASE
  movs r1, #1
  adds r1, r1, #1
  .global simd_load_insn
simd_load_insn:
  .inst.w 0xF920070F          @ vld1.8 {d0}, [r0]
  bkpt #15

handler simd_store
  ldr r2, =SRAM_BASE
  movs r1, #2
  b simd_store_insn
  .global simd_store_insn
simd_store_insn:
  .inst.w 0xF902178D          @ vst1.32 {d1}, [r2]!
  bkpt #16

handler execute_never
  ldr r0, =PERIPHERAL_THUMB
  bx r0

@ 8: an enabled, pended interrupt whose vector is 0.
handler missing_vector
  ldr r0, =ISER0
  movs r1, #(1 << 8)
  str r1, [r0]
  ldr r0, =ISPR0
  str r1, [r0]
  dsb
  isb
  .global after_missing_vector
after_missing_vector:
  bkpt #8

@ 9 and 10: faults with no usable hard fault handler.
handler fault_in_hardfault
  ldr r0, =VTOR
  ldr r1, =table_faulting_hardfault
  str r1, [r0]
  dsb
  isb
  b bad_read

handler no_hardfault
  ldr r0, =VTOR
  ldr r1, =table_no_hardfault
  str r1, [r0]
  dsb
  isb
  b bad_read

@ 11: SysTick at priority 0x80 pends IRQ 0, whose priority and the grouping come from
@ `irq0_priority` and `prigroup`; the handlers log S...s for SysTick and I for IRQ 0.
handler nesting
  ldr r0, =prigroup
  ldr r1, [r0]
  lsls r1, r1, #8
  movt r1, #(VECTKEY >> 16)
  ldr r0, =AIRCR
  str r1, [r0]
  ldr r0, =SHPR3
  mov r1, #0x80000000
  str r1, [r0]
  ldr r0, =irq0_priority
  ldr r1, [r0]
  ldr r0, =IPR0
  strb r1, [r0]
  ldr r0, =ISER0
  movs r1, #1
  str r1, [r0]
  ldr r0, =ICSR
  mov r1, #PENDSTSET
  str r1, [r0]
  dsb
  isb
  .global after_nesting
after_nesting:
  bkpt #11

handler systick_handler
  log_char 'S'
  ldr r0, =ISPR0
  movs r1, #1
  str r1, [r0]
  dsb
  isb
  log_char 's'
  bx lr

handler irq0_handler
  log_char 'I'
  bx lr

@ 12: every kind of store, to SRAM (`store_area`) and to CCM SRAM, then the values read back.
  .equ CCM, 0x10000000
handler store_forms
  ldr r0, =store_area
  ldr r1, =0x11223344
  ldr r2, =0x55667788
  str r1, [r0]                @ +0
  strb r2, [r0, #4]           @ +4
  strh r2, [r0, #6]           @ +6
  strd r1, r2, [r0, #8]       @ +8, +12
  add r3, r0, #16
  stmia r3!, {r1, r2}         @ +16, +20
  mov r4, sp
  adds r3, r3, #8             @ r3 is +24 after the stmia
  mov sp, r3
  push {r1, r2}               @ +24, +28
  mov sp, r4
  ldr r5, =fp_pattern
  vldr s0, [r5]
  vstr s0, [r0, #32]          @ +32: 1.5f
  add r6, r0, #36
  ldrex r7, [r6]
  strex r7, r2, [r6]          @ +36, r7 = 0 on success
  str r7, [r0, #40]           @ +40
  ldr r3, =CCM
  str r2, [r3, #12]
  ldr r4, [r3, #12]
  str r4, [r0, #44]           @ +44: read back from CCM
  bkpt #12

@ 13: a read of a peripheral address that no register answers.
handler peripheral_gap
  ldr r0, =0x40000004
  .global gap_read
gap_read:
  ldr r1, [r0]
  b after_gap_read
  .global after_gap_read
after_gap_read:
  bkpt #13

@ Handlers that stop the program for good.
handler spin_handler
  b spin_handler
  .weak WWDG_IRQHandler
  .thumb_set WWDG_IRQHandler, spin_handler
  .weak PVD_IRQHandler
  .thumb_set PVD_IRQHandler, spin_handler

handler hardfault_handler
  .global hardfault_spin
hardfault_spin:
  b hardfault_spin

handler faulting_hardfault_handler
  ldr r0, =UNMAPPED
  ldr r0, [r0]
  b faulting_hardfault_handler

@ ------------------------------------------------------------------ functions for call()

handler add3
  adds r0, r0, r1
  adds r0, r0, r2
  bx lr

handler svc_then_double
  svc #3
  lsls r0, r0, #1
  bx lr

handler spin_forever
  b spin_forever

  .ltorg

@ ------------------------------------------------------------------ data

  .section .rodata
  .balign 4
fp_pattern:
  .float 1.5, -2.25, 3.0, 100.0, 0.125, 7.0, -1.0, 2.0
  .float 9.5, 10.25, -11.0, 12.0, 1e10, -1e-10, 3.25, 4.75
fp_garbage:
  .rept 16
  .word 0xDEADBEEF
  .endr

  .bss
  .balign 4
  .global scenario, log, log_len, svc_count, svc_r0, pendsv_count, irq6_count
  .global handler_lr, stacked_xpsr, irq0_priority, prigroup
scenario: .space 4
log_len: .space 4
log: .space 16
svc_count: .space 4
svc_r0: .space 4
pendsv_count: .space 4
irq6_count: .space 4
handler_lr: .space 4
stacked_xpsr: .space 4
irq0_priority: .space 4
prigroup: .space 4
  .global store_area
store_area: .space 48
