// The renderer of the chosen output formats (output/output_format.h): the voices mixed in mono
// or stereo, read nearest or with linear interpolation, into 8- or 16-bit frames at the rate the
// card plays. The fixed format keeps its own renderer (mixer/render.h).
//
// Levels are the fixed format's: a voice's sample byte s at volume v adds s x v / 64 to the mix,
// and the output is half the mix, in units of an 8-bit sample (16-bit output has 256 of them to
// one of those). In stereo a voice's share goes left and right by its place (mixer/panning.h)
// under the separation, by the linear law libxmp and libopenmpt use: a voice at pan p (0 left ..
// 256 right) gives (256 - p) / 256 of itself to the left and p / 256 to the right, the place
// first drawn towards the middle as 128 + (p - 128) x separation / 100. At 100 the Amiga's hard
// left and right; at 0 every voice in the middle, half of it each side.
//
// The default separation: measured on songs made for it (one channel sounding at a time,
// 44100 Hz), libxmp 4.5 plays a MOD's channels hard left and right (its XMP_PLAYER_MIX default
// is 100, with the same law as ours), and libopenmpt 0.6 at its default stereo separation of 100 %
// plays them at 64 and 192 of 256 (its MOD channels stand halfway to the middle): 50 in our
// terms. OUTPUT_SEPARATION_DEFAULT is libopenmpt's 50: a game's music is mostly heard through
// headphones or a laptop's speakers, where the Amiga's hard panning puts two of four channels in
// each ear alone, and libopenmpt, the player that took most care over MODs, chose the middle way.
// The peers' settings that match ours: libxmp's XMP_PLAYER_MIX = separation, libopenmpt's
// stereo separation = 2 x separation percent (its 200 % is our 100).
//
// Pitch: the whole 16.16 voice_step (the fixed format drops its low byte; at 44100 Hz that would
// put low notes up to 4 % flat), with a 16-bit fraction kept in the top half of voice_fraction.
// Linear interpolation weighs the byte under the position and the next one by the fraction's
// top 8 bits; the byte after a sample's last is its loop's first, or silence without a loop.
// Ticks fall on their exact frame (the fixed format's fall on the next multiple of 64 samples).
// Sums saturate: 16 voices at full volume clip at the format's extremes, never wrap.
#pragma once
#include <stdint.h>

constexpr uint8_t FORMAT_NEAREST = 0;
constexpr uint8_t FORMAT_LINEAR = 1;

struct FormatMix {
    uint8_t channels;       // 1 or 2 (left first in a frame)
    uint8_t bits;           // 8: unsigned bytes, 128 silence; 16: signed little-endian words
    uint8_t interpolation;  // FORMAT_NEAREST or FORMAT_LINEAR
    uint8_t separation;     // 0 .. 100, in stereo
};

// At a format's open, before the first frame is rendered.
void format_render_start(const FormatMix *mix);

// Renders `frames` frames of the voices (voice_table, output_state.voice_count of them) into
// destination in the started format, calling the tick handler at each tick on its exact frame
// (through render_tick, stamped render_clock.rendered + the frame), with samples_to_tick and
// samples_per_tick as mixer_render_block uses them. The caller moves the render clock on.
void format_render(uint8_t *destination, uint32_t frames);

// Whether the 16-frames-at-a-time kernels may be taken where the processor has them (the default;
// the sums are the same either way). Result: whether they are taken from now on.
bool format_allow_vector_kernels(bool allowed);
