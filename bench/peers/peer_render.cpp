// peer_render: renders a song with one of two general-purpose module players, libxmp or
// libopenmpt, into memory (no file written), for bench/compare-peers to set beside modplay.
//
//   peer_render xmp|openmpt SONG SECONDS [RATE [mono8|stereo16]]
//
// Both are set as close to modplay's output as they allow: mono, RATE Hz (22222 by default),
// nearest-neighbour resampling, the song played on past its end, SECONDS of audio. libxmp mixes
// to unsigned 8-bit as modplay does; libopenmpt has no 8-bit output and mixes to 16-bit.
// stereo16 is modplay's 16-bit stereo format instead: signed 16-bit stereo, linear interpolation,
// modplay's default stereo separation, 50 (libxmp's mix 50; libopenmpt counts to 200 %, so 100 %).
// Prints one line: "cpu_ms=N samples=N", the process's CPU time from reading the file to the
// last sample (the program's own start and the libraries' loading are left out, to the peers'
// advantage).
#include <libopenmpt/libopenmpt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xmp.h>

#include <vector>

namespace {

constexpr size_t CHUNK = 4096;  // frames per call into the peer
constexpr int SEPARATION = 50;

double cpu_ms() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

bool read_file(const char *path, std::vector<char> *bytes) {
    FILE *file = fopen(path, "rb");
    if (!file) return false;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    const bool ok = !ferror(file);
    fclose(file);
    return ok && !bytes->empty();
}

// Returns the samples rendered, or -1 when the peer refuses the song.
long render_xmp(const std::vector<char> &song, int rate, size_t samples, bool stereo16) {
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, song.data(), (long)song.size()) != 0) {
        xmp_free_context(context);
        return -1;
    }
    if (xmp_start_player(context, rate, stereo16 ? 0 : XMP_FORMAT_8BIT | XMP_FORMAT_UNSIGNED | XMP_FORMAT_MONO) != 0) {
        xmp_release_module(context);
        xmp_free_context(context);
        return -1;
    }
    xmp_set_player(context, XMP_PLAYER_INTERP, stereo16 ? XMP_INTERP_LINEAR : XMP_INTERP_NEAREST);
    if (stereo16) xmp_set_player(context, XMP_PLAYER_MIX, SEPARATION);
    const size_t frame_bytes = stereo16 ? 4 : 1;
    std::vector<uint8_t> buffer(CHUNK * frame_bytes);
    size_t done = 0;
    while (done < samples) {
        const size_t count = samples - done < CHUNK ? samples - done : CHUNK;
        // A loop count of 0 plays on past the song's end, as modplay's --loop does.
        if (xmp_play_buffer(context, buffer.data(), (int)(count * frame_bytes), 0) != 0) break;
        done += count;
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return (long)done;
}

long render_openmpt(const std::vector<char> &song, int rate, size_t samples, bool stereo16) {
    openmpt_module *module = openmpt_module_create_from_memory2(song.data(), song.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) return -1;
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, stereo16 ? 2 : 1);
    if (stereo16) openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 2 * SEPARATION);
    openmpt_module_set_repeat_count(module, -1);
    std::vector<int16_t> buffer(CHUNK * 2);
    size_t done = 0;
    while (done < samples) {
        const size_t count = samples - done < CHUNK ? samples - done : CHUNK;
        const size_t got = stereo16 ? openmpt_module_read_interleaved_stereo(module, rate, count, buffer.data())
                                    : openmpt_module_read_mono(module, rate, count, buffer.data());
        if (got == 0) break;
        done += got;
    }
    openmpt_module_destroy(module);
    return (long)done;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 6 || (strcmp(argv[1], "xmp") && strcmp(argv[1], "openmpt")) ||
        (argc == 6 && strcmp(argv[5], "mono8") && strcmp(argv[5], "stereo16"))) {
        fputs("usage: peer_render xmp|openmpt SONG SECONDS [RATE [mono8|stereo16]]\n", stderr);
        return 2;
    }
    const int seconds = atoi(argv[3]);
    const int rate = argc >= 5 ? atoi(argv[4]) : 22222;
    const bool stereo16 = argc == 6 && !strcmp(argv[5], "stereo16");
    if (seconds <= 0 || rate < 8000 || rate > 48000) {
        fputs("peer_render: SECONDS must be positive and RATE within 8000 .. 48000\n", stderr);
        return 2;
    }
    const double start = cpu_ms();
    std::vector<char> song;
    if (!read_file(argv[2], &song)) {
        fprintf(stderr, "peer_render: %s: cannot read the file\n", argv[2]);
        return 1;
    }
    const size_t samples = (size_t)seconds * (size_t)rate;
    const long rendered = !strcmp(argv[1], "xmp") ? render_xmp(song, rate, samples, stereo16)
                                                  : render_openmpt(song, rate, samples, stereo16);
    const double spent = cpu_ms() - start;
    if (rendered < 0) {
        fprintf(stderr, "peer_render: %s: %s cannot play it\n", argv[2], argv[1]);
        return 1;
    }
    printf("cpu_ms=%.3f samples=%ld\n", spent, rendered);
    return 0;
}
