// "Dusk Run", the demo's tune: A minor, 4 channels, about a minute before it loops.
//
//   order 0  intro        Am  F   C   G    pads swell in, tremolo, bass and kick enter (tempo 120)
//   order 1  verse        Am  F   C   G    full groove at tempo 125, pulse arpeggio chords
//   order 2  verse again  Am  F   C   G    the tune answers itself, syncopated chords
//   order 3  chorus       F   G   Em  Am   pad arpeggios, the tune up high
//   order 4  turnaround   F   G            two bars, then a pattern break
//   order 5  bridge       Dm  Em  F   G    half time, tremolo pad, gliding bass, a dive at the end
//   order 6  build        Am  F   G   Gsus riff, riser, snare roll
//   order 7  last chorus  F   G   Em  Am   then a position jump back to the verse
//
// Channels: 0 drums, 1 bass, 2 chords (pulse or pad), 3 melody (lead, or a second pad in the intro).
// A row is a sixteenth note: 16 rows a bar, 4 bars a pattern.
#include <initializer_list>

#include "tools/make_assets/assets.h"

namespace {

enum Channel { DRUMS = 0, BASS_LINE = 1, CHORDS = 2, MELODY = 3 };

// Effect commands, by name.
enum Command {
    ARPEGGIO = 0x0,
    PORTA_UP = 0x1,
    PORTA_DOWN = 0x2,
    TONE_PORTA = 0x3,
    VIBRATO = 0x4,
    PORTA_VOLUME_SLIDE = 0x5,
    VIBRATO_VOLUME_SLIDE = 0x6,
    TREMOLO = 0x7,
    SAMPLE_OFFSET = 0x9,
    VOLUME_SLIDE = 0xA,
    POSITION_JUMP = 0xB,
    SET_VOLUME = 0xC,
    PATTERN_BREAK = 0xD,
    SPEED_TEMPO = 0xF,
};

constexpr int MINOR = 0x37;  // arpeggio: root, minor third, fifth
constexpr int MAJOR = 0x47;
constexpr int SUS4 = 0x57;
constexpr int KICK_NOTE = 37;   // 8363 Hz: the kick as recorded
constexpr int DRUM_NOTE = 49;   // 16726 Hz: snare and hats as recorded

// "C4", "F#5": the note index that sounds this pitch on a 32-byte-cycle instrument (C4 = 37).
int pitch(const char *name) {
    static const int Semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int semitone = Semitones[name[0] - 'A'];
    int i = 1;
    if (name[i] == '#') {
        ++semitone;
        ++i;
    }
    return 37 + (name[i] - '4') * 12 + semitone;
}

// The bass's cycle is twice as long, so it sounds an octave below the note index's name.
int bass_pitch(const char *name) { return pitch(name) + 12; }

struct Pattern {
    ModSong *song;
    int number;
};

ModCell &at(Pattern p, int row, int channel) { return p.song->cell(p.number, row, channel); }

void note(Pattern p, int row, int channel, int index, int instrument, int command = 0, int param = 0) {
    at(p, row, channel) = mod_note(index, instrument, command, param);
}

// Sets a cell's effect, keeping its note and instrument.
void effect(Pattern p, int row, int channel, int command, int param) {
    ModCell &cell = at(p, row, channel);
    cell.command = (uint8_t)command;
    cell.param = (uint8_t)param;
}

// One bar of drums on a 16-step grid: k kick, s snare, g ghost snare (the attack skipped with a
// sample offset), h soft closed hat, H closed hat, o open hat, . nothing.
void drums(Pattern p, int bar, const char *grid) {
    for (int step = 0; step < 16 && grid[step]; ++step) {
        const int row = bar * 16 + step;
        switch (grid[step]) {
        case 'k': note(p, row, DRUMS, KICK_NOTE, KICK); break;
        case 's': note(p, row, DRUMS, DRUM_NOTE, SNARE); break;
        case 'g': note(p, row, DRUMS, DRUM_NOTE, SNARE, SAMPLE_OFFSET, 0x04); break;
        case 'h': note(p, row, DRUMS, DRUM_NOTE, HIHAT, SET_VOLUME, 0x14); break;
        case 'H': note(p, row, DRUMS, DRUM_NOTE, HIHAT); break;
        case 'o': note(p, row, DRUMS, DRUM_NOTE, OPEN_HAT); break;
        default: break;
        }
    }
}

// A snare on every row from first to last, its volume rising from low to high.
void snare_roll(Pattern p, int first, int last, int low, int high) {
    for (int row = first; row <= last; ++row) {
        const int volume = low + (high - low) * (row - first) / (last > first ? last - first : 1);
        note(p, row, DRUMS, DRUM_NOTE, SNARE, SET_VOLUME, volume);
    }
}

// One bar of bass on a 16-step grid over a root: R root, O octave, F fifth, f fourth below,
// - silence, . let ring.
void bass(Pattern p, int bar, const char *root, const char *grid) {
    const int r = bass_pitch(root);
    for (int step = 0; step < 16 && grid[step]; ++step) {
        const int row = bar * 16 + step;
        switch (grid[step]) {
        case 'R': note(p, row, BASS_LINE, r, BASS); break;
        case 'O': note(p, row, BASS_LINE, r + 12, BASS); break;
        case 'F': note(p, row, BASS_LINE, r + 7, BASS); break;
        case 'f': note(p, row, BASS_LINE, r - 5, BASS); break;
        case '-': effect(p, row, BASS_LINE, SET_VOLUME, 0); break;
        default: break;
        }
    }
}

// One bar of an arpeggio chord: the root struck where strikes has an x (with the instrument at
// the first), and the chord's three notes cycled on every tick of every row.
void chord(Pattern p, int bar, const char *root, int shape, int instrument,
           const char *strikes = "x.......x.......") {
    const int r = pitch(root);
    bool first = true;
    for (int step = 0; step < 16; ++step) {
        const int row = bar * 16 + step;
        if (strikes[step] == 'x') {
            note(p, row, CHORDS, r, first ? instrument : 0, ARPEGGIO, shape);
            first = false;
        } else {
            effect(p, row, CHORDS, ARPEGGIO, shape);
        }
    }
}

// How a melody note is played.
enum Style {
    PLAIN = 0,
    SING = 1,   // vibrato from its third row on
    GLIDE = 2,  // reached by tone portamento from the note before, without a new attack
    FADE = 4,   // its last two rows fade out under vibrato
    SWELL = 8,  // starts soft and swells
};

struct Tone {
    int row;
    const char *name;
    int rows;
    int style;
};

void melody(Pattern p, int channel, int instrument, std::initializer_list<Tone> tones) {
    for (const Tone &t : tones) {
        const int index = pitch(t.name);
        int next = t.row + 1;
        if (t.style & GLIDE) {
            note(p, t.row, channel, index, 0, TONE_PORTA, 0x0C);
            for (; next < t.row + t.rows && next < t.row + 3; ++next) effect(p, next, channel, TONE_PORTA, 0);
        } else if (t.style & SWELL) {
            note(p, t.row, channel, index, instrument, SET_VOLUME, 0x10);
            for (; next < t.row + t.rows && next < t.row + 4; ++next) effect(p, next, channel, VOLUME_SLIDE, 0x20);
        } else {
            note(p, t.row, channel, index, instrument);
        }
        if (t.style & SING) {
            bool first = true;
            for (int row = next > t.row + 2 ? next : t.row + 2; row < t.row + t.rows; ++row) {
                effect(p, row, channel, VIBRATO, first ? 0x63 : 0);
                first = false;
            }
        }
        if (t.style & FADE)
            for (int row = t.row + t.rows - 2; row < t.row + t.rows; ++row)
                effect(p, row, channel, VIBRATO_VOLUME_SLIDE, 0x03);
    }
}

void rest(Pattern p, int row, int channel) { effect(p, row, channel, SET_VOLUME, 0); }

// ---- The patterns ---------------------------------------------------------------------------

const char *const GROOVE = "k.h.s.h.k.khs.h.";
const char *const GROOVE_GHOST = "k.h.s.hgk.khs.hH";
const char *const GROOVE_OPEN = "k.o.s.h.k.kos.h.";
const char *const GROOVE_FILL = "k.h.s.h.k.s.s.ss";
const char *const BASS_EIGHTHS = "R.R.O.R.R.O.F.O.";
const char *const BASS_WALK = "R.R.O.R.R.OfF.O.";

void intro(Pattern p) {
    // Two pads fade in: chord roots on the chord channel, a tremolo third above on the melody's.
    const char *roots[4] = {"A3", "F3", "C4", "G3"};
    const char *thirds[4] = {"E4", "C4", "E4", "D4"};
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * 16;
        note(p, row, CHORDS, pitch(roots[bar]), PAD, SET_VOLUME, 0x08);
        for (int r = 1; r <= 6; ++r) effect(p, row + r, CHORDS, VOLUME_SLIDE, 0x10);
        note(p, row, MELODY, pitch(thirds[bar]), PAD, TREMOLO, 0x43);
        for (int r = 1; r < 16; ++r) effect(p, row + r, MELODY, TREMOLO, 0);
    }
    drums(p, 0, "H...h...h...h...");
    drums(p, 1, "h...h...h...h.h.");
    drums(p, 2, "k...h...k...h...");
    drums(p, 3, "k...h...k.k.....");
    snare_roll(p, 60, 63, 0x18, 0x38);
    bass(p, 2, "C2", "R...............");
    bass(p, 3, "G1", "R.R.R.R.O.O.F.F.");
    effect(p, 0, DRUMS, SPEED_TEMPO, 6);
    effect(p, 0, BASS_LINE, SPEED_TEMPO, 120);  // a little slower than the song proper
}

void verse_rhythm(Pattern p, const char *syncopation) {
    const char *roots[4] = {"A1", "F1", "C2", "G1"};
    const char *chords[4] = {"A3", "F3", "C4", "G3"};
    const int shapes[4] = {MINOR, MAJOR, MAJOR, MAJOR};
    for (int bar = 0; bar < 4; ++bar) {
        bass(p, bar, roots[bar], bar == 3 ? BASS_WALK : BASS_EIGHTHS);
        chord(p, bar, chords[bar], shapes[bar], CHIP, syncopation);
    }
    effect(p, 0, DRUMS, SPEED_TEMPO, 6);
    effect(p, 0, BASS_LINE, SPEED_TEMPO, 125);  // the loop comes back here: tempo and speed again
}

void verse(Pattern p) {
    verse_rhythm(p, "x.......x.......");
    drums(p, 0, GROOVE);
    drums(p, 1, GROOVE_GHOST);
    drums(p, 2, GROOVE);
    drums(p, 3, GROOVE_FILL);
    melody(p, MELODY, LEAD, {
        {0, "E5", 6, SING}, {6, "D5", 2, PLAIN}, {8, "C5", 4, PLAIN}, {12, "D5", 2, PLAIN}, {14, "E5", 2, PLAIN},
        {16, "F5", 6, SING}, {22, "E5", 2, PLAIN}, {24, "C5", 8, SING | FADE},
        {32, "G4", 4, PLAIN}, {36, "C5", 4, PLAIN}, {40, "E5", 4, PLAIN}, {44, "G5", 4, SING},
        {48, "F5", 4, PLAIN}, {52, "D5", 8, GLIDE | SING}, {60, "B4", 4, PLAIN},
    });
}

void verse_answer(Pattern p) {
    verse_rhythm(p, "x..x..x.x..x..x.");
    drums(p, 0, GROOVE);
    drums(p, 1, GROOVE_GHOST);
    drums(p, 2, GROOVE);
    drums(p, 3, GROOVE_FILL);
    snare_roll(p, 60, 63, 0x20, 0x40);
    melody(p, MELODY, LEAD, {
        {0, "E5", 6, SING}, {6, "D5", 2, PLAIN}, {8, "C5", 4, PLAIN}, {12, "B4", 2, PLAIN}, {14, "C5", 2, PLAIN},
        {16, "A4", 8, SING}, {24, "C5", 4, PLAIN}, {28, "F5", 4, PLAIN},
        {32, "E5", 6, SING}, {38, "D5", 2, PLAIN}, {40, "C5", 4, PLAIN}, {44, "D5", 4, PLAIN},
        {48, "D5", 12, SING | FADE}, {60, "E5", 2, PLAIN}, {62, "G5", 2, PLAIN},
    });
}

void chorus_rhythm(Pattern p, int bars, bool open_hats) {
    const char *roots[4] = {"F1", "G1", "E2", "A1"};
    const char *chords[4] = {"F3", "G3", "E3", "A3"};
    const int shapes[4] = {MAJOR, MAJOR, MINOR, MINOR};
    for (int bar = 0; bar < bars; ++bar) {
        bass(p, bar, roots[bar], BASS_EIGHTHS);
        chord(p, bar, chords[bar], shapes[bar], PAD, "x.....x.....x...");
        drums(p, bar, bar == bars - 1 ? GROOVE_FILL : open_hats ? GROOVE_OPEN : GROOVE);
    }
}

void chorus(Pattern p) {
    chorus_rhythm(p, 4, true);
    melody(p, MELODY, LEAD, {
        {0, "A5", 6, SING}, {6, "G5", 2, PLAIN}, {8, "F5", 4, PLAIN}, {12, "E5", 2, PLAIN}, {14, "F5", 2, PLAIN},
        {16, "G5", 6, SING}, {22, "F5", 2, PLAIN}, {24, "E5", 4, PLAIN}, {28, "D5", 4, PLAIN},
        {32, "E5", 4, PLAIN}, {36, "G5", 4, PLAIN}, {40, "B5", 8, SING},
        {48, "A5", 12, GLIDE | SING | FADE},
    });
    rest(p, 60, MELODY);
}

void turnaround(Pattern p) {
    chorus_rhythm(p, 2, true);
    snare_roll(p, 24, 31, 0x18, 0x40);
    melody(p, MELODY, LEAD, {
        {0, "C6", 4, PLAIN}, {4, "A5", 4, PLAIN}, {8, "F5", 4, PLAIN}, {12, "A5", 4, PLAIN},
        {16, "B5", 8, SING}, {24, "G5", 4, GLIDE},
    });
    // The glide goes on while the note dies away.
    for (int row = 28; row < 32; ++row) effect(p, row, MELODY, PORTA_VOLUME_SLIDE, 0x04);
    effect(p, 31, BASS_LINE, PATTERN_BREAK, 0);  // two bars are enough: on to the bridge
}

void bridge(Pattern p) {
    drums(p, 0, "k.......s.......");
    drums(p, 1, "k.......s.....h.");
    drums(p, 2, "k.......s...k...");
    drums(p, 3, "k.......s.h.s.hh");
    // Whole notes gliding from one root into the next.
    const char *roots[4] = {"D2", "E2", "F2", "G2"};
    for (int bar = 0; bar < 3; ++bar) {
        const int row = bar * 16;
        if (bar == 0) note(p, row, BASS_LINE, bass_pitch(roots[bar]), BASS);
        note(p, row + 12, BASS_LINE, bass_pitch(roots[bar + 1]), 0, TONE_PORTA, 0x10);
        for (int r = 13; r < 16; ++r) effect(p, row + r, BASS_LINE, TONE_PORTA, 0);
    }
    note(p, 48, BASS_LINE, bass_pitch("G1"), BASS);
    for (int row = 56; row < 64; ++row) effect(p, row, BASS_LINE, PORTA_DOWN, 0x06);  // the dive
    // A trembling pad on each chord's third.
    const char *thirds[4] = {"F4", "G4", "A4", "B4"};
    for (int bar = 0; bar < 4; ++bar) {
        note(p, bar * 16, CHORDS, pitch(thirds[bar]), PAD, TREMOLO, 0x54);
        for (int r = 1; r < 16; ++r) effect(p, bar * 16 + r, CHORDS, TREMOLO, 0);
    }
    melody(p, MELODY, LEAD, {
        {0, "F5", 8, SWELL | SING}, {8, "E5", 4, PLAIN}, {12, "D5", 4, PLAIN},
        {16, "E5", 8, SING}, {24, "G5", 4, GLIDE}, {28, "E5", 4, PLAIN},
        {32, "A5", 8, SING}, {40, "G5", 4, PLAIN}, {44, "F5", 4, PLAIN},
        {48, "G5", 16, SING},
    });
    for (int row = 56; row < 64; ++row) effect(p, row, MELODY, VIBRATO_VOLUME_SLIDE, 0x01);
}

void build(Pattern p) {
    drums(p, 0, "k.h.k.h.k.h.k.hg");
    drums(p, 1, "k.h.k.h.k.h.k.hg");
    drums(p, 2, "k.s.k.s.k.s.k.s.");
    snare_roll(p, 48, 63, 0x10, 0x40);
    bass(p, 0, "A1", "R.R.R.R.R.R.R.R.");
    bass(p, 1, "F1", "R.R.R.R.R.R.R.R.");
    bass(p, 2, "G1", "R.R.R.R.R.R.R.R.");
    bass(p, 3, "G1", "RRRRRRRRRRRRRRRR");
    chord(p, 0, "A3", MINOR, CHIP, "x.x.x.x.x.x.x.x.");
    chord(p, 1, "F3", MAJOR, CHIP, "x.x.x.x.x.x.x.x.");
    chord(p, 2, "G3", MAJOR, CHIP, "x.x.x.x.x.x.x.x.");
    chord(p, 3, "G3", SUS4, CHIP, "x.x.x.x.x.x.x.x.");
    for (int row = 56; row < 64; ++row) effect(p, row, CHORDS, ARPEGGIO, MAJOR);  // sus4 resolves
    melody(p, MELODY, LEAD, {
        {0, "A4", 2, PLAIN}, {2, "C5", 2, PLAIN}, {4, "E5", 2, PLAIN}, {6, "A5", 2, PLAIN},
        {8, "A4", 2, PLAIN}, {10, "C5", 2, PLAIN}, {12, "E5", 2, PLAIN}, {14, "A5", 2, PLAIN},
        {16, "F4", 2, PLAIN}, {18, "A4", 2, PLAIN}, {20, "C5", 2, PLAIN}, {22, "F5", 2, PLAIN},
        {24, "F4", 2, PLAIN}, {26, "A4", 2, PLAIN}, {28, "C5", 2, PLAIN}, {30, "F5", 2, PLAIN},
        {32, "G5", 16, SING}, {48, "D5", 16, PLAIN},
    });
    // The riser: the last note climbs more than an octave, faster in its second half.
    for (int row = 49; row < 64; ++row) effect(p, row, MELODY, PORTA_UP, row < 56 ? 1 : 2);
}

void last_chorus(Pattern p) {
    chorus_rhythm(p, 4, true);
    melody(p, MELODY, LEAD, {
        {0, "A5", 6, SING}, {6, "G5", 2, PLAIN}, {8, "F5", 4, PLAIN}, {12, "A5", 2, PLAIN}, {14, "C6", 2, PLAIN},
        {16, "B5", 6, SING}, {22, "A5", 2, PLAIN}, {24, "G5", 4, PLAIN}, {28, "B5", 4, PLAIN},
        {32, "B5", 4, PLAIN}, {36, "G5", 4, PLAIN}, {40, "E5", 8, SING},
        {48, "A5", 16, SWELL | SING | FADE},
    });
    effect(p, 63, BASS_LINE, POSITION_JUMP, 1);  // round again from the verse
}

}  // namespace

ModSong assets_song(void) {
    ModSong song;
    song.title = "Dusk Run";
    song.tag = "M.K.";
    song.channels = 4;
    assets_add_instruments(&song);
    void (*const parts[])(Pattern) = {intro, verse, verse_answer, chorus, turnaround, bridge, build, last_chorus};
    int order = 0;
    for (auto part : parts) {
        const int number = song.add_pattern();
        part(Pattern{&song, number});
        song.orders[order++] = (uint8_t)number;
    }
    song.song_length = (uint8_t)order;
    return song;
}
