// The machine under the player: everything output/ and demo/ need from the PC, and the interrupt
// gate that voice control uses. platform/host models a PC on Linux; platform/dos is the real one.
// Only <stdint.h>: this header is compiled freestanding for DOS as well.
#pragma once
#include <stdint.h>

// ---- I/O ports -------------------------------------------------------------------------------
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// ---- The interrupt gate ----------------------------------------------------------------------
// Closed by the foreground around writes that interrupt-time code reads; a handler runs with the
// gate held and never opens it. Pending interrupts are taken as soon as the gate opens.
void interrupts_disable(void);
void interrupts_enable(void);

// ---- Memory ----------------------------------------------------------------------------------
// Conventional memory is identity-mapped on the PC; on the host it is a 1 MiB arena aligned to
// 64 KiB, so the low 16 bits of a pointer into it equal those of its physical address.
void *flat_pointer(uint32_t physical_address);
uint32_t physical_address(const void *pointer);

// ---- DOS extender services -------------------------------------------------------------------
// A protected-mode interrupt handler as the vector table holds it.
struct FarPointer {
    uint32_t offset;
    uint16_t selector;
};

inline bool far_pointer_equal(FarPointer a, FarPointer b) {
    return a.offset == b.offset && a.selector == b.selector;
}

// Allocates a DOS memory block of 16-byte paragraphs below 1 MiB. Result: true with its real-mode
// segment (segment * 16 is its flat and physical address) and its selector; false if none is free.
bool dos_memory_alloc(uint16_t paragraphs, uint16_t *segment, uint16_t *selector);
void dos_memory_free(uint16_t selector);

// The interrupt controllers' base vectors (0x08 and 0x70 on a PC).
void pic_base_vectors(uint8_t *master_base, uint8_t *slave_base);

FarPointer interrupt_vector_get(uint8_t vector);
void interrupt_vector_set(uint8_t vector, FarPointer handler);

// The program's data selector, which handlers load on entry.
uint16_t data_selector_get(void);

// The body of an interrupt handler, written in C++. The platform wraps it in an entry stub that
// loads the data selector and a private stack; when the body returns nonzero the stub passes the
// interrupt on to the handler in *chain (a far jump, so that handler ends the interrupt itself),
// otherwise it returns from the interrupt. The pointer is read at interrupt time.
typedef int (*IsrBody)(void);
FarPointer isr_entry(IsrBody body, const FarPointer *chain);

// ---- Card settings -------------------------------------------------------------------------
// The DMA channel to give the player for the card that detection found. Detection cannot probe
// the channel and reports 1; where the machine's set-up names the card's channel (BLASTER's D,
// on DOS as on the modelled PC) that is the one the card uses, since a card on another channel
// would play silence. Otherwise the answer is `detected`.
uint8_t card_dma_channel_setting(uint8_t detected);
// A Sound Blaster 16's 16-bit DMA channel (5 .. 7) for OutputFormat's dma16_channel: BLASTER's H
// where the set-up gives it, otherwise `detected` (0 leaves it to the card's own setting).
uint8_t card_dma16_channel_setting(uint8_t detected);

// ---- Video BIOS ------------------------------------------------------------------------------
void bios_set_video_mode(uint8_t mode);  // int 10h, function 0

// ---- Console ---------------------------------------------------------------------------------
void console_write(const char *text);     // every character, nothing added, flushed at once
int console_read_key(void);               // waits; keys without a code come as 0 then scan code
void console_wait_ms(uint32_t milliseconds);
// The same wait without a look at the keyboard (a Ctrl-C or Ctrl-Break typed meanwhile is seen at
// the program's next console call): the driver's waits on the hardware inside the player's calls,
// which must not end the program half done.
void hardware_wait_ms(uint32_t milliseconds);
