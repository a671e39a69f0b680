// Output formats beside the fixed 8-bit mono one: stereo and 16-bit samples, and rates up to
// 44100 Hz, on the cards that play them, chosen before player_start as the replay mode is.
//
// What each card plays (its DSP version read with command 0xE1 at the start):
//   Sound Blaster 1.x            8-bit mono up to 35714 Hz: the fixed format's rates only
//   Sound Blaster 2.0 (2.01)     8-bit mono up to 44100 Hz (high-speed above 23 kHz)
//   Sound Blaster Pro (3.xx)     8-bit mono up to 44100 Hz, 8-bit stereo up to 22050 Hz
//   Sound Blaster 16 (4.xx)      8- or 16-bit, mono or stereo, 5000 .. 44100 Hz
// 8-bit mono at the fixed format's rates (3892 .. 35714 Hz) is played by the fixed format's own
// steps on every card, byte for byte as without a format chosen.
//
// A start the card cannot play fails: player_start's -1 with PLAYER_FAILURE_UNSUPPORTED (too
// many channels or bits for the card) or PLAYER_FAILURE_RATE (a rate it does not reach), so the
// caller may fall back to a format it can play. Failures are by result, as everywhere.
#pragma once
#include <stdint.h>

// How a voice reads its sample between two bytes.
enum OutputInterpolation : uint8_t {
    OUTPUT_INTERPOLATION_NEAREST = 0,  // the byte under the position, as the Amiga and the fixed
                                       // format play it
    OUTPUT_INTERPOLATION_LINEAR = 1,   // the straight line between the byte and the next one
};

// Stereo separation in percent: 0 plays every channel in the middle (mono in both channels),
// 100 plays the Amiga's left channels only on the left and its right ones only on the right.
constexpr uint8_t OUTPUT_SEPARATION_MAX = 100;
// The default: libopenmpt's for MODs (why, and what libxmp does: mixer/format_render.h).
constexpr uint8_t OUTPUT_SEPARATION_DEFAULT = 50;

// The rate is player_start's mix_rate (up to OUTPUT_FORMAT_RATE_MAX on the cards that play it),
// and the voice count player_start's voice_count (up to VOICE_COUNT_MAX, mixer/voices.h).
// The fields after the first three have defaults, so {2, 16, 0} is 16-bit stereo with nearest
// reading and the default separation; {1, 8, 0} is the fixed format. A chosen format steps each
// voice by its whole 16.16 step at the rate the card plays (mixer/format_render.h); its pitch is
// the replay mode's: ProTracker mode's PAL clock and exact periods are libopenmpt's and libxmp's,
// the default mode keeps its NTSC clock and period + 1 (12 cents sharper at period 428).
struct OutputFormat {
    uint8_t channels;       // 1 mono, 2 stereo (left first in each frame)
    uint8_t bits;           // 8: unsigned bytes, 128 silence; 16: signed little-endian words
    uint8_t dma16_channel;  // a Sound Blaster 16's 16-bit DMA channel (5 .. 7, BLASTER's H:
                            // card_dma16_channel_setting), or 0: the card's own setting
    uint8_t interpolation = OUTPUT_INTERPOLATION_NEAREST;  // OutputInterpolation
    uint8_t separation = OUTPUT_SEPARATION_DEFAULT;        // 0 .. 100; stereo only
};

constexpr uint16_t OUTPUT_FORMAT_RATE_MAX = 44100;
// The formats' DMA buffer: two halves of this many frames, refilled by the timer at 70.2 Hz, so a
// half lasts longer than a timer period (14.25 ms) up to 71860 Hz.
constexpr uint32_t OUTPUT_FORMAT_HALF_FRAMES = 1024;

// Chooses the format of the next player_start (what plays now is not affected); null chooses the
// fixed format again. 8-bit mono with nearest reading at the fixed format's rates (3892 ..
// 35714 Hz) is the fixed format. Result: 0, or -1 for channels other than 1 or 2, bits other than
// 8 or 16, a 16-bit channel other than 0 or 5 .. 7, an interpolation other than the two, or a
// separation above 100, which changes nothing.
int32_t player_set_output_format(const OutputFormat *format);

// The format chosen for the next start ({1, 8, 0} until one is chosen).
OutputFormat player_output_format(void);

// What fills each half of a format's DMA buffer: `frames` frames of the format at `half`. The
// library's own (mixer/format_render.h) unless a program installs another; null puts the
// library's back. It is called where the fixed format's renderer is (the timer, or player_poll),
// with interrupts disabled in the timer.
typedef void (*OutputFormatRenderer)(uint8_t *half, uint32_t frames);
void output_format_set_renderer(OutputFormatRenderer renderer);

// The open format's output, for the renderer and for programs that show it.
struct OutputFormatState {
    OutputFormat chosen;          // for the next start
    OutputFormatRenderer renderer;
    uint8_t is_open;              // a format other than the fixed one is playing
    uint8_t high_speed;           // the Pro's or the 2.0's high-speed commands are in use
    uint8_t channels;             // of the open output
    uint8_t bits;
    uint8_t frame_bytes;          // channels x bits / 8
    uint16_t dsp_version;         // as 0xE1 answered: major in the high byte
    uint32_t rate_played;         // frames a second, whole Hz
    uint8_t mixer_output_control; // the Pro's mixer register 0x0E as found, put back at the close
    uint32_t render_half;         // 0 or OUTPUT_FORMAT_HALF_FRAMES: the half to fill next
    uint8_t interpolation;        // of the open output (OutputInterpolation)
    uint8_t separation;           // of the open output, 0 .. 100
};
extern OutputFormatState output_format_state;

// The frame rate the card plays for a format at a rate on a DSP version, whole Hz; 0 when it does
// not play that format at that rate. Through a time constant (the 2.0 and the Pro) that is
// 1000000 / (256 - tc) / channels; the 16 plays the rate itself.
uint32_t output_format_rate_played(const OutputFormat *format, uint16_t mix_rate, uint16_t dsp_version);
