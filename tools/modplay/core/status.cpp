/*
 * Turns a ModplayStatus snapshot into one line of text and keeps no state between calls. The
 * clock, place and processor fields are formatted first, then joined into three forms from longest
 * to shortest. The first form that fits the screen is copied out, cut to the caller's buffer, and
 * followed by the title if enough columns are left.
 */
#include "tools/modplay/core/status.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t FORM_BYTES = 256;  // the longest form with every field at its widest

}  // namespace

void modplay_clock_text(uint64_t samples, uint32_t rate, char *text, size_t size) {
    // A rate of 0 gives 0:00 instead of a division by zero. Part seconds are dropped and minutes
    // do not roll into hours: 3725 seconds read 62:05.
    const uint32_t seconds = rate ? (uint32_t)(samples / rate) : 0;
    snprintf(text, size, "%u:%02u", (unsigned)(seconds / 60), (unsigned)(seconds % 60));
}

void modplay_clean_text(const char *text, char *clean, size_t size) {
    if (!size) return;
    size_t at = 0;
    for (; text[at] && at + 1 < size; ++at) {
        // Unsigned, because a signed char from 0x80 up would be negative and be taken for a
        // control character.
        const unsigned char c = (unsigned char)text[at];
        clean[at] = c < 0x20 || c == 0x7F ? '?' : (char)c;
    }
    clean[at] = 0;
}

size_t modplay_status_format(const ModplayStatus *s, int width, char *line, size_t size) {
    char now[16], total[24] = "", length_text[24] = "", order[12], pattern[12], row[12], cpu[20] = "", cpu_short[20] = "";
    modplay_clock_text(s->song_samples, s->rate, now, sizeof now);
    if (s->length_samples) {
        char length[16];
        modplay_clock_text(s->length_samples, s->rate, length, sizeof length);
        snprintf(total, sizeof total, " / %s", length);
        snprintf(length_text, sizeof length_text, "/%s", length);
    }
    // Before the first row is heard there is no place to show, only the song's size.
    if (s->started) {
        snprintf(order, sizeof order, "%3u", (unsigned)s->order);
        snprintf(pattern, sizeof pattern, "%3u", (unsigned)s->pattern);
        snprintf(row, sizeof row, "%2u", (unsigned)s->row);
    } else {
        // The dashes are padded to the widths used above, so the columns stay put when the first
        // row is heard.
        snprintf(order, sizeof order, "  -");
        snprintf(pattern, sizeof pattern, "  -");
        snprintf(row, sizeof row, " -");
    }
    // A negative share leaves both texts empty, so the forms need no case of their own; 123 tenths
    // read 12.3%.
    if (s->cpu_tenths >= 0) {
        snprintf(cpu, sizeof cpu, "  cpu %2u.%u%%", (unsigned)(s->cpu_tenths / 10), (unsigned)(s->cpu_tenths % 10));
        snprintf(cpu_short, sizeof cpu_short, " cpu %u.%u%%", (unsigned)(s->cpu_tenths / 10),
                 (unsigned)(s->cpu_tenths % 10));
    }
    // A song of length 0 plays its first order alone, as the sequencer counts it.
    const unsigned orders = s->song_length ? (unsigned)s->song_length : 1u;
    char meter[16] = "";
    if (s->meter) snprintf(meter, sizeof meter, "  [%s]", s->meter);
    const char *paused = s->paused ? "  paused" : "";
    char forms[3][FORM_BYTES];
    snprintf(forms[0], FORM_BYTES, "order %s/%-3u pattern %s  row %s  speed %2u  tempo %3u  %s%s  volume %3u%s%s%s",
             order, orders, pattern, row, (unsigned)s->speed, (unsigned)s->tempo, now, total,
             (unsigned)s->volume, meter, cpu, paused);
    // The meter text starts with two blanks; meter + 1 skips one of them to save a column.
    snprintf(forms[1], FORM_BYTES, "%s/%-3u pat %s row %s  %s%s  vol %3u%s%s%s", order, orders,
             pattern, row, now, total, (unsigned)s->volume, s->meter ? meter + 1 : "", cpu_short, paused);
    const char *short_order = order;
    while (*short_order == ' ') ++short_order;
    snprintf(forms[2], FORM_BYTES, "%s/%u %s%s%s", short_order, orders, now,
             length_text, s->paused ? " paused" : "");
    // An unknown width (0) puts no limit on the line.
    const size_t room = width > 1 ? (size_t)(width - 1) : width == 0 ? FORM_BYTES : 0;
    // The shortest form is the fallback even when it is too long; it is then cut to the room.
    const char *chosen = forms[2];
    for (const char *form : forms) {
        if (strlen(form) <= room) {
            chosen = form;
            break;
        }
    }
    size_t length = strlen(chosen);
    if (length > room) length = room;
    if (length >= size) length = size ? size - 1 : 0;
    if (!size) return 0;
    memcpy(line, chosen, length);
    line[length] = 0;
    // The title where there is room for it and a little of its text.
    if (s->title && s->title[0] && width > 0 && length + 2 + 4 <= room) {
        // What is left after two separating blanks: with 80 columns and a form of 60 characters,
        // 79 - 60 - 2 = 17 for the title.
        size_t title_room = room - length - 2;
        if (length + 2 + title_room >= size) title_room = size - length - 3;
        line[length++] = ' ';
        line[length++] = ' ';
        size_t t = 0;
        for (; s->title[t] && t < title_room; ++t) {
            const unsigned char c = (unsigned char)s->title[t];
            line[length++] = c < 0x20 || c == 0x7F ? '?' : (char)c;
        }
        line[length] = 0;
    }
    return length;
}
