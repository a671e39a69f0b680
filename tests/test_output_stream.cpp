// The stream the modelled Sound Blaster plays for a song, timer-driven in simulated time, equals
// byte for byte what the renderer produces for it directly, after the 1024 bytes of silence
// written at open; sound effects started on voice 7 between blocks land in the same half.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "player/sound.h"
#include "tests/support/card_stream.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint32_t HALF = 512;
constexpr uint32_t SILENCE = 1024;
constexpr uint32_t HALVES = 2700;  // 62.2 s at 22222 Hz

// Index of the first byte where the two differ, or the shorter length.
size_t first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

struct SoundDeleter {
    void operator()(Sound *sound) const { sound_free(sound); }
};

TEST(OutputStream, CardPlaysExactlyWhatTheRendererMakesWithSoundsBetweenBlocks) {
    SongPtr song = load_mod_song(card_test_song());
    ASSERT_TRUE(song);
    std::unique_ptr<Sound, SoundDeleter> zap(card_test_sound(6000, 11025));
    std::unique_ptr<Sound, SoundDeleter> blip(card_test_sound(900, 22050));
    ASSERT_TRUE(zap && blip);
    const std::vector<SoundStart> sounds = {{1000, zap.get()}, {1001, blip.get()}, {2222, zap.get()}};

    const std::vector<uint8_t> direct = render_directly(song.get(), HALVES, sounds);
    ASSERT_EQ(direct.size(), SILENCE + HALVES * HALF);
    for (uint32_t i = 0; i < SILENCE; ++i) ASSERT_EQ(direct[i], 0x80) << i;

    const std::vector<uint8_t> played = play_through_card(song.get(), direct.size(), sounds);
    ASSERT_EQ(played.size(), direct.size());
    const size_t at = first_difference(direct, played);
    EXPECT_EQ(at, direct.size()) << "first difference in half " << ((long)at - SILENCE) / HALF
                                 << ", byte " << ((long)at - SILENCE) % HALF;

    // The song is not silence, and each sound begins in the half it was started before.
    const std::vector<uint8_t> music = render_directly(song.get(), HALVES);
    EXPECT_NE(first_difference(music, std::vector<uint8_t>(music.size(), 0x80)), music.size());
    const size_t sound_at = first_difference(music, direct);
    EXPECT_GE(sound_at, SILENCE + 1000 * HALF);
    EXPECT_LT(sound_at, SILENCE + 1001 * HALF);
}

TEST(OutputStream, SoundsOnlyWithoutASongPlayTheSoundAndSilence) {
    std::unique_ptr<Sound, SoundDeleter> zap(card_test_sound(3000, 11025));
    ASSERT_TRUE(zap);
    const std::vector<SoundStart> sounds = {{10, zap.get()}};
    const std::vector<uint8_t> direct = render_directly(nullptr, 40, sounds);
    ASSERT_EQ(direct.size(), SILENCE + 40 * HALF);
    EXPECT_EQ(play_through_card(nullptr, direct.size(), sounds), direct);
    for (uint32_t i = 0; i < SILENCE + 10 * HALF; ++i) ASSERT_EQ(direct[i], 0x80) << i;
    EXPECT_NE(direct[SILENCE + 10 * HALF], 0x80);
}

}  // namespace
