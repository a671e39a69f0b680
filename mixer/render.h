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

// The renderer's last step: count sums (a multiple of 16) to output bytes, each the OutputTable's
// entry for its sum (sums -1024 .. 1023, which eight voices cannot leave), and for the sums of
// more voices the table's law, 128 + floor(sum / 2), clipped to 0 .. 255.
void mixer_convert_sums(const int32_t *sums, uint32_t count, uint8_t *destination);

void clear_tick_handler(void);  // installs empty_tick_handler
void empty_tick_handler(void);

// Where the renderer stands in its output stream, counted in samples from the first one rendered
// after output_open (the 1024 samples of silence written at open are -1024 .. -1). Written by the
// renderer; read with interrupts disabled by whoever maps the DMA position to the music heard.
// A chosen format (output/output_format.h) counts frames the same way, in halves of its own size.
struct RenderClock {
    uint64_t rendered;      // samples rendered since output_open
    int64_t half_start[2];  // stream index of the first sample now in each half of the DMA buffer
    uint32_t half_samples;  // samples in a half: HALF_BUFFER_SAMPLES, or a format's (a power of 2)
};
extern RenderClock render_clock;

// Back to the state of a freshly opened device: nothing rendered, both halves silent.
void render_clock_reset(void);
// The same for a DMA buffer of two halves of half_samples (a power of two) frames.
void render_clock_reset_halves(uint32_t half_samples);
// A half of the buffer has been filled with the next half_samples of the stream.
void render_clock_advance(uint32_t half);

// The stream index of the last sample the DMA controller has handed to the DSP: -1025 before the
// first, -1024 .. -1 for the open's silence (a format's: frames, -2049 and -2048 .. -1). With
// interrupts disabled, while the output is open.
int64_t render_stream_position(void);

// When installed, the renderer calls the wrapper in place of the tick handler at each tick, with
// the handler and the stream index of the tick's first sample; the wrapper decides whether and
// when the handler runs. Null: the handler alone. One store, like set_tick_handler.
typedef void (*TickWrapper)(TickHandler handler, uint64_t sample);
void set_tick_wrapper(TickWrapper wrapper);

// One tick of the song at a stream sample: the tick handler, through the wrapper when one is
// installed. For renderers of other formats than the fixed one.
void render_tick(uint64_t sample);

// samples_per_tick = rate * 640 / (tempo * 256), at the rate the card plays for mix_rate
// (output_rate_played, output/dsp_rate.h); callers pass 32 .. 255 (125 at start).
void set_tempo(uint8_t tempo);

// The tick length set_tempo gives at a mixing rate, in samples (tempo 1 .. 255).
uint32_t tick_samples(uint16_t mix_rate, uint8_t tempo);

// Builds the 65 x 256 signed products floor(sample * volume / 64); table aligned to 256.
void volume_table_build(int8_t *table);

// Builds the 2048 bytes mapping sum + 1024 to 128 + floor(sum / 2), clipped to 0 .. 255.
void output_table_build(uint8_t *table);
