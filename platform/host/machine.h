// The modelled PC on Linux: an 8259 pair, an 8254, an 8237, a Sound Blaster DSP, the BIOS's
// interrupt handlers and a DOS extender over 1 MiB of conventional memory, under a simulated clock.
//
// Time passes only when asked: machine_advance* moves the clock forward on the calling thread,
// playing DSP bytes and firing timer edges at their exact instants and taking each interrupt at its
// moment whenever the interrupt gate is open. The foreground's port accesses and the opening of the
// gate also take what is pending, so a poll loop sees an interrupt that a command raised. By default
// port accesses take no time; everything is deterministic and repeatable.
//
// One thread at a time advances the clock. In simulated time that is the program's own thread. In
// live time (live.h) it is the machine thread, holding the machine lock; the foreground then only
// reads machine_time and machine_samples_played, with the interrupt gate closed. machine_reset,
// machine_set_audio_sink and machine_set_port_access_time are for when live time is not running.
#pragma once
#include <stdint.h>

#include "platform/host/audio_sink.h"
#include "platform/host/sb_dsp.h"
#include "platform/host/sim_clock.h"

// The card as a BLASTER setting describes it: base port (A, hex), IRQ line (I), 8-bit DMA
// channel (D), and where given the card's type (T: 1 SB, 2 Pro, 3 SB 2.0, 4 Pro 2, 5 Pro MCA,
// 6 SB16; without it the SB 2.0 the model has always been) and a 16's 16-bit DMA channel (H, 5 .. 7,
// only with T6), e.g. "A220 I7 D1 H5 T6". Other fields (P, M, ...) are accepted and ignored.
struct MachineCard {
    bool present;
    uint16_t port;          // 0x200 .. 0x2F0, a multiple of 0x10
    uint8_t irq;            // 2 .. 15; the AT wires a card's IRQ 2 to IRQ 9
    uint8_t dma_channel;    // 0 .. 3
    uint8_t type;           // T, or SB_TYPE_DEFAULT
    uint8_t dma16_channel;  // a 16's: H, or 5 where H is not given; 0 on other cards
    bool dma16_given;       // H was in the setting
};

constexpr uint8_t MACHINE_TYPE_SB16 = 6;
constexpr uint8_t MACHINE_DEFAULT_DMA16_CHANNEL = 5;

constexpr const char *MACHINE_DEFAULT_BLASTER = "A220 I7 D1";

// Powers the PC on afresh: conventional memory cleared, every device in its power-on state and
// attached to the port bus, the BIOS's set-up done (8259 bases 0x08 / 0x70 and masks, timer at
// 18.2 Hz, its handlers in the vector table), no DOS memory in use, the clock at 0, the gate open,
// port accesses taking no time, no audio sink. `blaster` places the card: null gives
// MACHINE_DEFAULT_BLASTER, "" no card. Result: false when the setting cannot be read (A, I and D
// are each required once; T and H at most once, of the values above); the PC is then reset
// without a card.
bool machine_reset(const char *blaster);

MachineCard machine_card(void);
// True when `blaster` is a setting machine_reset can place a card from.
bool machine_blaster_valid(const char *blaster);

uint64_t machine_time(void);                    // sim_clock units since the reset
void machine_advance(uint64_t units);
void machine_advance_pit_ticks(uint64_t ticks); // 8254 input ticks of 1 / 1193182 s
// Advances by the time the DSP takes to play this many bytes at its present time constant.
void machine_advance_samples(uint64_t samples);

uint64_t machine_samples_played(void);          // bytes the DSP has played since the reset

// Where the DSP's bytes go from now on (bytes played before go to the previous sink first).
void machine_set_audio_sink(AudioSink sink);

// What the card plays now: channels, bits and rate of the samples the sink is given.
SbDspOutputFormat machine_output_format(void);

// Test hook: each port access of the foreground lets this much time pass before the pending
// interrupts are taken (an ISA access takes about one microsecond on a real PC). Default 0.
void machine_set_port_access_time(uint64_t units);
