// The loudness search timed in a 32-bit (i386) build, where the search takes its scalar byte
// scans as the DOS target does (no AVX2 or AVX-512 kernels in 32-bit code). Google Benchmark
// has no 32-bit build on this system: TSC cycles, the best of some repetitions. Built and run by
// bench/loudness32/run, on the songs named on the command line.
#include <stdint.h>
#include <stdio.h>
#include <x86intrin.h>

#include "mixer/loudness.h"
#include "player/replay_mode.h"
#include "player/song.h"
#include "player/song_info.h"

int main(int argc, char **argv) {
    const uint16_t rate = 22050;
    int status = 0;
    for (int n = 1; n < argc; ++n) {
        SongInfo info;
        Song *song = song_load_with_info(argv[n], SONG_FORMATS_EXTENDED, &info);
        if (!song) {
            printf("%s: not loaded\n", argv[n]);
            status = 1;
            continue;
        }
        uint64_t best = ~(uint64_t)0, mixed = 0;
        int32_t volume = -1;
        for (int i = 0; i < 10; ++i) {
            const uint64_t t0 = __rdtsc();
            volume = song_loudest_volume(song, REPLAY_MODE_DEFAULT, &info, 8, rate, 1800u * rate, &mixed);
            const uint64_t t = __rdtsc() - t0;
            if (t < best) best = t;
        }
        printf("%-60s volume %3d, mixed again %8llu, %8.2f Mcycles\n", argv[n], (int)volume,
               (unsigned long long)mixed, (double)best / 1e6);
        song_free(song);
    }
    return status;
}
