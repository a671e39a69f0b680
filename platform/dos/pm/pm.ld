/* A 32-bit protected-mode DOS program as one MZ .EXE with no relocations. The header is the
   image's first 32 bytes, and CS and SS start two paragraphs below the load segment, where the
   header would have been loaded: offsets in our segment are then the addresses the image was
   linked for. The real-mode start-up and the mode switches lie in the first 64 KiB (their offsets
   are 16-bit); every protected-mode segment has that segment's address as its base. */
ENTRY(_start)
SECTIONS {
  . = 0;
  .mz : {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(__image_end % 512)                        /* bytes in the last 512-byte page */
    SHORT((__image_end + 511) / 512)                /* pages in the file */
    SHORT(0)                                        /* relocations */
    SHORT(2)                                        /* header paragraphs */
    SHORT((__bss_end - __image_end + 15) / 16)      /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                   /* and wanted: all, shrunk by the start-up */
    SHORT(0xFFFE)                                   /* SS, from the load segment */
    SHORT(__rm_stack_top)                           /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0xFFFE)                                   /* CS, from the load segment */
    SHORT(0x1C)                                     /* relocation table (empty) */
    SHORT(0)                                        /* overlay */
    LONG(0)
  }
  .text16 : { *(.text.start) *(.text16) }
  .data16 : ALIGN(16) { *(.data16) }
  __low_end = .;
  .text : ALIGN(16) { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  . = ALIGN(16);
  __image_end = .;
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __isr_stack_bottom = .;
    . += 8192;
    __isr_stack_top = .;
    . += 4096;
    __fault_stack_top = .;
    . += 4096;
    __host_fault_stack_top = .;
    . += 32768;
    __stack_top = .;
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors) }
}
ASSERT(__low_end <= 0x10000, "the real-mode code and data must lie in the first 64 KiB")
ASSERT(__bss_end < 0xA0000, "the program must fit in conventional memory")
__bss_paragraphs = (__bss_end + 15) / 16;
