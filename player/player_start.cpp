// The player's entry points for the application: open the output, then start the sequencer on
// it; and the reverse. The sequencer's own start is in sequencer.cpp.
#include <stdint.h>

#include "mixer/render.h"
#include "output/output_open.h"
#include "player/sequencer.h"

// The music tracking (player/music.h) comes into a program only with the calls that ask where the
// music is: these weak references do not pull it in, so a program without them (the demo) goes
// without.
void music_track_start(Song *song) __attribute__((weak));
void music_track_stop(void) __attribute__((weak));

int32_t player_start(Song *song, uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                     uint8_t dma_channel, uint8_t polling) {
    // A failed open leaves PlayerState, StepTable and the tick handler as they were: a song that
    // is already playing goes on undisturbed. It sets the reason, PLAYER_FAILURE_NONE on success.
    if (!output_open(voice_count, mix_rate, port, irq, dma_channel, polling)) return -1;
    // Tracking first, so that it sees the very first tick.
    if (music_track_start) music_track_start(song);
    player_start_sequencer(song, mix_rate);
    return 0;
}

void player_stop(void) {
    // The tick handler goes first, so no tick runs against a device being torn down.
    if (music_track_stop) music_track_stop();
    clear_tick_handler();
    output_close();
}
