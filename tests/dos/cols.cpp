// COLS.EXE 40|80: puts the screen in the 40- or the 80-column colour text mode (video BIOS modes
// 01h and 03h), as MODE CO40 and MODE CO80 do on DOS (DOSBox has no MODE), so that a test can see
// a program keep its lines within the columns the BIOS says the screen has.
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

int main(int argc, char **argv) {
    if (argc != 2 || (strcmp(argv[1], "40") && strcmp(argv[1], "80"))) {
        fputs("usage: COLS 40|80\n", stderr);
        return 1;
    }
    bios_set_video_mode(argv[1][0] == '4' ? 0x01 : 0x03);
    return 0;
}
