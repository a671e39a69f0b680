// The output driver's static state, read by the renderer and the interrupt handlers too.
#pragma once
#include <stdint.h>
#include "mixer/tick_handler.h"
#include "platform/platform.h"

struct CardConfig {
    uint16_t port;       // DSP base port
    uint8_t irq;         // 0 .. 15
    uint8_t dma_channel; // 8-bit channel 0 .. 3
};

struct OutputState {
    int32_t *sum_buffer;          // 512 sums at the start of the DOS memory block
    uint8_t *output_table;
    int8_t *volume_table;         // multiple of 256
    uint16_t voice_count;         // 1 .. VOICE_COUNT_MAX (16)
    uint16_t mix_rate;            // Hz
    uint16_t port;                // the CardConfig, in its order
    uint8_t irq;
    uint8_t dma_channel;          // 0 .. 3; a 16-bit format's output: the word channel 5 .. 7
    TickHandler tick_handler;
    int32_t samples_to_tick;
    int32_t samples_per_tick;
    uint16_t data_selector;       // loaded by every handler on entry
    uint16_t dos_selector;        // to free the DOS memory block
    uint8_t *dma_buffer;          // 1024 bytes within one 64 KiB page
    uint32_t render_half;         // 0 or 512
    FarPointer old_card_vector;
    FarPointer old_timer_vector;
    uint16_t timer_chain_count;   // never reset
    uint8_t polling;
    uint8_t is_open;
};

extern OutputState output_state;

// tick_handler and samples_per_tick are replaced by the foreground with one store each while
// interrupt-time code reads them (on the host, the machine's clock may run on a thread of its
// own). Every access goes through these, which make each one whole load or store for the compiler
// too: a plain 32-bit move on the PC. A store also publishes what the foreground wrote before it
// (player_start fills the sequencer's state, then installs the handler), so it is a release and a
// load an acquire: still a plain move on the PC.
template <typename T>
inline T single_load(const T *field) {
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
inline void single_store(T *field, V value) {
    __atomic_store_n(field, (T)value, __ATOMIC_RELEASE);
}
