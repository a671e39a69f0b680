// The modelled VGA.
//
// What it models: the video BIOS set-mode call (int 10h, function 0) for mode 0x13 (320 x 200,
// 256 colours; clears the 64000-byte frame buffer at 0xA0000) and mode 0x03 (80 x 25 text), the
// DAC's write side (index register and data register, three components per entry, 6 bits kept
// of each) and the vertical retrace bit of input status register 1.
//
// Port map (colour mode):
//   0x3C8  write: DAC write index, and the next data byte is a red; read: the write index
//   0x3C9  write: DAC data, red, green, blue, then on to the next entry (wrapping at 256)
//   0x3DA  read: input status 1, bit 3 set during vertical retrace
//
// The retrace comes and goes with the reads of 0x3DA: of every 64 reads the last 4 find it in
// progress, so a loop waiting for either edge always ends, in a repeatable number of reads.
//
// Text written to the console in mode 0x13 is drawn as the video BIOS's teletype output draws it
// (int 10h, function 0Eh, which DOS's console uses): 40 x 25 cells of the 8 x 8 font in colour 15
// on colour 0 from the top-left corner, carriage return, line feed (as DOS writes it, carriage
// return and line feed), backspace and bell, wrapping at the right and scrolling at the bottom.
//
// Not modelled: the BIOS's default palette at a mode set (the DAC keeps what it holds), text mode
// memory at 0xB8000 (the console carries the text), mode numbers other than 0x03 and 0x13 (they
// are ignored, as a BIOS ignores modes it does not offer) and bit 7 of the mode (keep memory);
// DAC reads (0x3C7 and reading 0x3C9 give 0xFF), the pixel mask 0x3C6, bit 0 of 0x3DA (display
// enable) and the attribute controller flip-flop that reading 0x3DA resets.
#include "platform/host/vga.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/host/arena.h"
#include "platform/host/bios_font.h"
#include "platform/host/port_bus.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t VGA_PORT_BASE = 0x3C0;
constexpr uint16_t DAC_WRITE_INDEX = 0x08;  // 0x3C8
constexpr uint16_t DAC_DATA = 0x09;         // 0x3C9
constexpr uint16_t INPUT_STATUS_1 = 0x1A;   // 0x3DA

constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;
constexpr uint32_t READS_PER_FRAME = 64;
constexpr uint32_t RETRACE_READS = 4;

struct VgaState {
    uint8_t mode;
    uint8_t dac[VGA_DAC_BYTES];
    uint8_t write_index;   // entry the next complete triple goes to
    uint8_t component;     // 0 red, 1 green, 2 blue: the next data byte
    uint8_t latch[3];      // the DAC takes an entry only once its blue has arrived
    uint32_t status_reads;
    uint32_t screenshots;
    uint8_t cursor_row;    // the BIOS's cursor, homed by a mode set
    uint8_t cursor_column;
};


VgaState vga;

uint8_t *frame_buffer() { return static_cast<uint8_t *>(flat_pointer(VGA_FRAME_BUFFER)); }

constexpr int TEXT_COLUMNS = VGA_WIDTH / 8;
constexpr int TEXT_ROWS = VGA_HEIGHT / 8;
constexpr uint8_t TEXT_COLOUR = 15;

void draw_glyph(uint8_t character) {
    uint8_t *cell = frame_buffer() + vga.cursor_row * 8 * VGA_WIDTH + vga.cursor_column * 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            cell[y * VGA_WIDTH + x] = (BiosFont8x8[character][y] >> (7 - x)) & 1 ? TEXT_COLOUR : 0;
}

void next_line() {
    if (vga.cursor_row + 1 < TEXT_ROWS) {
        ++vga.cursor_row;
        return;
    }
    uint8_t *frame = frame_buffer();
    memmove(frame, frame + 8 * VGA_WIDTH, (VGA_HEIGHT - 8) * VGA_WIDTH);
    memset(frame + (VGA_HEIGHT - 8) * VGA_WIDTH, 0, 8 * VGA_WIDTH);
}

uint8_t vga_port_read(uint16_t port) {
    switch (port - VGA_PORT_BASE) {
    case DAC_WRITE_INDEX:
        return vga.write_index;
    case INPUT_STATUS_1: {
        const uint32_t phase = vga.status_reads++ % READS_PER_FRAME;
        return phase >= READS_PER_FRAME - RETRACE_READS ? STATUS_VERTICAL_RETRACE : 0;
    }
    default:
        return 0xFF;
    }
}

void vga_port_write(uint16_t port, uint8_t value) {
    switch (port - VGA_PORT_BASE) {
    case DAC_WRITE_INDEX:
        vga.write_index = value;
        vga.component = 0;
        break;
    case DAC_DATA:
        vga.latch[vga.component++] = value & 0x3F;
        if (vga.component == 3) {
            memcpy(&vga.dac[3 * vga.write_index], vga.latch, 3);
            ++vga.write_index;  // 8 bits: entry 255 is followed by entry 0
            vga.component = 0;
        }
        break;
    default:
        break;
    }
}

// An indexed PNG as the format defines it: the signature, IHDR, a 256-entry PLTE, the rows (each
// with filter type 0, none, as a palette image is best left) deflated into one IDAT, then IEND.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t PNG_COLOUR_PALETTE = 3;
constexpr uint32_t PNG_ROW_BYTES = 1 + VGA_WIDTH;  // the filter byte, then the pixels

void put_be32(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
}

// A chunk: its length, type and data, and the CRC of type and data.
bool write_chunk(FILE *file, const char type[4], const uint8_t *data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    if (length) crc = crc32(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, (uint32_t)crc);
    return fwrite(head, 1, sizeof head, file) == sizeof head &&
           (length == 0 || fwrite(data, 1, length, file) == length) &&
           fwrite(tail, 1, sizeof tail, file) == sizeof tail;
}

bool write_png_file(FILE *file) {
    uint8_t header[13];
    put_be32(header, VGA_WIDTH);
    put_be32(header + 4, VGA_HEIGHT);
    header[8] = 8;  // bits per index
    header[9] = PNG_COLOUR_PALETTE;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    uint8_t palette[3 * 256];
    for (int i = 0; i < 3 * 256; ++i) palette[i] = vga_component_8bit(vga.dac[i]);

    constexpr uLong RAW_BYTES = PNG_ROW_BYTES * VGA_HEIGHT;
    uint8_t *raw = static_cast<uint8_t *>(malloc(RAW_BYTES));
    uLongf packed_bytes = compressBound(RAW_BYTES);
    uint8_t *packed = static_cast<uint8_t *>(malloc(packed_bytes));
    bool written = false;
    if (raw && packed) {
        const uint8_t *pixels = frame_buffer();
        for (int y = 0; y < VGA_HEIGHT; ++y) {
            uint8_t *row = raw + (size_t)y * PNG_ROW_BYTES;
            row[0] = 0;
            memcpy(row + 1, pixels + (size_t)y * VGA_WIDTH, VGA_WIDTH);
        }
        written = compress2(packed, &packed_bytes, raw, RAW_BYTES, Z_DEFAULT_COMPRESSION) == Z_OK &&
                  fwrite(PNG_SIGNATURE, 1, sizeof PNG_SIGNATURE, file) == sizeof PNG_SIGNATURE &&
                  write_chunk(file, "IHDR", header, sizeof header) &&
                  write_chunk(file, "PLTE", palette, sizeof palette) &&
                  write_chunk(file, "IDAT", packed, (uint32_t)packed_bytes) &&
                  write_chunk(file, "IEND", nullptr, 0);
    }
    free(packed);
    free(raw);
    return written;
}

}  // namespace

void vga_reset(void) {
    memset(&vga, 0, sizeof vga);
    vga.mode = VGA_MODE_TEXT;
    port_bus_attach(VGA_PORT_BASE + DAC_WRITE_INDEX, 2, vga_port_read, vga_port_write);
    port_bus_attach(VGA_PORT_BASE + INPUT_STATUS_1, 1, vga_port_read, vga_port_write);
}

void bios_set_video_mode(uint8_t mode) {
    switch (mode) {
    case VGA_MODE_GRAPHICS:
        memset(frame_buffer(), 0, VGA_FRAME_BYTES);
        vga.mode = mode;
        vga.cursor_row = vga.cursor_column = 0;
        break;
    case VGA_MODE_TEXT:
        vga.mode = mode;
        vga.cursor_row = vga.cursor_column = 0;
        break;
    default:
        break;
    }
}

void vga_teletype(const char *text) {
    if (!text || vga.mode != VGA_MODE_GRAPHICS) return;
    for (const char *p = text; *p; ++p) {
        const uint8_t c = (uint8_t)*p;
        switch (c) {
        case '\r':
            vga.cursor_column = 0;
            break;
        case '\n':  // written by DOS as carriage return and line feed
            vga.cursor_column = 0;
            next_line();
            break;
        case '\b':
            if (vga.cursor_column) --vga.cursor_column;
            break;
        case '\a':
            break;
        default:
            draw_glyph(c);
            if (++vga.cursor_column == TEXT_COLUMNS) {
                vga.cursor_column = 0;
                next_line();
            }
        }
    }
}

uint8_t vga_mode(void) { return vga.mode; }
const uint8_t *vga_frame_buffer(void) { return frame_buffer(); }
const uint8_t *vga_dac(void) { return vga.dac; }
uint32_t vga_status_reads(void) { return vga.status_reads; }

uint8_t vga_component_8bit(uint8_t component) {
    const uint8_t c = component & 0x3F;
    return (uint8_t)((c << 2) | (c >> 4));
}

bool vga_write_png(const char *path) {
    if (!path) return false;
    FILE *file = fopen(path, "wb");
    if (!file) return false;
    const bool written = write_png_file(file);
    const bool closed = fclose(file) == 0;
    if (written && closed) return true;
    // Only a file is taken back: a device such as /dev/full stays where it is.
    struct stat what;
    if (lstat(path, &what) == 0 && S_ISREG(what.st_mode)) remove(path);
    return false;
}

void vga_key_wait_screenshot(void) {
    const char *prefix = getenv("MODPLAYER_SCREENSHOT");
    if (!prefix || !*prefix || vga.mode != VGA_MODE_GRAPHICS) return;
    const size_t size = strlen(prefix) + 16;
    char *path = static_cast<char *>(malloc(size));
    if (!path) return;
    snprintf(path, size, "%s%03u.png", prefix, (unsigned)vga.screenshots++);
    // Asked for by the person running the program, so a failure is worth a line on stderr.
    if (!vga_write_png(path)) fprintf(stderr, "modplayer: cannot write screenshot %s\n", path);
    free(path);
}
