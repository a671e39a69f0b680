// The loaders on inputs that are not plain files on a disk: a pipe that delivers a song in pieces
// while signals interrupt the reads, a FIFO nobody writes to, a folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "player/sound.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

// Two samples of 100000 bytes: far more than a pipe hands over in one read (64 KiB).
ModSong big_song() {
    ModSong song;
    song.add_pattern();
    song.samples[0] = test_sample(100000, 64, 0, 0, 1);
    song.samples[1] = test_sample(100000, 40, 500, 90000, 2);
    song.cell(0, 0, 0) = mod_note(25, 1);
    return song;
}

void expect_same_song(const Song &a, const Song &b) {
    EXPECT_EQ(a.channel_count, b.channel_count);
    EXPECT_EQ(memcmp(a.orders, b.orders, sizeof a.orders), 0);
    EXPECT_EQ(memcmp(a.patterns[0], b.patterns[0], 4 * 64 * sizeof(PatternCell)), 0);
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(b.sample_end[n] - b.sample_start[n], a.sample_end[n] - a.sample_start[n]);
        EXPECT_EQ(memcmp(a.sample_start[n], b.sample_start[n], (size_t)(a.sample_end[n] - a.sample_start[n])), 0);
        EXPECT_EQ(a.sample_loop[n] - a.sample_start[n], b.sample_loop[n] - b.sample_start[n]);
    }
}

void on_alarm(int) {}

TEST(LoaderInput, ASongThroughAPipeInPiecesWithReadsCutBySignalsLoadsAsFromDisk) {
    const std::vector<uint8_t> bytes = mod_file_bytes(big_song());
    const SongPtr from_disk = load_mod_song(big_song());
    ASSERT_TRUE(from_disk);

    // A timer signal without SA_RESTART every millisecond: a read waiting on the pipe ends with
    // EINTR, as it can in any program that uses timers.
    struct sigaction action = {}, saved = {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    const struct itimerval every_ms = {{0, 1000}, {0, 1000}}, off = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer gives odd-sized pieces with pauses, so reads come back short and also wait.
    std::thread writer([&] {
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the loader's thread takes the signals
        size_t sent = 0, piece = 0;
        while (sent < bytes.size()) {
            const size_t n = std::min<size_t>(bytes.size() - sent, 7000 + 3331 * (piece++ % 5));
            const ssize_t put = write(ends[1], bytes.data() + sent, n);
            if (put <= 0) break;
            sent += (size_t)put;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        close(ends[1]);
    });
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    const SongPtr from_pipe(song_load(("/dev/fd/" + std::to_string(ends[0])).c_str()));
    setitimer(ITIMER_REAL, &off, nullptr);
    // A loader that gave up early leaves the writer with nobody to read: it then fails, not hangs.
    void (*saved_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    close(ends[0]);
    writer.join();
    signal(SIGPIPE, saved_pipe);
    sigaction(SIGALRM, &saved, nullptr);
    ASSERT_TRUE(from_pipe);
    expect_same_song(*from_disk, *from_pipe);
}

TEST(LoaderInput, AFifoNobodyWritesToAndAFolderAreRefusedAtOnce) {
    const TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const char *folder = temp.path().c_str();
    const std::string fifo = temp.file("song.mod");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Should an open wait for a writer, writers come after 10 s and the wait shows as a failure.
    std::atomic<bool> done{false}, rescued{false};
    std::thread rescue([&] {
        for (int waited = 0; !done; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waited < 1000) continue;
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) rescued = true, close(fd);
        }
    });
    EXPECT_EQ(song_load(fifo.c_str()), nullptr);
    EXPECT_EQ(sound_load(fifo.c_str()), nullptr);
    done = true;
    rescue.join();
    EXPECT_FALSE(rescued) << "an open waited for a writer";
    EXPECT_EQ(song_load(folder), nullptr);
    EXPECT_EQ(sound_load(folder), nullptr);
}

}  // namespace
