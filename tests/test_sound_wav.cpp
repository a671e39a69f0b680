// sound_load_wav on WAV files as other programs write them: python's wave module and sox at test
// time, and layouts made here chunk by chunk (LIST, fact and cue chunks, odd sizes, a data chunk
// before the format or longer than the file, the extensible format). Each becomes the 8-bit mono
// Sound its samples say, from a file and from memory alike; sox's own mixdown to 8-bit mono is a
// second opinion on the conversion.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/failure.h"
#include "player/pitch_tables.h"
#include "player/sound.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"
#include "tests/support/wav_fixture.h"

namespace {

using SoundPtr = std::unique_ptr<Sound, decltype(&sound_free)>;

// The samples of a file, interleaved as stored: `bits` wide in `container` bytes each.
struct Pcm {
    uint16_t channels;
    uint16_t bits;
    uint16_t container;
    uint32_t rate;
    std::vector<uint8_t> bytes;
};

// Frames of a loud tone with noise on it, so that every byte of every sample varies; the second
// channel differs from the first.
Pcm make_pcm(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t frames, uint16_t container = 0) {
    Pcm pcm{channels, bits, container ? container : (uint16_t)((bits + 7) / 8), rate, {}};
    uint32_t noise = 12345;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double tone = sin((double)f * (c ? 0.031 : 0.057)) * 0.97;
            const int32_t value = (int32_t)(tone * 2147483647.0) + (int32_t)(noise >> 8) - (1 << 23);
            // The top `bits` of the value, left-justified in the container as WAV stores them.
            uint32_t word = (uint32_t)value & (0xFFFFFFFFu << (32 - bits));
            if (pcm.container == 1) word ^= 0x80000000u;  // 8-bit samples are unsigned
            for (int b = 0; b < pcm.container; ++b) pcm.bytes.push_back((uint8_t)(word >> (8 * (4 - pcm.container + b))));
        }
    }
    return pcm;
}

// What the Sound must hold: each frame's channels in 16-bit units, averaged and rounded to the
// nearest 8-bit value (halves up), repeated for rates under 1046 Hz.
std::vector<int8_t> expected_samples(const Pcm &pcm, uint32_t repeat) {
    std::vector<int8_t> out;
    const size_t frame = (size_t)pcm.channels * pcm.container;
    for (size_t at = 0; at + frame <= pcm.bytes.size(); at += frame) {
        double sum = 0;
        for (int c = 0; c < pcm.channels; ++c) {
            const uint8_t *s = &pcm.bytes[at + (size_t)c * pcm.container];
            sum += pcm.container == 1 ? (s[0] - 128) * 256.0 : (double)(int16_t)(s[pcm.container - 1] << 8 | s[pcm.container - 2]);
        }
        const double value = floor(sum / (256.0 * pcm.channels) + 0.5);
        out.insert(out.end(), repeat, (int8_t)std::min(127.0, value));
    }
    return out;
}

WavChunk format_of(const Pcm &pcm, bool extensible = false) {
    return fmt_chunk(pcm.channels, pcm.rate, pcm.bits, 1, (uint16_t)(pcm.channels * pcm.container), false, extensible);
}

// Loads the file by name and from memory; both must give the same Sound.
SoundPtr load_both(const std::string &path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    SoundPtr from_file(sound_load_wav(path.c_str()), sound_free);
    if (from_file) {
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
    }
    SoundPtr from_memory(sound_load_wav_memory(bytes.data(), bytes.size()), sound_free);
    EXPECT_EQ(bool(from_file), bool(from_memory));
    if (from_file && from_memory) {
        EXPECT_EQ(from_file->period, from_memory->period);
        EXPECT_EQ(from_file->length, from_memory->length);
        EXPECT_EQ(memcmp(from_file->data, from_memory->data, from_file->length), 0);
    }
    return from_file;
}

void expect_sound(const Sound *sound, const Pcm &pcm) {
    ASSERT_NE(sound, nullptr) << player_failure_text(player_last_failure());
    const uint32_t repeat = pcm.rate < SOUND_RATE_MIN ? 2 : 1;
    EXPECT_EQ(sound->period, PERIOD_CLOCK / (pcm.rate * repeat));
    EXPECT_EQ(sound->volume, 64);
    EXPECT_EQ(sound->data, (const int8_t *)(sound + 1));
    const std::vector<int8_t> expected = expected_samples(pcm, repeat);
    ASSERT_EQ(sound->length, expected.size());
    EXPECT_EQ(std::vector<int8_t>(sound->data, sound->data + sound->length), expected);
}

struct Layout {
    const char *what;
    Pcm pcm;
    std::function<std::vector<uint8_t>(const Pcm &)> file;
};

TEST(SoundWav, LayoutsMadeChunkByChunk) {
    const WavChunk list{"LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 7, 0, 0, 0, 'w', 'r', 'i', 't', 'e', 'r', 0}};
    const WavChunk fact{"fact", {0x10, 0, 0, 0}};
    const WavChunk cue{"cue ", std::vector<uint8_t>(28, 1)};
    const WavChunk odd{"junk", {1, 2, 3}};
    const Layout layouts[] = {
        {"canonical 8-bit mono", make_pcm(1, 8, 22050, 999),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"LIST of odd size before the data", make_pcm(1, 8, 22050, 500),
         [&](const Pcm &p) { return riff_wave({format_of(p), list, data_chunk(p.bytes)}); }},
        {"fact, cue and LIST, 16-bit at 44.1 kHz", make_pcm(1, 16, 44100, 700),
         [&](const Pcm &p) { return riff_wave({fact, format_of(p), cue, list, data_chunk(p.bytes), list}); }},
        {"an 18-byte format chunk, 16-bit stereo", make_pcm(2, 16, 44100, 600),
         [](const Pcm &p) {
             return riff_wave({fmt_chunk(2, 44100, 16, 1, 0, true), data_chunk(p.bytes)});
         }},
        {"the extensible format, 16-bit stereo", make_pcm(2, 16, 48000, 300),
         [&](const Pcm &p) { return riff_wave({format_of(p, true), fact, data_chunk(p.bytes)}); }},
        {"unknown chunks of odd size around the format", make_pcm(1, 8, 11025, 333),
         [&](const Pcm &p) { return riff_wave({odd, format_of(p), odd, data_chunk(p.bytes)}); }},
        {"the data before the format, 8-bit stereo", make_pcm(2, 8, 11025, 400),
         [&](const Pcm &p) { return riff_wave({list, data_chunk(p.bytes), format_of(p)}); }},
        {"a block alignment that is wrong (4 for 8-bit mono)", make_pcm(1, 8, 22050, 250),
         [](const Pcm &p) { return riff_wave({fmt_chunk(1, 22050, 8, 1, 4), data_chunk(p.bytes)}); }},
        {"24-bit stereo", make_pcm(2, 24, 96000, 250),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"12 bits in 16", make_pcm(1, 12, 32000, 250, 2),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"32-bit mono", make_pcm(1, 32, 8000, 250),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"1000 Hz: every sample twice", make_pcm(1, 8, 1000, 100),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"1045 Hz: every sample twice", make_pcm(2, 16, 1045, 100),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"1046 Hz: as stored", make_pcm(1, 8, 1046, 100),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
        {"127834 Hz", make_pcm(1, 16, 127834, 100),
         [](const Pcm &p) { return riff_wave({format_of(p), data_chunk(p.bytes)}); }},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        ScratchFile file(layout.file(layout.pcm));
        CountingAllocator allocator;
        const int before = open_descriptor_count();
        SoundPtr sound = load_both(file.path());
        EXPECT_EQ(open_descriptor_count(), before);
        expect_sound(sound.get(), layout.pcm);
        sound.reset();
        EXPECT_EQ(allocator.live(), 0u);
    }
}

// A data size larger than the file (a writer that could not go back to fix it) gives the frames
// that are there; a frame cut by the end is dropped.
TEST(SoundWav, ADataChunkLongerThanTheFileGivesTheFramesThere) {
    for (const uint32_t claimed : {0xFFFFFFFFu, 0x7FFFF000u, 1001u}) {
        SCOPED_TRACE(claimed);
        Pcm pcm = make_pcm(2, 16, 22050, 250);
        std::vector<uint8_t> bytes = riff_wave({format_of(pcm), data_chunk(pcm.bytes, claimed)});
        bytes.resize(bytes.size() - 3);  // the last frame loses 3 of its 4 bytes
        pcm.bytes.resize(pcm.bytes.size() - 4);
        ScratchFile file(bytes);
        CountingAllocator allocator(0, 1 << 20);
        SoundPtr sound = load_both(file.path());
        expect_sound(sound.get(), pcm);
        EXPECT_EQ(allocator.last_size(), sizeof(Sound) + 249);
    }
}

// For a canonical file the two loaders give the same Sound.
TEST(SoundWav, ACanonicalFileGivesSoundLoadsSound) {
    const std::vector<uint8_t> samples = {0x80, 0x00, 0xFF, 0x7F, 0x81, 0x10, 0xF0};
    for (const uint32_t rate : {8000u, 11025u, 22050u, 22222u, 44100u}) {
        SCOPED_TRACE(rate);
        ScratchFile file(wav_file_bytes(rate, samples));
        SoundPtr canonical(sound_load(file.path()), sound_free), general(sound_load_wav(file.path()), sound_free);
        ASSERT_TRUE(canonical && general);
        EXPECT_EQ(general->period, canonical->period);
        EXPECT_EQ(general->length, canonical->length);
        EXPECT_EQ(memcmp(general->data, canonical->data, canonical->length), 0);
    }
}

bool have_tool(const std::string &tool) { return run_program("sh -c 'command -v " + tool + "'").status == 0; }

// The file a program writes from raw samples: python's wave module or sox.
std::string write_with(const std::string &tool, const Pcm &pcm, const TempFolder &folder, const std::string &name) {
    const std::string raw = folder.file(name + ".raw"), wav = folder.file(name + ".wav");
    EXPECT_TRUE(write_file(raw, pcm.bytes));
    std::string command;
    if (tool == "python3") {
        command = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(" +
                  std::to_string(pcm.channels) + "); w.setsampwidth(" + std::to_string(pcm.container) +
                  "); w.setframerate(" + std::to_string(pcm.rate) +
                  "); w.writeframes(open(sys.argv[2],'rb').read()); w.close()\" " + wav + " " + raw;
    } else {
        command = "sox -t raw -r " + std::to_string(pcm.rate) + " -e " + (pcm.bits == 8 ? "unsigned" : "signed") +
                  " -b " + std::to_string(pcm.bits) + " -c " + std::to_string(pcm.channels) + " " + raw + " " + wav;
    }
    const ProgramRun run = run_program(command);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    return wav;
}

TEST(SoundWav, FilesWrittenByPythonsWaveAndBySox) {
    const struct {
        const char *tool;
        Pcm pcm;
    } cases[] = {
        {"python3", make_pcm(1, 8, 22050, 1001)},  // odd: the module writes a pad byte
        {"python3", make_pcm(1, 16, 44100, 800)},
        {"python3", make_pcm(2, 16, 44100, 800)},
        {"python3", make_pcm(2, 8, 11025, 500)},
        {"sox", make_pcm(1, 8, 8000, 777)},
        {"sox", make_pcm(2, 16, 44100, 800)},
        {"sox", make_pcm(2, 24, 48000, 600)},  // the extensible format, and a fact chunk
        {"sox", make_pcm(1, 16, 96000, 900)},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    int loaded = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.pcm.channels) + " x " + std::to_string(c.pcm.bits) +
                     " bits at " + std::to_string(c.pcm.rate));
        if (!have_tool(c.tool)) continue;
        const std::string wav = write_with(c.tool, c.pcm, folder, "w" + std::to_string(loaded));
        SoundPtr sound = load_both(wav);
        expect_sound(sound.get(), c.pcm);
        if (sound && std::string(c.tool) == "sox") {
            // sox's own mixdown to 8-bit mono, without dither: at most one step away.
            const std::string mono = folder.file("mono.raw");
            ASSERT_EQ(run_program("sox -D " + wav + " -t raw -e signed -b 8 -c 1 " + mono).status, 0);
            const std::vector<uint8_t> theirs = read_bytes(mono);
            ASSERT_EQ(theirs.size(), sound->length);
            int worst = 0;
            for (uint32_t i = 0; i < sound->length; ++i)
                worst = std::max(worst, abs((int)(int8_t)theirs[i] - (int)sound->data[i]));
            EXPECT_LE(worst, 1);
        }
        ++loaded;
    }
    if (loaded == 0) GTEST_SKIP() << "neither python3 nor sox is installed";
}

}  // namespace
