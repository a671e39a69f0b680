// The modelled DOS extender (the DPMI host and DOS below it) behind platform.h's services: DOS
// memory blocks carved from the arena, the protected-mode interrupt vector table, and the entry
// stubs of handlers written in C++. What the real-mode stubs of platform/dos do with far jumps and
// segment loads, interrupt_dispatch does here with calls.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// A FarPointer with this selector is host code: its offset is an index into the table of handler
// bodies that isr_entry fills. The program's data selector is HOST_DATA_SELECTOR.
constexpr uint16_t HOST_CODE_SELECTOR = 0x0008;
constexpr uint16_t HOST_DATA_SELECTOR = 0x0010;

// Conventional memory that DOS can hand out: paragraphs 0x1000 .. 0x9FFF (64 KiB .. 640 KiB);
// below it lie the real-mode vectors, the BIOS data area and DOS itself.
constexpr uint16_t DOS_MEMORY_FIRST_SEGMENT = 0x1000;
constexpr uint16_t DOS_MEMORY_END_SEGMENT = 0xA000;

// Every DOS memory block freed and every vector null (the BIOS then installs its own). The
// handler bodies registered by isr_entry stay: host code does not move.
void dos_extender_reset(void);

// Paragraphs of the largest block dos_memory_alloc could give now (DOS's answer to a request for
// too much).
uint16_t dos_memory_largest_free(void);

// Runs the handler that `vector` holds as the CPU runs an interrupt, with the gate held: its body,
// then, for as long as a body asks to pass the interrupt on, the handler its chain pointer holds
// at that moment. Also used for software interrupts from within a handler.
void interrupt_dispatch(uint8_t vector);

// Interrupts taken through each vector since the reset (chained-to handlers not counted again).
uint32_t interrupts_taken(uint8_t vector);

// Deliveries that found no host code to run (a vector or chain pointer that is not a registered
// handler, or a chain longer than 16 hops): each is dropped like an interrupt return.
uint32_t interrupt_faults(void);
