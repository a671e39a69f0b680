/*
 * Parses modplay's command line into ModplayOptions and writes its usage text, both from one
 * table, so a new row is parsed and documented together. A row gives the machines that have the
 * option, the kind of value it takes and the offset of the field it fills. The parser finds the
 * row by name, reads the value as its kind asks and stores it through that offset. Conflicts
 * between options are checked once all arguments are read, so their order on the command line does
 * not matter.
 */
#include "tools/modplay/core/options.h"

#include <stdio.h>
#include <string.h>

namespace {

// The kind also decides the type written through the row's offset, so it must agree with the
// field: FLAG writes a bool, TEXT a const char pointer and the other three a uint32_t. A mismatch
// compiles and overwrites neighbouring fields or sets only part of one.
enum OptionKind : uint8_t {
    FLAG,             // sets a bool
    NUMBER,           // takes a whole number in the option's range
    OPTIONAL_NUMBER,  // takes one when the next argument is all digits (--loop [N])
    TEXT,             // takes a name (-o)
    CHOICE,           // takes one of the option's words, storing its value (--bits 16)
};

struct Choice {
    const char *word;
    uint32_t value;
};

constexpr uint8_t BOTH = MODPLAY_LINUX | MODPLAY_DOS;

struct Option {
    const char *name;
    const char *alias;       // another spelling, or null
    uint8_t kind;
    // An OPTIONAL_NUMBER uses the range too. parse_number's overflow check needs high * 10 + 9 to
    // fit in 32 bits, so high may be at most 429496728.
    uint32_t low, high;      // a NUMBER's range
    size_t field;            // offset in ModplayOptions: bool for FLAG, uint32_t for a number, const char * for TEXT
    const char *value;       // the value's name in the usage text, or null
    uint8_t machines;
    const char *help;        // "%R" stands for the range; "\n" continues on the next line
    const Choice *choices = nullptr;  // a CHOICE's words, ended by a null word
};

#define FIELD(name) offsetof(ModplayOptions, name)
// The refusal message lists the words in this order: "8 or 16".
const Choice BitsChoices[] = {{"8", 8}, {"16", 16}, {nullptr, 0}};
const Choice InterpolationChoices[] = {
    {"nearest", MODPLAY_INTERPOLATE_NEAREST}, {"linear", MODPLAY_INTERPOLATE_LINEAR}, {nullptr, 0}};

// One row per option. The help's lines stay within MODPLAY_USAGE_COLUMNS once indented.
const Option Options[] = {
    {"-p", "--protracker", FLAG, 0, 0, FIELD(protracker), nullptr, BOTH,
     "play as ProTracker 2.3 does: 0xE commands, break rows,\nfinetune, F00"},
    {"--info", nullptr, FLAG, 0, 0, FIELD(info), nullptr, BOTH, "print each song's title, samples, length and effects"},
    {"-o", nullptr, TEXT, 0, 0, FIELD(output_path), "OUT.wav", MODPLAY_LINUX,
     "render to a WAV file in the format played (-o -: standard\noutput)"},
    {"-t", nullptr, NUMBER, 1, MODPLAY_SECONDS_MAX, FIELD(seconds), "SECONDS", BOTH,
     "play or render at most this long (%R)"},
    {"-r", nullptr, NUMBER, MODPLAY_RATE_MIN, MODPLAY_FORMAT_RATE_MAX, FIELD(mix_rate), "RATE",
     BOTH, "mixing rate in Hz, %R (default 22222;\nabove 35000 in a format the card plays)"},
    {"--stereo", nullptr, FLAG, 0, 0, FIELD(stereo), nullptr, BOTH,
     "play in stereo, the channels panned as on the Amiga"},
    {"--bits", nullptr, CHOICE, 0, 0, FIELD(bits), "8|16", BOTH,
     "bits a sample (default 8)", BitsChoices},
    {"--separation", nullptr, NUMBER, 0, 100, FIELD(separation), "N", BOTH,
     "stereo separation, %R (default 50; 0 mono, 100 hard\nleft and right)"},
    {"--interpolate", nullptr, CHOICE, 0, 0, FIELD(interpolation), "nearest|linear", BOTH,
     "between a sample's bytes (default nearest)", InterpolationChoices},
    {"--best", nullptr, FLAG, 0, 0, FIELD(best), nullptr, BOTH,
     "the best the card plays (a Sound Blaster 16: 16-bit stereo\nat 44100 Hz, linear)"},
    {"--voices", nullptr, NUMBER, 1, 8, FIELD(voices), "N", BOTH, "voices mixed, %R (default 8)"},
    {"--volume", nullptr, NUMBER, 0, 255, FIELD(music_volume), "N", BOTH,
     "music volume, %R (default: the loudest that does\nnot clip)"},
    {"--loop", nullptr, OPTIONAL_NUMBER, 1, MODPLAY_PASSES_MAX, FIELD(passes), "[N]", BOTH,
     "play N passes of each song (default 1); alone: play on"},
    {"--polling", nullptr, FLAG, 0, 0, FIELD(polling), nullptr, BOTH,
     "render from player_poll in modplay's own loop, not the\ntimer interrupt"},
    {"--stats", nullptr, FLAG, 0, 0, FIELD(stats), nullptr, MODPLAY_LINUX,
     "live: print \"underruns: N\" at the end (audio requests\nthat came too early)"},
};

#undef FIELD

// The text around the options, each line for the machines it names.
struct UsageLine {
    uint8_t machines;
    const char *text;
};

const UsageLine UsageHead[] = {
    {MODPLAY_LINUX, "usage: modplay [options] [--] SONG.mod [SONG.mod ...]"},
    {MODPLAY_LINUX, "  Plays MOD songs (1 to 8 channels, 31 or 15 samples) one after the other on"},
    {MODPLAY_LINUX, "  the modelled Sound Blaster (where BLASTER puts it, A220 I7 D1 by default)."},
    {MODPLAY_LINUX, "  A song named - is read from standard input."},
    {MODPLAY_DOS, "usage: MODPLAY [options] [--] SONG.MOD [SONG.MOD ...]"},
    {MODPLAY_DOS, "  Plays MOD songs (1 to 8 channels, 31 or 15 samples) one after the other"},
    {MODPLAY_DOS, "  through the Sound Blaster that detection finds."},
};

const UsageLine UsageTail[] = {
    {MODPLAY_LINUX, "  -h, --help        this text; -- ends the options"},
    {MODPLAY_DOS, "  -h, --help, /?    this text; -- ends the options"},
    {BOTH, "  Keys: space pause, q or Esc quit, n and p next and previous song, left and"},
    {MODPLAY_LINUX, "  right previous and next order, + and - volume; Ctrl-Z suspends."},
    {MODPLAY_DOS, "  right previous and next order, + and - volume."},
};

// The -h lines in UsageTail are spaced by hand to this column, so they have to change with it.
constexpr int HELP_COLUMN = 20;

// DOS names are typed in either case.
bool same_name(uint8_t machine, const char *typed, const char *name) {
    // On DOS only the typed side is lowered, so names in the table must be lower case. The loop
    // stops at the shorter string, and the last comparison accepts only if both ended: "--BEST"
    // matches "--best", "--bes" does not.
    if (machine != MODPLAY_DOS) return strcmp(typed, name) == 0;
    for (; *typed && *name; ++typed, ++name) {
        const char lower = *typed >= 'A' && *typed <= 'Z' ? (char)(*typed + 32) : *typed;
        if (lower != *name) return false;
    }
    return *typed == *name;
}

// DOS programs take their switches after a slash: /? and /h (either case) ask for help there. On
// Linux such a word is a path.
bool is_dos_help(const char *arg) {
    // The tests run left to right, so a lone "/" fails at its ending zero and arg[2] is not read.
    return arg[0] == '/' && (arg[1] == '?' || arg[1] == 'h' || arg[1] == 'H') && arg[2] == 0;
}

const Option *find_option(uint8_t machine, const char *typed) {
    for (const Option &option : Options) {
        // A row for the other machine is passed over, so --stats on DOS is reported as an unknown
        // option.
        if (!(option.machines & machine)) continue;
        if (same_name(machine, typed, option.name) || (option.alias && same_name(machine, typed, option.alias)))
            return &option;
    }
    return nullptr;
}

bool all_digits(const char *text) {
    // An empty string is no number; without this test parse_number would read it as 0, which
    // --volume would accept.
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Only digits: no sign, no blank, nothing after them.
bool parse_number(const char *text, uint32_t low, uint32_t high, uint32_t *value) {
    if (!all_digits(text)) return false;
    uint32_t parsed = 0;
    for (; *text; ++text) {
        parsed = parsed * 10 + (uint32_t)(*text - '0');
        // Checked after each digit: parsed was at most high before this one, so the multiplication
        // cannot wrap however long the text is. With high 255, "2560" stops at its fourth digit.
        if (parsed > high) return false;  // before it could grow past 32 bits
    }
    if (parsed < low) return false;
    *value = parsed;
    return true;
}

// One of the words, whole: its value.
bool parse_choice(const Choice *choices, const char *text, uint32_t *value) {
    // The test for a null list lets a row without choices simply match nothing.
    for (const Choice *choice = choices; choice && choice->word; ++choice)
        if (!strcmp(text, choice->word)) {
            *value = choice->value;
            return true;
        }
    return false;
}

// The format may use at most two %s; printf ignores arguments it has no place for, so messages
// with one or none can share this.
ModplayParse failed(char *error, size_t size, const char *format, const char *a, const char *b = "") {
    snprintf(error, size, format, a, b);
    return MODPLAY_PARSE_FAILED;
}

// Appends to the text, keeping it ended by a zero.
struct Text {
    char *at;
    size_t size, length;
    void add(const char *piece, size_t count) {
        // The length grows even when a character is dropped, so it ends as the size the whole text
        // needs, as with snprintf. With size 8, adding "usage: modplay" keeps "usage: " and a
        // zero, and length becomes 14.
        for (size_t i = 0; i < count; ++i, ++length)
            if (length + 1 < size) at[length] = piece[i];
        // The zero goes after the last character kept, or in the last byte once the text is cut.
        // With size 0 nothing is written at all.
        if (size) at[length < size ? length : size - 1] = 0;
    }
    void add(const char *piece) { add(piece, strlen(piece)); }
};

void add_lines(Text *text, uint8_t machine, const UsageLine *lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!(lines[i].machines & machine)) continue;
        text->add(lines[i].text);
        text->add("\n");
    }
}

void add_option(Text *text, const Option &option) {
    // Holds the name, alias and value name. The widest row, "  --interpolate nearest|linear",
    // takes 30 characters; a row past 39 would be cut.
    char left[40];
    snprintf(left, sizeof left, "  %s%s%s%s%s", option.name, option.alias ? ", " : "",
             option.alias ? option.alias : "", option.value ? " " : "", option.value ? option.value : "");
    text->add(left);
    size_t column = strlen(left);
    // A name and value too wide for the column put the help on the next line.
    if (column >= HELP_COLUMN - 1) {
        text->add("\n");
        column = 0;
    }
    // At least two blanks separate name and help: "  -p, --protracker" is 18 wide and still fits,
    // while a width of 19 has already gone to a new line.
    for (; column < HELP_COLUMN; ++column) text->add(" ");
    char range[32];
    snprintf(range, sizeof range, "%u to %u", (unsigned)option.low, (unsigned)option.high);
    // The help is copied a character at a time, so "voices mixed, %R" comes out as "voices mixed,
    // 1 to 8", and a line break is followed by the indent of the help column.
    for (const char *c = option.help; *c; ++c) {
        if (c[0] == '%' && c[1] == 'R') {
            text->add(range);
            ++c;
        } else if (*c == '\n') {
            text->add("\n");
            for (int indent = 0; indent < HELP_COLUMN; ++indent) text->add(" ");
        } else {
            text->add(c, 1);
        }
    }
    text->add("\n");
}

}  // namespace

ModplayParse modplay_parse_options(uint8_t machine, int argc, char **argv, ModplayOptions *options,
                                   char *error, size_t error_size) {
    // The song array and its room are the caller's input, so they are saved across the memset that
    // clears everything else.
    const char **songs = options->songs;
    const uint32_t room = options->songs_room;
    memset(options, 0, sizeof *options);
    options->songs = songs;
    options->songs_room = room;
    options->mix_rate = MODPLAY_RATE_DEFAULT;
    options->voices = 8;
    options->music_volume = 255;
    options->passes = 1;
    options->bits = 8;
    options->interpolation = MODPLAY_INTERPOLATE_NEAREST;
    bool options_over = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const Option *option = nullptr;
        if (!options_over && !strcmp(arg, "--")) {
            options_over = true;
            continue;
        }
        // A lone "-" falls through to the songs, where it names standard input, and after "--"
        // even words that begin with a dash are songs.
        if (!options_over && arg[0] == '-' && arg[1] != 0) {
            // Help ends the parse at once, leaving later arguments unread: "-h --bogus" shows
            // help, while "--bogus -h" fails on the first word.
            if (same_name(machine, arg, "-h") || same_name(machine, arg, "--help")) return MODPLAY_PARSE_HELP;
            option = find_option(machine, arg);
            if (!option) return failed(error, error_size, "unknown option '%s'", arg);
        } else if (machine == MODPLAY_DOS && !options_over && is_dos_help(arg)) {
            return MODPLAY_PARSE_HELP;
        }
        if (!option) {
            if (options->song_count >= room)
                return failed(error, error_size, "only one song at a time, got '%s' and '%s'", songs[0], arg);
            // Only the pointer is stored, as it is for -o, so argv's strings must outlive the
            // options.
            songs[options->song_count++] = arg;
            continue;
        }
        char *field = (char *)options + option->field;
        if (option->kind == FLAG) {
            *(bool *)field = true;
            continue;
        }
        if (option->kind == OPTIONAL_NUMBER) {
            // A number right after it is the count ("1.mod" is a song); alone it means on and on.
            *(uint32_t *)field = 0;
            // "--loop 3 a.mod" gives 3 passes; "--loop a.mod" leaves 0 and the next round takes
            // a.mod as a song. "--loop 0" is all digits, so it goes on to the range check and is
            // refused.
            if (i + 1 >= argc || !all_digits(argv[i + 1])) continue;
        } else if (i + 1 >= argc) {
            return failed(error, error_size, "%s needs a value", arg);
        }
        // The next argument is the value whatever it looks like: "-o --info" writes to a file
        // named --info. An option given twice keeps its last value.
        const char *value = argv[++i];
        if (option->kind == TEXT) {
            if (!*value) return failed(error, error_size, "%s needs a file name", arg);
            *(const char **)field = value;
            continue;
        }
        if (option->kind == CHOICE) {
            if (!parse_choice(option->choices, value, (uint32_t *)field)) {
                char words[64] = "";
                // The separator comes from what follows: nothing before the first word, " or "
                // before the last, a comma between others.
                for (const Choice *choice = option->choices; choice->word; ++choice)
                    snprintf(words + strlen(words), sizeof words - strlen(words), "%s%s",
                             choice == option->choices ? "" : choice[1].word ? ", " : " or ", choice->word);
                snprintf(error, error_size, "%s takes %s, not '%s'", option->name, words, value);
                return MODPLAY_PARSE_FAILED;
            }
            // The given flags tell a chosen value from an equal default: "--best --bits 8" is
            // refused although 8 is the default.
            if (option->field == offsetof(ModplayOptions, bits)) options->bits_given = true;
            if (option->field == offsetof(ModplayOptions, interpolation)) options->interpolation_given = true;
            continue;
        }
        if (!parse_number(value, option->low, option->high, (uint32_t *)field)) {
            snprintf(error, error_size, "%s takes a whole number from %u to %u, not '%s'", option->name,
                     (unsigned)option->low, (unsigned)option->high, value);
            return MODPLAY_PARSE_FAILED;
        }
        if (option->field == offsetof(ModplayOptions, music_volume)) options->volume_given = true;
        if (option->field == offsetof(ModplayOptions, separation)) options->separation_given = true;
        if (option->field == offsetof(ModplayOptions, mix_rate)) options->rate_given = true;
    }
    // From here on there is at least one song, so the messages below can name songs[0].
    if (!options->song_count) return failed(error, error_size, "no song given", "");
    if (options->output_path && options->info)
        return failed(error, error_size, "--info writes no WAV: give -o or --info, not both%s", "");
    // --interpolate is not among the conflicts, since --best keeps an interpolation the user
    // chose.
    if (options->best && (options->rate_given || options->stereo || options->bits_given))
        return failed(error, error_size, "--best chooses the rate, bits and channels: give it or -r, --bits and%s",
                      " --stereo, not both");
    if (options->output_path && options->song_count > 1)
        return failed(error, error_size, "only one song at a time with -o, got '%s' and '%s'", songs[0], songs[1]);
    return MODPLAY_PARSE_OK;
}

size_t modplay_usage(uint8_t machine, char *text, size_t size) {
    Text out = {text, size, 0};
    if (size) text[0] = 0;
    add_lines(&out, machine, UsageHead, sizeof UsageHead / sizeof UsageHead[0]);
    for (const Option &option : Options)
        if (option.machines & machine) add_option(&out, option);
    add_lines(&out, machine, UsageTail, sizeof UsageTail / sizeof UsageTail[0]);
    // The full length without the ending zero, even if the text was cut; a result of size or more
    // means the buffer was too small.
    return out.length;
}
