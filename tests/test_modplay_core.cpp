// modplay's core, which both machines' mains build: the option table parsed for each machine,
// the usage text within 79 columns, the key map and volume steps, and the status line that never
// reaches the last column of a screen.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/modplay/core/keys.h"
#include "tools/modplay/core/options.h"
#include "tools/modplay/core/status.h"

namespace {

// Holds what one parse produced with the strings copied out, so a test can look at them after the
// argument words and the song array are gone.
struct Parsed {
    ModplayParse result;
    ModplayOptions options;
    std::vector<std::string> songs;
    std::string output;  // -o's name (the record points into the words, which go with the call)
    std::string error;
};

// Runs the real parser on a command line built from plain strings. room is how many songs the
// record's array can hold; a test lowers it to 1 to get the refusal of a second song.
Parsed parse(uint8_t machine, const std::vector<std::string> &arguments, uint32_t room = 8) {
    // The program's own name takes argv[0], as in main, so the arguments under test start at index
    // 1.
    std::vector<std::string> words = {"modplay"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers go straight into the strings of words, so words must be complete by now:
    // another push_back could move the strings and leave argv dangling.
    for (std::string &w : words) argv.push_back(&w[0]);
    std::vector<const char *> songs(room);
    Parsed parsed = {};
    parsed.options.songs = songs.data();
    parsed.options.songs_room = room;
    // Starts as an empty string because it is copied into parsed.error after a successful parse
    // too.
    char error[200] = "";
    parsed.result = modplay_parse_options(machine, (int)argv.size(), argv.data(), &parsed.options, error, sizeof error);
    // Copied while words is still alive, since the parser's song pointers lead into it.
    for (uint32_t i = 0; i < parsed.options.song_count; ++i) parsed.songs.push_back(parsed.options.songs[i]);
    // The array behind this pointer is a local vector that ends with the call, so the returned
    // record must not keep it. output_path is cleared below for the same reason.
    parsed.options.songs = nullptr;
    // Stays null when -o was not given, and a std::string cannot be built from a null pointer;
    // output is then left empty.
    if (parsed.options.output_path) parsed.output = parsed.options.output_path;
    parsed.options.output_path = nullptr;
    parsed.error = error;
    return parsed;
}

TEST(ModplayCore, TheOptionTableFillsTheRecordWithItsDefaultsAndLimits) {
    const Parsed none = parse(MODPLAY_LINUX, {"a.mod"});
    ASSERT_EQ(none.result, MODPLAY_PARSE_OK) << none.error;
    EXPECT_EQ(none.options.mix_rate, 22222u);
    EXPECT_EQ(none.options.voices, 8u);
    // One pass is the default. A --loop without a count gives 0 instead, as checked further down.
    EXPECT_EQ(none.options.passes, 1u);
    EXPECT_FALSE(none.options.volume_given);
    EXPECT_EQ(none.output, "");

    // Several values sit on the edge of their range: 1800 is the highest -t, 3892 the lowest -r
    // and 1 the lowest --voices. Volume 0 is a real setting, so volume_given is what tells it from
    // an option left out.
    const Parsed all = parse(MODPLAY_LINUX, {"-p", "-t", "1800", "-r", "3892", "--voices", "1", "--volume", "0",
                                             "--loop", "3", "--polling", "--stats", "-o", "x.wav", "--", "-b.mod"});
    ASSERT_EQ(all.result, MODPLAY_PARSE_OK) << all.error;
    EXPECT_TRUE(all.options.protracker && all.options.polling && all.options.stats && all.options.volume_given);
    EXPECT_EQ(all.options.seconds, 1800u);
    EXPECT_EQ(all.options.mix_rate, 3892u);
    EXPECT_EQ(all.options.voices, 1u);
    EXPECT_EQ(all.options.music_volume, 0u);
    EXPECT_EQ(all.options.passes, 3u);
    EXPECT_EQ(all.output, "x.wav");
    // What follows "--" is a song even though it starts with a dash.
    EXPECT_EQ(all.songs, std::vector<std::string>{"-b.mod"});

    // The output format: the fixed one unless asked, each option alone, --best with what it leaves.
    EXPECT_FALSE(none.options.stereo || none.options.best || none.options.separation_given ||
                 none.options.rate_given || none.options.bits_given || none.options.interpolation_given);
    EXPECT_EQ(none.options.bits, 8u);
    EXPECT_EQ(none.options.interpolation, (uint32_t)MODPLAY_INTERPOLATE_NEAREST);
    // Both machines play the formats (DOS on the Sound Blaster Pro and 16).
    for (const uint8_t machine : {MODPLAY_LINUX, MODPLAY_DOS}) {
        SCOPED_TRACE(machine);
        // Separation 0 is the bottom of its range and 44100 the top of -r. As with the volume,
        // separation_given separates an explicit 0 from no option.
        const Parsed format = parse(machine, {"--stereo", "--bits", "16", "-r", "44100", "--separation", "0",
                                              "--interpolate", "linear", "a.mod"});
        ASSERT_EQ(format.result, MODPLAY_PARSE_OK) << format.error;
        EXPECT_TRUE(format.options.stereo && format.options.separation_given && format.options.rate_given);
        EXPECT_EQ(format.options.bits, 16u);
        EXPECT_EQ(format.options.mix_rate, 44100u);
        EXPECT_EQ(format.options.separation, 0u);
        EXPECT_EQ(format.options.interpolation, (uint32_t)MODPLAY_INTERPOLATE_LINEAR);
    }
    // Asks for the defaults by name: the values equal those of an empty command line, yet
    // interpolation_given must be true.
    const Parsed nearest = parse(MODPLAY_LINUX, {"--bits", "8", "--interpolate", "nearest", "--separation", "100", "a.mod"});
    ASSERT_EQ(nearest.result, MODPLAY_PARSE_OK) << nearest.error;
    EXPECT_EQ(nearest.options.bits, 8u);
    EXPECT_EQ(nearest.options.separation, 100u);
    EXPECT_TRUE(nearest.options.interpolation_given);
    EXPECT_EQ(nearest.options.interpolation, (uint32_t)MODPLAY_INTERPOLATE_NEAREST);
    // --best may be combined with --interpolate and --separation; the refusals below cover -r,
    // --bits and --stereo, which it chooses itself.
    const Parsed best = parse(MODPLAY_LINUX, {"--best", "--interpolate", "nearest", "--separation", "50", "a.mod"});
    ASSERT_EQ(best.result, MODPLAY_PARSE_OK) << best.error;
    EXPECT_TRUE(best.options.best && best.options.interpolation_given);

    // The count after --loop is optional, so the next word is taken as one when it is a number.
    // "1.mod" merely begins with a digit and stays a song, which leaves passes at 0, the value for
    // no count.
    const Parsed loop = parse(MODPLAY_LINUX, {"--loop", "1.mod"});  // a song, not a count
    EXPECT_EQ(loop.options.passes, 0u);
    EXPECT_EQ(loop.songs, std::vector<std::string>{"1.mod"});
    // Help is answered as soon as it is met, so the unknown option after it is not reported.
    EXPECT_EQ(parse(MODPLAY_LINUX, {"--help", "--frobnicate"}).result, MODPLAY_PARSE_HELP);
    // DOS's own forms of asking for help; on Linux they are paths.
    for (const char *help : {"/?", "/h", "/H"}) {
        // A song before the request does not stop it from being recognised.
        EXPECT_EQ(parse(MODPLAY_DOS, {"a.mod", help}).result, MODPLAY_PARSE_HELP) << help;
        const Parsed linux = parse(MODPLAY_LINUX, {help});
        EXPECT_EQ(linux.result, MODPLAY_PARSE_OK) << help;
        EXPECT_EQ(linux.songs, std::vector<std::string>{help});
    }
    // After "--" even DOS takes /h as a song name.
    EXPECT_EQ(parse(MODPLAY_DOS, {"--", "/h"}).songs, std::vector<std::string>{"/h"});
    // DOS plays what Linux plays live: ProTracker mode, --info, several songs.
    const Parsed dos = parse(MODPLAY_DOS, {"-P", "--INFO", "--loop", "2", "A.MOD", "B.MOD"});
    ASSERT_EQ(dos.result, MODPLAY_PARSE_OK) << dos.error;
    // DOS matches options in either case, so -P and --INFO set the same fields as -p and --info,
    // while the song names keep the case they were typed in.
    EXPECT_TRUE(dos.options.protracker && dos.options.info);
    EXPECT_EQ(dos.options.passes, 2u);
    EXPECT_EQ(dos.songs, (std::vector<std::string>{"A.MOD", "B.MOD"}));
}

TEST(ModplayCore, RefusalsNameTheOptionAndTheRange) {
    // Each message is the full expected text and quotes the word as typed. 4294967318 is 2^32 +
    // 22, too large for 32 bits, and must still appear whole in the message rather than as 22.
    const struct {
        uint8_t machine;
        std::vector<std::string> arguments;
        const char *error;
    } cases[] = {
        {MODPLAY_LINUX, {}, "no song given"},
        {MODPLAY_LINUX, {"-t", " 5", "a.mod"}, "-t takes a whole number from 1 to 1800, not ' 5'"},
        {MODPLAY_LINUX, {"-t", "+5", "a.mod"}, "-t takes a whole number from 1 to 1800, not '+5'"},
        {MODPLAY_LINUX, {"-t", "1801", "a.mod"}, "-t takes a whole number from 1 to 1800, not '1801'"},
        {MODPLAY_LINUX, {"-r", "4294967318", "a.mod"}, "-r takes a whole number from 3892 to 44100, not '4294967318'"},
        {MODPLAY_LINUX, {"-r", "44101", "a.mod"}, "-r takes a whole number from 3892 to 44100, not '44101'"},
        {MODPLAY_LINUX, {"--bits", "12", "a.mod"}, "--bits takes 8 or 16, not '12'"},
        {MODPLAY_LINUX, {"--bits", "016", "a.mod"}, "--bits takes 8 or 16, not '016'"},
        {MODPLAY_LINUX, {"--bits"}, "--bits needs a value"},
        {MODPLAY_LINUX, {"--interpolate", "cubic", "a.mod"}, "--interpolate takes nearest or linear, not 'cubic'"},
        {MODPLAY_LINUX, {"--interpolate", "Linear", "a.mod"}, "--interpolate takes nearest or linear, not 'Linear'"},
        {MODPLAY_LINUX, {"--separation", "101", "a.mod"}, "--separation takes a whole number from 0 to 100, not '101'"},
        {MODPLAY_LINUX, {"--separation", "-1", "a.mod"}, "--separation takes a whole number from 0 to 100, not '-1'"},
        {MODPLAY_LINUX, {"--best", "-r", "22050", "a.mod"}, "--best chooses the rate, bits and channels: give it or -r, --bits and --stereo, not both"},
        {MODPLAY_LINUX, {"--stereo", "--best", "a.mod"}, "--best chooses the rate, bits and channels: give it or -r, --bits and --stereo, not both"},
        {MODPLAY_LINUX, {"--best", "--bits", "8", "a.mod"}, "--best chooses the rate, bits and channels: give it or -r, --bits and --stereo, not both"},
        {MODPLAY_LINUX, {"--voices", "9", "a.mod"}, "--voices takes a whole number from 1 to 8, not '9'"},
        {MODPLAY_LINUX, {"--loop", "0", "a.mod"}, "--loop takes a whole number from 1 to 1000, not '0'"},
        {MODPLAY_LINUX, {"-o"}, "-o needs a value"},
        {MODPLAY_LINUX, {"-o", "", "a.mod"}, "-o needs a file name"},
        {MODPLAY_LINUX, {"-o", "x.wav", "--info", "a.mod"}, "--info writes no WAV: give -o or --info, not both"},
        {MODPLAY_LINUX, {"-o", "x.wav", "a.mod", "b.mod"}, "only one song at a time with -o, got 'a.mod' and 'b.mod'"},
        {MODPLAY_LINUX, {"--frobnicate", "a.mod"}, "unknown option '--frobnicate'"},
        // DOS takes only what its program does (no render to a file), in either case.
        {MODPLAY_DOS, {"-o", "x.wav", "a.mod"}, "unknown option '-o'"},
        {MODPLAY_DOS, {"--stats", "a.mod"}, "unknown option '--stats'"},
        {MODPLAY_DOS, {"--VOICES", "9", "a.mod"}, "--voices takes a whole number from 1 to 8, not '9'"},
        {MODPLAY_DOS, {"/x", "a.mod", "b.mod"}, "only one song at a time, got '/x' and 'a.mod'"},
        {MODPLAY_DOS, {"-R", "44101", "A.MOD"}, "-r takes a whole number from 3892 to 44100, not '44101'"},
        {MODPLAY_DOS, {"--BEST", "--STEREO", "A.MOD"}, "--best chooses the rate, bits and channels: give it or -r, --bits and --stereo, not both"},
    };
    for (const auto &c : cases) {
        // With room for 1 song the DOS case "/x a.mod b.mod" fails at its second song, so the
        // message names '/x' and 'a.mod' and not 'b.mod'. Linux has room for 8, so there two songs
        // are refused because of -o and not for lack of space.
        const Parsed parsed = parse(c.machine, c.arguments, c.machine == MODPLAY_DOS ? 1 : 8);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(parsed.result, MODPLAY_PARSE_FAILED);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(ModplayCore, TheUsageTextFitsAnEightyColumnScreenOnBothMachines) {
    for (const uint8_t machine : {MODPLAY_LINUX, MODPLAY_DOS}) {
        SCOPED_TRACE(machine);
        char text[4096];
        // Returns the length of the whole text without its terminator, even when the buffer is
        // smaller; a result below the buffer size therefore proves that nothing was cut.
        const size_t length = modplay_usage(machine, text, sizeof text);
        ASSERT_LT(length, sizeof text);
        ASSERT_EQ(strlen(text), length);
        size_t widest = 0, column = 0;
        // column counts the characters since the last newline. At a newline the comma expression
        // first keeps the larger width, then sets column to 0: "abc\nde\n" gives 3, then compares
        // it with 2.
        for (const char *c = text; *c; ++c) column = *c == '\n' ? (widest = std::max(widest, column), 0) : column + 1;
        EXPECT_LE(widest, MODPLAY_USAGE_COLUMNS);
        const std::string usage = text;
        EXPECT_NE(usage.find("--voices N"), std::string::npos);
        EXPECT_NE(usage.find("1 to 1800"), std::string::npos) << "the range comes from the table";
        // Compares two booleans, so one line demands -o in the Linux text and its absence from the
        // DOS text.
        EXPECT_EQ(usage.find("-o OUT.wav") != std::string::npos, machine == MODPLAY_LINUX);
    }
    // Too small on purpose: 15 characters and the terminator are written, while the result still
    // reports the full length.
    char small[16];
    EXPECT_GT(modplay_usage(MODPLAY_LINUX, small, sizeof small), sizeof small);
    EXPECT_EQ(strlen(small), sizeof small - 1);
}

TEST(ModplayCore, KeysMapToActionsAndTheVolumeStaysInRange) {
    EXPECT_EQ(modplay_key_action(' '), MODPLAY_PAUSE);
    EXPECT_EQ(modplay_key_action(27), MODPLAY_QUIT);
    // The flag marks a key that arrived as an extended scan code, here 0x4B for the left arrow.
    // Without it the same number is an ordinary character.
    EXPECT_EQ(modplay_key_action(MODPLAY_KEY_EXTENDED | 0x4B), MODPLAY_ORDER_BACK);
    EXPECT_EQ(modplay_key_action(MODPLAY_KEY_EXTENDED | 0x4D), MODPLAY_ORDER_FORWARD);
    EXPECT_EQ(modplay_key_action(0x4D), MODPLAY_NO_ACTION);  // 'M' is not the right arrow
    // A step up is 16: 100 becomes 116, and 250 would become 266 but stops at 255. Going down from
    // 10 stops at 0 instead of wrapping, and an action that is not a volume key returns the volume
    // unchanged.
    EXPECT_EQ(modplay_volume_after(250, MODPLAY_VOLUME_UP), 255u);
    EXPECT_EQ(modplay_volume_after(100, MODPLAY_VOLUME_UP), 116u);
    EXPECT_EQ(modplay_volume_after(10, MODPLAY_VOLUME_DOWN), 0u);
    EXPECT_EQ(modplay_volume_after(10, MODPLAY_PAUSE), 10u);
}

// A status with wide values in its fields, to press the line against its limits. 22222 * 3599
// samples at 22222 a second are 3599 seconds, shown as 59:59. The title carries an escape byte
// that a terminal would obey.
ModplayStatus busy_status() {
    ModplayStatus s = {};
    s.started = true;
    s.order = 12;
    s.song_length = 128;
    s.pattern = 99;
    s.row = 63;
    s.speed = 31;
    s.tempo = 255;
    s.volume = 255;
    s.song_samples = 22222u * 3599;
    s.length_samples = 22222u * 3599;
    s.rate = 22222;
    s.meter = "@@@@@@@@";
    s.title = "a title \x1b[2J with an escape";
    s.cpu_tenths = 999;
    return s;
}

TEST(ModplayCore, TheStatusLineNeverReachesTheLastColumn) {
    const ModplayStatus s = busy_status();
    for (int width = 1; width <= 200; ++width) {
        char line[512];
        const size_t length = modplay_status_format(&s, width, line, sizeof line);
        SCOPED_TRACE(width);
        ASSERT_EQ(strlen(line), length);
        // Strictly less than the width, so at width 1 the line has to be empty.
        EXPECT_LT(length, (size_t)width);
        EXPECT_EQ(strchr(line, '\x1b'), nullptr);
    }
    char line[512];
    // 132 columns leave room for the long form with the title, in which the escape byte is
    // replaced by '?'. Numbers are padded on the left, hence the two spaces before 12.
    modplay_status_format(&s, 132, line, sizeof line);
    EXPECT_NE(std::string(line).find("order  12/128 pattern  99  row 63"), std::string::npos) << line;
    EXPECT_NE(std::string(line).find("a title ?[2J"), std::string::npos) << line;
    modplay_status_format(&s, 80, line, sizeof line);
    EXPECT_NE(std::string(line).find("59:59 / 59:59"), std::string::npos) << line;
    char cut[8];
    // Width 0 sets no column limit, so the buffer alone cuts the line: 8 bytes hold 7 characters
    // and the terminator. The result is the length written, unlike modplay_usage, which reports
    // the full length.
    EXPECT_EQ(modplay_status_format(&s, 0, cut, sizeof cut), 7u);
}

TEST(ModplayCore, BeforeTheFirstRowIsHeardNoPlaceIsShown) {
    ModplayStatus s = busy_status();
    // The order, pattern and row of busy_status stay filled in, so the dashes must come from this
    // flag and not from zero values.
    s.started = false;
    s.song_samples = 0;
    char line[512];
    modplay_status_format(&s, 0, line, sizeof line);
    EXPECT_NE(std::string(line).find("order   -/128 pattern   -  row  -"), std::string::npos) << line;
    // 63 is the row still held in the status; finding it would mean the stale place leaked into
    // the line.
    EXPECT_EQ(std::string(line).find("63"), std::string::npos) << line;
}

// A song whose length byte is 0 plays its first order alone (the sequencer counts it as one):
// the line says so in every form, never "1/0".
TEST(ModplayCore, ASongOfLengthZeroShowsOneOrder) {
    ModplayStatus s = busy_status();
    s.order = 1;
    s.song_length = 0;
    // Width 0 is the unlimited line; the others are narrow enough to call for shorter forms, and
    // the order has to survive in each.
    for (const int width : {0, 80, 40, 20}) {
        char line[512];
        modplay_status_format(&s, width, line, sizeof line);
        // Set after the formatting because the trace copies the text of line at this point.
        SCOPED_TRACE(line);
        EXPECT_TRUE(strstr(line, "1/1") != nullptr);
        EXPECT_EQ(strstr(line, "/0"), nullptr);
    }
}

}  // namespace
