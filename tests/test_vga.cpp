// The display operations through the modelled VGA: BIOS mode set, frame buffer, DAC, retrace.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo/vga.h"
#include "platform/host/console.h"
#include "platform/host/port_bus.h"
#include "platform/host/vga.h"
#include "platform/platform.h"

namespace {

class Vga : public ::testing::Test {
protected:
    void SetUp() override {
        port_bus_detach_all();
        vga_reset();
        console_reset();
        console_set_input(CONSOLE_INPUT_QUEUE);
        unsetenv("MODPLAYER_SCREENSHOT");
    }
    void TearDown() override {
        unsetenv("MODPLAYER_SCREENSHOT");
        console_reset();
    }

    static std::string temp_path(const char *name) {
        return std::string(::testing::TempDir()) + "vga_" + std::to_string(getpid()) + "_" + name;
    }

    // Reads status port 0x3DA until a retrace is in progress; result: the reads it took.
    static int enter_retrace() {
        int reads = 1;
        while (!(port_in(0x3DA) & 8)) ++reads;
        return reads;
    }
};

struct DecodedPng {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> pixels;
};

bool read_png(const std::string &path, DecodedPng *out) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    out->colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    out->palette.assign(colours, colours + count);
    out->pixels.resize((size_t)out->width * out->height);
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, &out->pixels[(size_t)y * out->width], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return true;
}

TEST_F(Vga, ModeSetClearsFrameBufferAndSwitches) {
    uint8_t *frame = static_cast<uint8_t *>(flat_pointer(0xA0000));
    memset(frame, 0x5A, 64001);  // one byte past the frame buffer as well
    EXPECT_EQ(vga_mode(), 0x03);
    video_set_mode(0x13);
    EXPECT_EQ(vga_mode(), 0x13);
    EXPECT_EQ(vga_frame_buffer(), frame);
    for (uint32_t i = 0; i < 64000; ++i) ASSERT_EQ(frame[i], 0) << i;
    EXPECT_EQ(frame[64000], 0x5A) << "the clear stops at the end of the frame buffer";

    vga_put_pixel(5, 5, 9);
    video_set_mode(0x03);
    EXPECT_EQ(vga_mode(), 0x03);
    EXPECT_EQ(frame[5 * 320 + 5], 9) << "text mode leaves graphics memory alone";
    video_set_mode(0x12);  // not a mode this display offers
    EXPECT_EQ(vga_mode(), 0x03);
}

TEST_F(Vga, PutPixelAddressesRowsOf320Bytes) {
    video_set_mode(0x13);
    const struct {
        int32_t x, y;
        uint32_t offset;
    } cases[] = {{0, 0, 0}, {319, 0, 319}, {0, 1, 320}, {160, 100, 32160}, {319, 199, 63999}};
    for (const auto &c : cases) {
        vga_put_pixel(c.x, c.y, 0xC3);
        EXPECT_EQ(vga_frame_buffer()[c.offset], 0xC3) << c.x << "," << c.y;
    }
    int set = 0;
    for (uint32_t i = 0; i < 64000; ++i) set += vga_frame_buffer()[i] != 0;
    EXPECT_EQ(set, 5) << "each pixel is one byte, nothing else is written";
}

TEST_F(Vga, DacKeepsLowSixBitsOfEachComponent) {
    const struct {
        uint8_t written, shown;
    } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 0}, {65, 1}, {127, 63}, {255, 63}};
    for (const auto &c : cases) {
        vga_set_dac_entry(200, c.written, 63, c.written);
        EXPECT_EQ(vga_dac()[600], c.shown) << (int)c.written;
        EXPECT_EQ(vga_dac()[601], 63);
        EXPECT_EQ(vga_dac()[602], c.shown);
    }
}

TEST_F(Vga, LoadPaletteSetsEveryEntryInOrder) {
    Palette palette;
    for (int i = 0; i < 768; ++i) palette.rgb[i] = (uint8_t)((i * 7 + i / 3) % 64);
    vga_set_dac_entry(17, 1, 2, 3);  // leaves the write index at 18 before the load
    vga_load_palette(&palette);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(vga_dac()[3 * i], palette.rgb[3 * i]) << "entry " << i;
        ASSERT_EQ(vga_dac()[3 * i + 1], palette.rgb[3 * i + 1]) << "entry " << i;
        ASSERT_EQ(vga_dac()[3 * i + 2], palette.rgb[3 * i + 2]) << "entry " << i;
    }
    EXPECT_EQ(port_in(0x3C8), 0) << "after entry 255 the index wraps to 0";
}

TEST_F(Vga, DacTakesAnEntryOnlyWhenItsBlueArrives) {
    vga_set_dac_entry(4, 10, 20, 30);
    port_out(0x3C8, 4);
    port_out(0x3C9, 1);
    port_out(0x3C9, 2);  // two components, then a new index: the triple is abandoned
    EXPECT_EQ(vga_dac()[12], 10);
    port_out(0x3C8, 5);
    port_out(0x3C9, 7);
    port_out(0x3C9, 8);
    port_out(0x3C9, 9);
    EXPECT_EQ(vga_dac()[12], 10);
    EXPECT_EQ(vga_dac()[13], 20);
    EXPECT_EQ(vga_dac()[15], 7);
    EXPECT_EQ(vga_dac()[16], 8);
    EXPECT_EQ(vga_dac()[17], 9);
}

TEST_F(Vga, RetraceWaitEndsAndNeverWaitsForAStart) {
    // Outside a retrace the wait is a single read.
    uint32_t before = vga_status_reads();
    vga_set_dac_entry(1, 2, 3, 4);
    EXPECT_EQ(vga_status_reads() - before, 1u);

    // Inside one it reads on until the bit clears, then writes the entry.
    ASSERT_LT(enter_retrace(), 100) << "a retrace comes within a frame of reads";
    before = vga_status_reads();
    vga_set_dac_entry(1, 40, 41, 42);
    const uint32_t reads = vga_status_reads() - before;
    EXPECT_GT(reads, 1u);
    EXPECT_LT(reads, 64u);
    EXPECT_EQ(vga_dac()[3], 40);

    ASSERT_LT(enter_retrace(), 100);
    Palette palette = {};
    palette.rgb[0] = 33;
    vga_load_palette(&palette);
    EXPECT_EQ(vga_dac()[0], 33);
    EXPECT_FALSE(port_in(0x3DA) & 8) << "the load began after the retrace had ended";
}

TEST_F(Vga, PngHoldsScreenAndScaledPalette) {
    video_set_mode(0x13);
    vga_set_dac_entry(0, 0, 0, 0);
    vga_set_dac_entry(1, 63, 32, 1);
    vga_set_dac_entry(255, 16, 48, 63);
    vga_put_pixel(0, 0, 1);
    vga_put_pixel(319, 199, 255);
    const std::string path = temp_path("screen.png");
    ASSERT_TRUE(vga_write_png(path.c_str()));
    DecodedPng png;
    ASSERT_TRUE(read_png(path, &png));
    remove(path.c_str());
    EXPECT_EQ(png.width, 320u);
    EXPECT_EQ(png.height, 200u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.palette.size(), 256u);
    EXPECT_EQ(png.palette[1].red, 255);   // 63 is full brightness
    EXPECT_EQ(png.palette[1].green, 130);
    EXPECT_EQ(png.palette[1].blue, 4);
    EXPECT_EQ(png.palette[255].red, 65);
    EXPECT_EQ(png.palette[255].green, 195);
    EXPECT_EQ(png.palette[0].red, 0);
    ASSERT_EQ(png.pixels.size(), 64000u);
    EXPECT_EQ(0, memcmp(png.pixels.data(), vga_frame_buffer(), 64000));

    EXPECT_FALSE(vga_write_png("/nonexistent-folder/screen.png"));
    EXPECT_FALSE(vga_write_png(nullptr));
}

TEST_F(Vga, ScreenshotAtEachKeyWaitInGraphicsMode) {
    const std::string prefix = temp_path("shot-");
    setenv("MODPLAYER_SCREENSHOT", prefix.c_str(), 1);
    console_queue_text("ab");
    console_read_key();  // text mode: nothing to show
    EXPECT_NE(access((prefix + "000.png").c_str(), F_OK), 0);

    video_set_mode(0x13);
    vga_put_pixel(10, 20, 7);
    console_read_key();
    console_read_key();  // the queue is empty now: Esc, and still a wait
    DecodedPng first, second;
    ASSERT_TRUE(read_png(prefix + "000.png", &first));
    ASSERT_TRUE(read_png(prefix + "001.png", &second));
    EXPECT_EQ(first.pixels[20 * 320 + 10], 7);
    EXPECT_EQ(access((prefix + "002.png").c_str(), F_OK), -1);
    remove((prefix + "000.png").c_str());
    remove((prefix + "001.png").c_str());
}

}  // namespace

namespace {

// The cell at (column, row) as 8 rows of bits, leftmost pixel in bit 7; -1 for a pixel that is
// neither the text colour 15 nor the background 0.
int cell_bits(int column, int row, int y) {
    const uint8_t *frame = vga_frame_buffer();
    int bits = 0;
    for (int x = 0; x < 8; ++x) {
        const uint8_t p = frame[(row * 8 + y) * 320 + column * 8 + x];
        if (p != 0 && p != 15) return -1;
        bits = bits << 1 | (p == 15);
    }
    return bits;
}

// 'A' in the VGA BIOS's 8 x 8 font (as DOSBox draws it).
const uint8_t GLYPH_A[8] = {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00};

TEST_F(Vga, ConsoleTextInGraphicsModeIsDrawnAsTheBiosDrawsIt) {
    bios_set_video_mode(0x13);
    uint8_t *frame = static_cast<uint8_t *>(flat_pointer(0xA0000));
    memset(frame, 7, 64000);  // a picture under the text
    console_set_screen(CONSOLE_SCREEN_ALWAYS);
    console_set_output([](const char *, void *) {}, nullptr);
    console_write("A\nxA");
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(cell_bits(0, 0, y), GLYPH_A[y]) << y;   // the glyph, its other pixels 0
        EXPECT_EQ(cell_bits(1, 1, y), GLYPH_A[y]) << y;   // a line feed starts the next line
    }
    EXPECT_EQ(frame[8 * 320 + 16], 7);  // past the text the picture stays
    EXPECT_EQ(frame[8], 7);

    // 40 characters fill a line; 25 lines later the screen has scrolled by one line.
    bios_set_video_mode(0x13);
    memset(frame, 7, 64000);
    std::string text = "A";
    for (int line = 0; line < 25; ++line) text += "\n";
    text += std::string(40, 'A');
    console_write(text.c_str());
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(cell_bits(0, 23, y), GLYPH_A[y]) << y;   // the 40 'A's, moved up by the wrap
        EXPECT_EQ(cell_bits(39, 23, y), GLYPH_A[y]) << y;
        EXPECT_EQ(cell_bits(0, 24, y), 0) << y;            // the new bottom line, cleared
    }
    EXPECT_EQ(frame[0], 7);  // the first 'A' scrolled out; the top is the picture's third line

    // In text mode the console text stays out of the frame buffer.
    bios_set_video_mode(0x03);
    memset(frame, 7, 64000);
    console_write("A");
    EXPECT_EQ(frame[0], 7);
}

}  // namespace
