/* Memory layout of the STM32F303RE image.
 *
 * Flash: vector table, code, constants, unwind index, init/fini arrays, then
 * the load image of .data (at _sidata). SRAM: .data, .bss, then the heap from
 * _end upward and the main stack from _estack downward. CCM SRAM is unused.
 */

ENTRY(Reset_Handler)

/* Operations that belong to an interface stay in the image whether or not the program
 * calls them; --gc-sections would otherwise drop an unused one. */
EXTERN(_sbrk)                                     /* the C library's system calls */
EXTERN(HAL_GetTick HAL_Delay)                     /* the HAL's tick and delay */
EXTERN(Lcd_Init Lcd_CmdWrite Lcd_DataWrite Lcd_StrWrite
       HD44780_SetUppNibble HD44780_PulseE)       /* the LCD driver */

_estack = ORIGIN(RAM) + LENGTH(RAM);   /* top of SRAM: initial main stack pointer */

_Min_Heap_Size = 0x200;   /* room the layout must leave for the heap */
_Min_Stack_Size = 0x400;  /* and for the stack; _sbrk keeps the heap out of it */

MEMORY
{
  CCMRAM (xrw) : ORIGIN = 0x10000000, LENGTH = 16K
  RAM    (xrw) : ORIGIN = 0x20000000, LENGTH = 64K
  FLASH  (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
}

SECTIONS
{
  /* The core reads the initial SP and the reset vector from address 0 (flash, aliased). */
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)
    *(.glue_7t)
    *(.eh_frame)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
  } >FLASH

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } >FLASH

  .ARM :
  {
    __exidx_start = .;
    *(.ARM.exidx*)
    __exidx_end = .;
  } >FLASH

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } >FLASH

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } >FLASH

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } >FLASH

  /* Initialised data: runs in SRAM, loaded from the flash right after the read-only sections. */
  _sidata = LOADADDR(.data);

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;   /* word-aligned: the reset path copies whole words */
  } >RAM AT> FLASH

  /* CCM SRAM holds nothing; its (empty) load image would follow .data's. */
  _siccmram = LOADADDR(.ccmram);

  .ccmram :
  {
    . = ALIGN(4);
    _sccmram = .;
    *(.ccmram)
    *(.ccmram*)
    . = ALIGN(4);
    _eccmram = .;
  } >CCMRAM AT> FLASH

  .bss :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;    /* word-aligned: the reset path clears whole words */
    __bss_end__ = _ebss;
  } >RAM

  /* The heap starts at _end. This empty section only checks that heap and
   * stack reserves still fit in SRAM after the static data. */
  _end = _ebss;
  PROVIDE(end = _end);

  ._user_heap_stack (NOLOAD) :
  {
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
  } >RAM

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
