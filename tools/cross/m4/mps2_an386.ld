/* MPS2 AN386 (Cortex-M4) as qemu models it: 4 MB of code memory at 0 and
 * 4 MB of data memory at 0x20000000. The stack sits at the bottom of the
 * data memory, so that an overflow faults instead of corrupting data. */
MEMORY {
    CODE (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    DATA (rw) : ORIGIN = 0x20000000, LENGTH = 4M
}
ENTRY(reset_handler)
SECTIONS {
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        KEEP(*(.init)) KEEP(*(.fini))
    } > CODE
    .rodata : { *(.rodata .rodata.*) } > CODE
    .ARM.exidx : { *(.ARM.exidx*) } > CODE
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
        __init_array_end = .;
    } > CODE
    .stack (NOLOAD) : {
        __stack_bottom = .;
        . += 0x10000;
        __stack_top = .;
    } > DATA
    .data : { __data_start = .; *(.data .data.*) . = ALIGN(4); __data_end = .; } > DATA AT > CODE
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; } > DATA
    .heap (NOLOAD) : { . = ALIGN(8); __heap_start = .; . += 0x40000; __heap_end = .; } > DATA
}
