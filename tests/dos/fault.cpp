// FAULT.EXE KIND: plays MUSIC.MOD from the timer interrupt (so that the timer, the card's IRQ and
// the DMA channel are the program's), then makes the processor fault: KIND "div" divides by zero,
// "ud" runs an invalid opcode, "gp" loads a selector past the descriptor table. The runtime must
// end the program with one line naming the fault and its address, leaving the machine as it was.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output/detect.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/song.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: FAULT div|ud|gp\n", stderr);
        return 1;
    }
    uint16_t port;
    uint8_t irq, dma;
    Song *song = song_load("MUSIC.MOD");
    if (!song || card_detect(&port, &irq, &dma) != 0 ||
        player_start(song, 8, 22222, port, irq, card_dma_channel_setting(dma), 0) != 0) {
        fputs("FAULT: cannot play MUSIC.MOD\n", stderr);
        return 1;
    }
    // As a game does: whatever ends the program stops the card (else it plays on from memory
    // the program has given back; the runtime's exit runs this after a fault too).
    atexit(player_stop);
    console_wait_ms(300);
    if (!strcmp(argv[1], "div")) {
        volatile int zero = 0;
        volatile int quotient = 100 / zero;
        (void)quotient;
    } else if (!strcmp(argv[1], "ud")) {
        __asm__ volatile("ud2");
    } else if (!strcmp(argv[1], "gp")) {
        __asm__ volatile("movw $0xFFF8, %%ax\n\tmovw %%ax, %%fs" : : : "eax");
    }
    fputs("FAULT: no fault\n", stderr);
    return 2;
}
