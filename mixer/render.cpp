// Block rendering: refills the half of the DMA buffer that the controller has just left, mixing
// in runs that end at 64-sample boundaries where a sequencer tick is due, and converts the sums
// to unsigned bytes through the OutputTable. Also the tick scheduling and the two table builders.
#include "mixer/render.h"

#include <stdint.h>
#include <string.h>

#include "mixer/voices.h"
#include "output/dma_position.h"
#include "output/dsp_rate.h"
#include "output/output_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t HALF = HALF_BUFFER_SAMPLES;
constexpr int32_t TICK_GRAIN = 64;          // ticks fall on multiples of 64 samples

TickWrapper tick_wrapper;

// Inlined into the renderer, on DOS its only caller (mixer_convert_sums, for tests and
// benchmarks, is left out of the DOS programs).
__attribute__((always_inline)) inline void convert_sums(const int32_t *sums, uint32_t count,
                                                       uint8_t *destination) {
#if defined(__SSE2__)
    // The OutputTable holds 128 + floor(sum / 2) clipped to 0 .. 255, which saturating packs
    // compute for 16 sums at a time: an arithmetic shift halves, the signed pack to 16 bits and
    // the saturating add of 128 keep every value in order, and the unsigned pack clips. Equal to
    // the table for all 2048 sums it covers (tests/test_render.cpp checks each one), and for sums
    // outside it the clipped value still, where the table would be read out of bounds.
    const __m128i bias = _mm_set1_epi16(128);
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        const __m128i *from = (const __m128i *)(sums + i);
        const __m128i low = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(from), 1),
                                            _mm_srai_epi32(_mm_loadu_si128(from + 1), 1));
        const __m128i high = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(from + 2), 1),
                                             _mm_srai_epi32(_mm_loadu_si128(from + 3), 1));
        _mm_storeu_si128((__m128i *)(destination + i),
                         _mm_packus_epi16(_mm_adds_epi16(low, bias), _mm_adds_epi16(high, bias)));
    }
#else
    // More than eight voices can leave sums beyond the OutputTable's -1024 .. 1023: their bytes
    // are its law, 128 + floor(sum / 2) clipped, worked out.
    constexpr uint16_t OUTPUT_TABLE_VOICES = 8;  // whose sums the OutputTable covers
    if (output_state.voice_count > OUTPUT_TABLE_VOICES) {
        for (uint32_t i = 0; i < count / 16 * 16; ++i) {
            const int32_t half = sums[i] >> 1;
            destination[i] = (uint8_t)(half < -128 ? 0 : half > 127 ? 255 : half + 128);
        }
        return;
    }
    // Four output bytes per 32-bit little-endian store, sample i in the lowest byte of its word.
    const uint8_t *table = output_state.output_table + 1024;  // the entry of sum 0
    for (uint32_t round = 0; round < count / 16; ++round) {
        for (int word = 0; word < 4; ++word) {
            const uint32_t packed = (uint32_t)table[sums[0]] | (uint32_t)table[sums[1]] << 8 |
                                    (uint32_t)table[sums[2]] << 16 |
                                    (uint32_t)table[sums[3]] << 24;
            memcpy(destination, &packed, sizeof packed);
            destination += 4;
            sums += 4;
        }
    }
#endif
}

}  // namespace

RenderClock render_clock = {0, {-DMA_BUFFER_BYTES, -HALF_BUFFER_SAMPLES}, HALF_BUFFER_SAMPLES};

void render_clock_reset(void) { render_clock_reset_halves(HALF_BUFFER_SAMPLES); }

void render_clock_reset_halves(uint32_t half_samples) {
    render_clock.rendered = 0;
    render_clock.half_start[0] = -2 * (int64_t)half_samples;
    render_clock.half_start[1] = -(int64_t)half_samples;
    render_clock.half_samples = half_samples;
}

void render_clock_advance(uint32_t half) {
    render_clock.half_start[half & 1] = (int64_t)render_clock.rendered;
    render_clock.rendered += render_clock.half_samples;
}

int64_t render_stream_position(void) {
    // The controller takes the byte at dma_position - 1 next. Its half is never rendered while the
    // controller is in it, so that byte's stream index is sure; the byte before it may lie in a
    // half just filled anew, and is worked out from the next one instead.
    const uint32_t half = render_clock.half_samples;
    const uint32_t next = (uint32_t)(dma_position() - 1) & (2 * half - 1);
    return render_clock.half_start[next / half] + (int64_t)(next % half) - 1;
}

void set_tick_wrapper(TickWrapper wrapper) { single_store(&tick_wrapper, wrapper); }

void render_tick(uint64_t sample) {
    const TickWrapper wrapper = single_load(&tick_wrapper);
    if (wrapper)
        wrapper(single_load(&output_state.tick_handler), sample);
    else
        single_load(&output_state.tick_handler)();
}

void mixer_render_block(void) {
    OutputState &os = output_state;

    // dma_position is the bytes already taken plus one, so p - 1 is the offset of the byte the
    // controller takes next. At p = 512 that byte is 511, still in the first half: rendering the
    // first half then would replace a byte before it is played.
    const uint32_t next_byte = (uint32_t)dma_position() - 1;
    if (next_byte < HALF) {
        if (os.render_half != HALF) return;
    } else if (os.render_half == HALF) {
        return;
    }

    const uint64_t block_start = render_clock.rendered;
    int32_t remaining = HALF_BUFFER_SAMPLES;
    int32_t *write = os.sum_buffer;
    int32_t left = os.samples_to_tick;
    do {
        if (left <= 0) {
            const TickWrapper wrapper = single_load(&tick_wrapper);
            if (wrapper)
                wrapper(single_load(&os.tick_handler), block_start + (uint32_t)(HALF_BUFFER_SAMPLES - remaining));
            else
                single_load(&os.tick_handler)();
            // Read after the handler: a new tempo counts from this tick on.
            left += single_load(&os.samples_per_tick);
        }
        int32_t run = (left + (TICK_GRAIN - 1)) & -TICK_GRAIN;
        if (run > remaining) run = remaining;
        mixer_mix_voices(run, write);
        write += run;
        left -= run;
        remaining -= run;
    } while (remaining > 0);
    os.samples_to_tick = left;

    uint8_t *destination = os.dma_buffer + os.render_half;
    render_clock.half_start[os.render_half / HALF] = (int64_t)block_start;
    render_clock.rendered = block_start + HALF;
    os.render_half ^= HALF;

    convert_sums(os.sum_buffer, HALF_BUFFER_SAMPLES, destination);
}

void mixer_convert_sums(const int32_t *sums, uint32_t count, uint8_t *destination) {
    convert_sums(sums, count, destination);
}

void set_tick_handler(TickHandler handler) {
    single_store(&output_state.tick_handler, handler ? handler : empty_tick_handler);
}

void clear_tick_handler(void) { single_store(&output_state.tick_handler, empty_tick_handler); }

void empty_tick_handler(void) {}

void set_tempo(uint8_t tempo) {
    // Tempo 0 has no meaning (it would divide by zero): the tempo stays as it was.
    if (tempo == 0) return;
    // Counted at the rate the card really plays, so that a tick lasts its time (35714 Hz for
    // 35000: ticks counted at 35000 would make the song 2 % fast).
    single_store(&output_state.samples_per_tick,
                 tick_samples(output_rate_played(output_state.mix_rate), tempo));
}

uint32_t tick_samples(uint16_t mix_rate, uint8_t tempo) {
    uint32_t quotient = (uint32_t)mix_rate * 640u / ((uint32_t)tempo * 256u);
    // The quotient is 16-bit; below tempo 32 at high rates it would not fit. The run loop needs
    // at least one sample per tick to make progress.
    if (quotient > 0xFFFF) quotient = 0xFFFF;
    if (quotient == 0) quotient = 1;
    return quotient;
}

void volume_table_build(int8_t *table) {
    for (int volume = 0; volume <= 64; ++volume) {
        for (int byte = 0; byte < 256; ++byte) {
            // Signed 16-bit product shifted arithmetically: negative values round toward -inf.
            const int16_t product = (int16_t)((int8_t)byte * volume);
            *table++ = (int8_t)(product >> 6);
        }
    }
}

void output_table_build(uint8_t *table) {
    for (int index = 0; index < OUTPUT_TABLE_BYTES; ++index) {
        uint8_t value;
        if (index < 768)
            value = 0;
        else if (index < 1280)
            value = (uint8_t)((index - 768) / 2);
        else
            value = 255;
        table[index] = value;
    }
}
