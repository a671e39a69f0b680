/*
 * Builds MOD and WAV file images in memory and writes them to disk. A ModSong is filled through
 * add_pattern, cell and the mod_note and mod_sample helpers, then mod_file_bytes lays it out as
 * header, patterns and sample data. That function allocates a zeroed header and stores fields at
 * fixed offsets, so unset text stays zero-padded, then appends the rest in file order.
 */
#include "authoring/mod_writer.h"

#include <stdio.h>

#include <algorithm>

#include "player/pitch_tables.h"
#include "player/song.h"
#include "player/wav_format.h"

namespace {

// Stores the low 16 bits, high byte first; the vector must already reach at + 1.
void put_be16(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    out[at] = (uint8_t)(value >> 8);
    out[at + 1] = (uint8_t)value;
}

void put_text(std::vector<uint8_t> &out, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width && i < text.size(); ++i) out[at + i] = (uint8_t)text[i];
}

}  // namespace

ModCell mod_note(int note, int sample, int command, int param) {
    ModCell cell;
    // A note outside the table gives period 0, so the cell carries no note.
    cell.period = (note > 0 && note < NOTE_COUNT) ? NotePeriodTable[note] : 0;
    cell.sample = (uint8_t)sample;
    cell.command = (uint8_t)command;
    cell.param = (uint8_t)param;
    return cell;
}

ModCell mod_effect(int command, int param) { return mod_note(0, 0, command, param); }

int ModSong::add_pattern() {
    patterns.push_back(ModPattern{std::vector<ModCell>((size_t)PATTERN_ROWS * channels)});
    return (int)patterns.size() - 1;
}

ModCell &ModSong::cell(int pattern, int row, int channel) {
    // Only the combined index is checked: in a 4-channel song, row 0 channel 4 is row 1 channel 0.
    return patterns.at((size_t)pattern).cells.at((size_t)row * channels + channel);
}

ModSample mod_sample(uint32_t length, uint8_t volume, uint32_t loop_start, uint32_t loop_length,
                     int seed) {
    ModSample sample;
    sample.data.resize(length);
    // With seed 1 the bytes start at 38, 51, 64; byte 7 is 129, which is stored as -127.
    for (uint32_t i = 0; i < length; ++i) sample.data[i] = (int8_t)(seed * 37 + i * 13 + 1);
    sample.volume = volume;
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    return sample;
}

ModSong mod_one_pattern_song(int channels, const char *tag) {
    ModSong mod;
    mod.tag = tag;
    // Must precede add_pattern, which sizes the pattern from channels.
    mod.channels = channels;
    mod.add_pattern();
    mod.samples[0] = mod_sample(8);
    return mod;
}

std::vector<uint8_t> mod_file_bytes(const ModSong &song) {
    std::vector<uint8_t> out(1084, 0);
    put_text(out, 0, song.title, 20);
    for (int n = 0; n < 31; ++n) {
        const ModSample &sample = song.samples[n];
        const size_t at = 20 + 30 * (size_t)n;
        put_text(out, at, sample.name, 22);
        // Lengths and loop points are stored in 16-bit words, so 8 bytes become 4.
        put_be16(out, at + 22, (uint32_t)(sample.data.size() / 2));
        out[at + 24] = sample.finetune;
        out[at + 25] = sample.volume;
        put_be16(out, at + 26, sample.loop_start / 2);
        put_be16(out, at + 28, sample.loop_length / 2);
    }
    out[950] = song.song_length;
    out[951] = song.restart;
    std::copy(song.orders.begin(), song.orders.end(), out.begin() + 952);
    put_text(out, 1080, song.tag, 4);

    // All 128 entries count, even those past song_length; a highest entry of 2 means 3 patterns.
    const int pattern_count = 1 + *std::max_element(song.orders.begin(), song.orders.end());
    const size_t cells_per_pattern = (size_t)PATTERN_ROWS * song.channels;
    for (int p = 0; p < pattern_count; ++p) {
        for (size_t c = 0; c < cells_per_pattern; ++c) {
            ModCell cell;
            if ((size_t)p < song.patterns.size() && c < song.patterns[p].cells.size())
                cell = song.patterns[p].cells[c];
            // The sample number is split around the period: sample 0x11, period 0x1AC, command
            // 0xC, param 0x20 give 11 AC 1C 20.
            out.push_back((uint8_t)((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)));
            out.push_back((uint8_t)cell.period);
            out.push_back((uint8_t)(((cell.sample & 0x0F) << 4) | (cell.command & 0x0F)));
            out.push_back(cell.param);
        }
    }
    for (const ModSample &sample : song.samples)
        for (int8_t byte : sample.data) out.push_back((uint8_t)byte);
    return out;
}

std::vector<uint8_t> wav_file_bytes(uint32_t sample_rate, const std::vector<uint8_t> &samples) {
    const uint32_t size = (uint32_t)samples.size();
    // Filling with the pad value leaves any trailing pad byte in place once the samples are
    // copied.
    std::vector<uint8_t> out(WAV_HEADER_BYTES + size + wav_pad_bytes(size), WAV_PAD_BYTE);
    wav_header_write(out.data(), sample_rate, size);
    std::copy(samples.begin(), samples.end(), out.begin() + WAV_HEADER_BYTES);
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector may have no storage at all, and fwrite must not be handed a null buffer.
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so the file is closed even after a short write, and a failed final flush
    // also counts as failure.
    return fclose(file) == 0 && written;
}
