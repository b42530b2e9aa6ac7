/* Memory layout of the pondus image on the PSoC 4 BLE (256 KB flash, 32 KB SRAM).
 *
 *   flash 0x0000_0000  .vectors     48 words: initial SP, Reset, the other exception vectors
 *                      .text        code and constants, then the initialiser tables
 *                      (load image of .data)
 *   SRAM  0x2000_0000  .ram_vectors the 48-entry RAM vector table: the core has no vector
 *                                   table offset register, so it must sit exactly here
 *                      .data        initialised statics and .ramfunc code, copied by Start_c
 *                      .bss         zero-initialised statics, cleared by Start_c
 *                      ...          free
 *         0x2000_7600  .heap        512 bytes, handed out by _sbrk only
 *         0x2000_7800  .stack       2048 bytes, growing down from the end of SRAM
 *         0x2000_8000               initial SP
 *
 * The assertions at the end make an image that cannot fit the device fail to link.
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(Reset)

VECTOR_TABLE_SIZE = 48 * 4;
HEAP_SIZE = 512;
STACK_SIZE = 2048;

SECTIONS
{
  /* The core reads word 0 (SP) and word 1 (Reset) from address 0 after reset. */
  .vectors ORIGIN(FLASH) :
  {
    KEEP(*(.vectors))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* The registered initialisers, run in this order by __libc_init_array from Start_c:
   * .preinit_array (initialize_psoc), then .init_array (constructors, by priority). */
  .preinit_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH

  .fini_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > FLASH

  /* Reserved, neither loaded nor cleared: initialize_psoc fills it. Nothing else goes here. */
  .ram_vectors ORIGIN(SRAM) (NOLOAD) :
  {
    KEEP(*(.ram_vectors))
    . = ORIGIN(SRAM) + VECTOR_TABLE_SIZE;
  } > SRAM

  /* Word aligned at both ends: Start_c copies it word by word. The delay loop (.ramfunc) runs
   * from here, where there are no flash wait states. */
  .data : ALIGN(4)
  {
    __data_start = .;
    *(.ramfunc .ramfunc.*)
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH
  __data_load = LOADADDR(.data);

  /* The build identifier (version and git revision), last in flash after the load image of
   * .data: it moves no other byte of the image. */
  .pondus_build_id :
  {
    KEEP(*(.pondus_build_id))
  } > FLASH

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > SRAM

  /* Heap and stack at the top of SRAM, the stack last so that SP starts at the very end. */
  .heap ORIGIN(SRAM) + LENGTH(SRAM) - STACK_SIZE - HEAP_SIZE (NOLOAD) :
  {
    __heap_start = .;
    . += HEAP_SIZE;
    __heap_end = .;
  } > SRAM

  .stack (NOLOAD) :
  {
    __stack_limit = .;
    . += STACK_SIZE;
    __stack_top = .;
  } > SRAM
}

/* Physical limits: an image that cannot fit the device fails here. */
ASSERT(__data_load + SIZEOF(.data) <= ORIGIN(FLASH) + LENGTH(FLASH), "image exceeds the 256 KB flash")
ASSERT(ADDR(.pondus_build_id) >= __data_load + SIZEOF(.data), "build identifier inside the image")
ASSERT(ADDR(.pondus_build_id) + SIZEOF(.pondus_build_id) <= ORIGIN(FLASH) + LENGTH(FLASH),
       "image exceeds the 256 KB flash")
ASSERT(SIZEOF(.ram_vectors) == VECTOR_TABLE_SIZE, "RAM vector table must be 48 words")
ASSERT(ADDR(.data) >= ORIGIN(SRAM) + VECTOR_TABLE_SIZE, "statics overlap the RAM vector table")
ASSERT(__bss_end <= __heap_start, "statics overlap the heap: SRAM is full")
ASSERT(__heap_end - __heap_start == HEAP_SIZE, "heap must be 512 bytes")
ASSERT(__stack_top == ORIGIN(SRAM) + LENGTH(SRAM), "stack must end at the top of SRAM")
ASSERT(__stack_top - __stack_limit == STACK_SIZE, "stack must be 2048 bytes")
