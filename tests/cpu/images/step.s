@ Short runs of instructions for the single-step tests: the test puts the PC on a case's
@ first label and steps; each label marks where a step must land.

  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .section .isr_vector, "a", %progbits
  .word _estack
  .word reset_handler + 1
  .word spin + 1, spin + 1, spin + 1, spin + 1, spin + 1  @ NMI, HardFault, MemManage, BusFault, UsageFault
  .word 0, 0, 0, 0
  .word svc_handler + 1
  .word spin + 1, 0, pendsv_handler + 1, spin + 1        @ DebugMonitor, -, PendSV, SysTick

  .text
  .global reset_handler
reset_handler:
  b reset_handler
spin:
  b spin

@ Plain arithmetic: r0 = 8, r1 = 32.
alu:
  movs r0, #5
alu_1:
  adds r0, r0, #3
alu_2:
  lsl r1, r0, #2          @ 32-bit
alu_3:
  nop

@ A conditional branch taken (r0 = 0 on entry) or not (r0 = 1).
cond:
  cmp r0, #0
cond_1:
  beq cond_target
cond_fall:
  movs r1, #1
cond_target:
  movs r2, #2
cond_end:
  nop

@ A call and its return.
call:
  bl callee
call_ret:
  nop

callee:
  movs r0, #7
callee_1:
  bx lr

@ A call returning through POP {PC}, restoring r4.
pop_call:
  movs r4, #3
pop_call_1:
  bl popper
pop_ret:
  nop

popper:
  push {r4, lr}
popper_1:
  movs r4, #9
popper_2:
  pop {r4, pc}

@ A load to the PC.
ldr_pc:
  ldr r0, =ldr_pc_literal
ldr_pc_1:
  ldr pc, [r0]
ldr_pc_skipped:
  nop
ldr_pc_target:
  movs r1, #1
ldr_pc_end:
  nop

@ An IT block: each instruction in it is a step of its own, the skipped one too.
it_block:
  cmp r0, #1
it_block_1:
  ite eq
it_block_2:
  moveq r1, #10
it_block_3:
  movne r1, #20
it_block_4:
  nop

@ A store, to a watched word or not.
store:
  ldr r1, =watched
store_1:
  movs r0, #42
store_2:
  str r0, [r1]
store_3:
  nop

@ A supervisor call, its handler and the return from it.
supervisor:
  svc #0
supervisor_ret:
  nop

svc_handler:
  movs r0, #5
svc_handler_1:
  bx lr

@ A branch to itself.
self_loop:
  b self_loop

@ PendSV made pending by a store: the step does not enter it, a run does.
pend:
  ldr r0, =0xE000ED04     @ ICSR
pend_1:
  ldr r1, =0x10000000     @ PENDSVSET
pend_2:
  str r1, [r0]
pend_3:
  nop
pend_4:
  nop

pendsv_handler:
  movs r5, #1
  bx lr

  .balign 4
ldr_pc_literal:
  .word ldr_pc_target + 1
  .ltorg

  .bss
  .balign 4
watched:
  .space 4
