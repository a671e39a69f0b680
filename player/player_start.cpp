// The player's entry points for the application: open the output, then start the sequencer on
// it; and the reverse. The sequencer's own start is in sequencer.cpp.
#include <stdint.h>

#include "mixer/render.h"
#include "output/output_open.h"
#include "player/music.h"
#include "player/sequencer.h"

int32_t player_start(Song *song, uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                     uint8_t dma_channel, uint8_t polling) {
    // A failed open leaves PlayerState, StepTable and the tick handler as they were: a song that
    // is already playing goes on undisturbed.
    if (!output_open(voice_count, mix_rate, port, irq, dma_channel, polling)) return -1;
    // Tracking first, so that it sees the very first tick.
    music_track_start(song);
    player_start_sequencer(song, mix_rate);
    return 0;
}

void player_stop(void) {
    // The tick handler goes first, so no tick runs against a device being torn down.
    music_track_stop();
    clear_tick_handler();
    output_close();
}
