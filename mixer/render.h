// Block rendering: refills the DMA buffer half just played, calling the tick handler on time.
#pragma once
#include <stdint.h>

#include "mixer/tick_handler.h"

constexpr int DMA_BUFFER_BYTES = 1024;
constexpr int HALF_BUFFER_SAMPLES = 512;
constexpr int VOLUME_TABLE_BYTES = 65 * 256;
constexpr int OUTPUT_TABLE_BYTES = 2048;

// Renders the due half of the DMA buffer if the controller has moved into the other half;
// otherwise does nothing. Only while the output device is open.
void mixer_render_block(void);

void set_tick_handler(TickHandler handler);
void clear_tick_handler(void);  // installs empty_tick_handler
void empty_tick_handler(void);

// samples_per_tick = mix_rate * 640 / (tempo * 256); callers pass 32 .. 255 (125 at start).
void set_tempo(uint8_t tempo);

// The tick length set_tempo gives at a mixing rate, in samples (tempo 1 .. 255).
uint32_t tick_samples(uint16_t mix_rate, uint8_t tempo);

// Builds the 65 x 256 signed products floor(sample * volume / 64); table aligned to 256.
void volume_table_build(int8_t *table);

// Builds the 2048 bytes mapping sum + 1024 to 128 + floor(sum / 2), clipped to 0 .. 255.
void output_table_build(uint8_t *table);
