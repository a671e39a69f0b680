// SCREEN.EXE FILE: writes the characters of the 80 x 25 text screen (the colour text buffer at
// B800:0000) to FILE, one line of 80 each, so that a test can read what a program left there.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr uint32_t TEXT_BUFFER = 0xB8000;
constexpr int COLUMNS = 80;
constexpr int ROWS = 25;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: SCREEN FILE\n", stderr);
        return 1;
    }
    const volatile uint8_t *cells = (const volatile uint8_t *)flat_pointer(TEXT_BUFFER);
    const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
    if (file < 0) {
        fputs("SCREEN: cannot create the file\n", stderr);
        return 1;
    }
    for (int row = 0; row < ROWS; ++row) {
        char line[COLUMNS + 2];
        for (int column = 0; column < COLUMNS; ++column) line[column] = (char)cells[2 * (row * COLUMNS + column)];
        line[COLUMNS] = '\r';
        line[COLUMNS + 1] = '\n';
        write(file, line, sizeof line);
    }
    close(file);
    return 0;
}
