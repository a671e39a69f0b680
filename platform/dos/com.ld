/* A .COM program: one segment, loaded at offset 0x100 after the program segment prefix.
   Code, data and both stacks lie in the first 64 KiB (IP and SP are 16-bit in real mode);
   static storage and the heap follow and are reached through 4 GiB segment limits. */
ENTRY(_start)
SECTIONS {
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .stacks (NOLOAD) : ALIGN(16) {
    __isr_stack_bottom = .;
    . += 4096;
    __isr_stack_top = .;
    /* The foreground's stack. Its deepest chain, by clang's -fstack-usage, is MODPLAY's main, the
       song loader and the file open, about 3.5 KiB; handlers run on the stack above. */
    . += 9216;
    __stack_top = .;
  }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors) }
}
ASSERT(__image_end - 0x100 <= 65280, "a .COM file holds at most 65280 bytes")
ASSERT(__stack_top <= 0x10000, "code, data and the stacks must fit in the first 64 KiB")
/* Paragraph counts for the start-up code, which checks them before it moves the stack. */
__stack_paragraphs = (__stack_top + 15) / 16;
