// modplay's files and settings as a hostile or careless user meets them: outputs that are devices,
// links, folders, read-only, the song itself or shared by two renders at once; songs that are
// FIFOs, folders, devices or come through a pipe; BLASTER and the audio lead set wrongly.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
const std::string MUSIC = std::string(MODPLAYER_BINARY_DIR) + "/music.mod";

ProgramRun modplay(const std::string &arguments, const std::string &environment = "") {
    return run_shell("env " + environment + " " + MODPLAY + " " + arguments + " </dev/null");
}

bool one_line(const std::string &text) {
    return !text.empty() && std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n';
}

// A folder of its own for each test, so what a run leaves behind can be listed.
class ModplayFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        dir_ = folder_.path();
        song_ = dir_ + "/song.mod";
        ASSERT_TRUE(write_file(song_, read_bytes(MUSIC)));
        ASSERT_EQ(modplay("-o " + dir_ + "/reference.wav -t 3 " + song_).status, 0);
        reference_ = read_bytes(dir_ + "/reference.wav");
        ASSERT_GT(reference_.size(), 44u + 3 * 22000);
        remove((dir_ + "/reference.wav").c_str());
    }

    std::set<std::string> listing() const {
        std::set<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (const dirent *e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
        if (d) closedir(d);
        return names;
    }

    TempFolder folder_;
    std::string dir_, song_;
    std::vector<uint8_t> reference_;  // modplay -o -t 3 of the song into a fresh file
};

TEST_F(ModplayFiles, BadTargetsAreRefusedBeforeRenderingWithTheReasonAndLeaveEverythingAsItWas) {
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir_ + "/kept.wav", {1, 2, 3}));
    ASSERT_EQ(chmod((dir_ + "/kept.wav").c_str(), 0444), 0);
    const struct {
        const char *what;
        std::string target;
        std::string message;
    } cases[] = {
        {"a folder", dir_ + "/folder", ": is a folder; give a file name for the WAV\n"},
        {"a missing folder", dir_ + "/nowhere/out.wav", ": cannot create the file: No such file or directory\n"},
        {"the song itself", song_, ": is the song itself; give another name for the WAV\n"},
        {"a read-only file", dir_ + "/kept.wav", ": is read-only; it is not replaced\n"},
        {"a full device", "/dev/full", ": could not write: No space left on device\n"},
        {"a FIFO nobody reads", dir_ + "/fifo", ": is a FIFO (named pipe) that nobody reads\n"},
    };
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    const std::set<std::string> before = listing();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = modplay("-o " + c.target + " -t 3 " + song_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "modplay: " + c.target + c.message);
        EXPECT_TRUE(one_line(run.err)) << run.err;
        EXPECT_EQ(listing(), before);
    }
    EXPECT_EQ(read_bytes(song_), read_bytes(MUSIC));
    EXPECT_EQ(read_bytes(dir_ + "/kept.wav"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ModplayFiles, AFileTheUserMayNotWriteIsRefusedWithTheSystemsReason) {
    if (geteuid() != 0 || system("command -v runuser >/dev/null") != 0)
        GTEST_SKIP() << "needs root to run modplay as another user";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(song_.c_str(), 0644), 0);
    ASSERT_TRUE(write_file(dir_ + "/theirs.wav", {4, 5, 6}));  // root's, 0644 under the umask
    // The build folder may sit where nobody cannot reach (a clone in a private temporary folder),
    // so the other user runs a copy from the test's own folder.
    const std::string program = dir_ + "/modplay";
    ASSERT_TRUE(write_file(program, read_bytes(MODPLAY)));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const ProgramRun run = run_shell("runuser -u nobody -- " + program + " -o " + dir_ + "/theirs.wav -t 1 " + song_);
    remove(program.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "modplay: " + dir_ + "/theirs.wav: cannot be replaced: Permission denied\n");
    EXPECT_EQ(read_bytes(dir_ + "/theirs.wav"), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(ModplayFiles, ADeviceIsWrittenInPlaceAndALinkAtTheOldTemporaryNameIsNotFollowed) {
    // A copy of /dev/null: replacing it with a file, as a rename would, shows in its type.
    const std::string device = dir_ + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
    ProgramRun run = modplay("-o " + device + " -t 3 " + song_);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status;
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // A FIFO with a reader (there before modplay starts) gets the whole render through it.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    const int reader = open((dir_ + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> finished{false};
    std::vector<uint8_t> through;
    std::thread drain([&] {
        for (;;) {
            uint8_t buffer[65536];
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) through.insert(through.end(), buffer, buffer + got);
            else if (got == 0 && finished) break;  // no writer any more, and none to come
            else usleep(1000);
        }
    });
    run = modplay("-o " + dir_ + "/fifo -t 3 " + song_);
    finished = true;
    drain.join();
    close(reader);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(through, reference_);
    remove((dir_ + "/fifo").c_str());

    // The name a render once wrote to, planted as a link to a file that must not change.
    ASSERT_TRUE(write_file(dir_ + "/victim", {9, 9, 9}));
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/out.wav.partial").c_str()), 0);
    const std::set<std::string> before = listing();
    run = modplay("-o " + dir_ + "/out.wav -t 3 " + song_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_bytes(dir_ + "/victim"), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(read_bytes(dir_ + "/out.wav"), reference_);
    std::set<std::string> after = before;
    after.insert("out.wav");
    EXPECT_EQ(listing(), after);  // no temporary file left beside it
}

// /dev/stdout is a link to /proc/self/fd/1; a link of the same kind in the test's folder stands
// for it. Whatever standard output is, the link stays a link: with standard output closed there
// is nowhere to write, and on a file without a name (deleted after the shell opened it) the
// render goes into that file.
TEST_F(ModplayFiles, ALinkToStandardOutputIsNeverReplaced) {
    const std::string link = dir_ + "/stdout";
    ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
    const auto still_a_link = [&] {
        struct stat status;
        return lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    };

    ProgramRun run = run_shell(MODPLAY + " -o " + link + " -t 3 " + song_ + " </dev/null >&-");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "modplay: " + link + ": is a descriptor that is not open\n");
    EXPECT_TRUE(still_a_link());

    const std::string unnamed = dir_ + "/unnamed.wav";
    ASSERT_TRUE(write_file(unnamed, std::vector<uint8_t>(200000, 7)));  // longer than the render
    const int held = open(unnamed.c_str(), O_RDWR);  // inherited by the shell as a redirection
    ASSERT_GE(held, 0);
    ASSERT_EQ(unlink(unnamed.c_str()), 0);
    run = run_shell(MODPLAY + " -o " + link + " -t 3 " + song_ + " </dev/null >&" + std::to_string(held));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(still_a_link());
    std::vector<uint8_t> written(300000);
    const ssize_t got = pread(held, written.data(), written.size(), 0);
    close(held);
    ASSERT_GE(got, 0);
    written.resize((size_t)got);
    EXPECT_EQ(written, reference_);
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "stdout"}));
}

TEST_F(ModplayFiles, TwoRendersToOneNameAtOnceLeaveOneOfThemWhole) {
    // The second render is at another volume: the two results differ, and the file must be one.
    ASSERT_EQ(modplay("-o " + dir_ + "/four.wav -t 3 --volume 100 " + song_).status, 0);
    const std::vector<uint8_t> four = read_bytes(dir_ + "/four.wav");
    ASSERT_NE(four, reference_);
    const std::string out = dir_ + "/out.wav";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const ProgramRun both = run_shell("sh -c '" + MODPLAY + " -o " + out + " -t 3 " + song_ + " & " + MODPLAY +
                               " -o " + out + " -t 3 --volume 100 " + song_ + " & wait %1 && wait %2'");
        EXPECT_EQ(both.status, 0) << both.err;
        const std::vector<uint8_t> result = read_bytes(out);
        EXPECT_TRUE(result == reference_ || result == four) << result.size() << " bytes";
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "four.wav", "out.wav"}));
}

TEST_F(ModplayFiles, SigtermDuringARenderLeavesNothing) {
    // Progress goes to a terminal that nobody reads: once its buffer is full the render stalls
    // mid-way at a progress line, which makes "during" certain.
    int terminal = -1;
    const std::string out = dir_ + "/out.wav";
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(MODPLAY.c_str(), "modplay", "-o", out.c_str(), "-t", "1800", song_.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Wait until the temporary file is there (or give up after 30 s).
    bool started = false;
    for (int waited = 0; waited < 3000 && !started; ++waited) {
        started = listing().size() > 1;
        if (!started) usleep(10000);
    }
    EXPECT_TRUE(started);
    usleep(200000);  // well into the render, and stalled
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(listing(), std::set<std::string>{"song.mod"});
}

TEST_F(ModplayFiles, SongsThatAreNotFilesAreRefusedAtOnceAndOneThroughAPipeRendersAsFromDisk) {
    ASSERT_EQ(mkfifo((dir_ + "/fifo.mod").c_str(), 0644), 0);
    const struct {
        std::string song;
        std::string message;
    } refused[] = {
        {dir_ + "/fifo.mod", ": is a FIFO (named pipe), not a file\n"},
        {dir_, ": is a folder, not a file\n"},
        {"/dev/zero", ": is a device, not a file\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.song);
        const ProgramRun run = modplay("-o " + dir_ + "/out.wav " + c.song);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "modplay: " + c.song + c.message);
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "fifo.mod"}));

    // A song with 200 KB of samples: more than a pipe hands over in one read.
    ModSong big;
    big.add_pattern();
    big.samples[0] = test_sample(100000, 64, 0, 2000, 1);
    big.samples[1] = test_sample(100000, 64, 0, 0, 2);
    big.cell(0, 0, 0) = mod_note(25, 1);
    big.cell(0, 0, 1) = mod_note(30, 2);
    ASSERT_TRUE(write_file(dir_ + "/big.mod", mod_file_bytes(big)));
    ASSERT_EQ(modplay("-o " + dir_ + "/disk.wav -t 2 " + dir_ + "/big.mod").status, 0);
    const ProgramRun piped = run_shell("cat " + dir_ + "/big.mod | " + MODPLAY + " -o " + dir_ + "/pipe.wav -t 2 -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(read_bytes(dir_ + "/pipe.wav"), read_bytes(dir_ + "/disk.wav"));
}

TEST_F(ModplayFiles, BlasterPlacesTheCardAndItsDmaChannelIsTheOneUsed) {
    // Detection cannot see the channel; the card on DMA 3 must still be the one programmed.
    for (const char *blaster : {"A240 I10 D3", "A220 I5 D0", "a260 i7 d1 h5 t6"}) {
        SCOPED_TRACE(blaster);
        const ProgramRun run = modplay("-o " + dir_ + "/moved.wav -t 3 " + song_, "BLASTER='" + std::string(blaster) + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir_ + "/moved.wav"), reference_);
    }
}

TEST_F(ModplayFiles, AMalformedSettingIsOneLineNamingItAndNothingRuns) {
    const std::string long_value(300, 'Z');
    const struct {
        std::string environment;
        std::string arguments;
        std::string message;
    } cases[] = {
        {"BLASTER='A220 I7'", "-o OUT", "BLASTER=\"A220 I7\" is not a card setting"},
        {"BLASTER='A220 I7 D9'", "-o OUT", "BLASTER=\"A220 I7 D9\" is not a card setting"},
        {"BLASTER='A220 I7 D1 garbage'", "-o OUT", "BLASTER=\"A220 I7 D1 garbage\" is not a card setting"},
        {"BLASTER='I7 D1 A220'", "-t 1", "BLASTER=\"I7 D1 A220\" is not a card setting"},
        {"BLASTER=" + long_value, "-o OUT",
         "BLASTER=\"" + long_value.substr(0, 40) + "...\" is not a card setting"},
        {"MODPLAYER_AUDIO_LEAD_MS=5", "-t 1",
         "MODPLAYER_AUDIO_LEAD_MS=\"5\" is not a number of milliseconds from 10 to 2000"},
        {"MODPLAYER_AUDIO_LEAD_MS=fast", "-t 1",
         "MODPLAYER_AUDIO_LEAD_MS=\"fast\" is not a number of milliseconds from 10 to 2000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.environment);
        std::string arguments = c.arguments;
        const size_t out = arguments.find("OUT");
        if (out != std::string::npos) arguments.replace(out, 3, dir_ + "/out.wav");
        const ProgramRun run = modplay(arguments + " " + song_, "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir_ +
                                                             "/capture.raw " + c.environment);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("modplay: " + c.message, 0), 0u) << run.err;
        EXPECT_TRUE(one_line(run.err)) << run.err;
        EXPECT_LT(run.err.size(), 200u);
        EXPECT_EQ(listing(), std::set<std::string>{"song.mod"});
    }
}

// A link is written through to the file it names: the render is put in place beside that file
// (in its folder, not the link's), and the link stays a link. A link that names nothing is
// refused rather than replaced by a file of its own.
TEST_F(ModplayFiles, ALinkIsWrittenThroughToItsFileAndALinkToNothingIsRefused) {
    TempFolder elsewhere;
    ASSERT_FALSE(elsewhere.path().empty());
    const std::string named = elsewhere.file("named.wav");
    ASSERT_TRUE(write_file(named, std::vector<uint8_t>(10, 1)));
    ASSERT_EQ(symlink(named.c_str(), (dir_ + "/link.wav").c_str()), 0);
    const ProgramRun through = modplay("-o " + dir_ + "/link.wav -t 3 " + song_);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(read_bytes(named), reference_);
    struct stat link;
    ASSERT_EQ(lstat((dir_ + "/link.wav").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "link.wav"}));

    ASSERT_EQ(symlink(elsewhere.file("gone/nothing.wav").c_str(), (dir_ + "/dangling.wav").c_str()), 0);
    const ProgramRun dangling = modplay("-o " + dir_ + "/dangling.wav -t 3 " + song_);
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.err.find("dangling.wav: is a link to nothing that exists"), std::string::npos) << dangling.err;
    EXPECT_TRUE(one_line(dangling.err)) << dangling.err;
    ASSERT_EQ(lstat((dir_ + "/dangling.wav").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "link.wav", "dangling.wav"}));
}

// -o - is descriptor 1 itself, whatever /dev/stdout names: closed, it is refused (and the
// machine's /dev/stdout is never looked at); redirected to a file, the WAV lands in that file.
TEST_F(ModplayFiles, StandardOutputIsWrittenThroughItsDescriptorAndAClosedOneIsRefused) {
    const ProgramRun closed = run_shell(MODPLAY + " -o - -t 3 " + song_ + " </dev/null >&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("-o -: standard output is closed"), std::string::npos) << closed.err;
    EXPECT_TRUE(one_line(closed.err)) << closed.err;

    const ProgramRun redirected = run_shell(MODPLAY + " -o - -t 3 " + song_ + " </dev/null >" + dir_ + "/out.wav");
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(read_bytes(dir_ + "/out.wav"), reference_);
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mod", "out.wav"}));
}

// A file name reaches the terminal with its control characters made visible: a name may hold an
// escape sequence that would otherwise clear the screen or retitle the window.
TEST_F(ModplayFiles, ControlCharactersInFileNamesNeverReachTheTerminal) {
    const std::string strange = dir_ + "/a\033]0;owned\007b\033[2J.mod";
    ASSERT_TRUE(write_file(strange, read_bytes(song_)));
    const std::string quoted = "'" + strange + "'";
    const ProgramRun missing = modplay("-o " + dir_ + "/out.wav '" + dir_ + "/gone\033[2J.mod'");
    const ProgramRun info = run_shell(MODPLAY + " --info " + quoted + " </dev/null 2>&1 >" + dir_ + "/info.txt");
    const ProgramRun refused = modplay("-o " + quoted + " " + quoted);
    for (const std::string &text : {missing.err, read_text(dir_ + "/info.txt"), refused.err}) {
        EXPECT_EQ(text.find('\033'), std::string::npos) << text;
        EXPECT_EQ(text.find('\007'), std::string::npos) << text;
    }
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("gone?[2J.mod"), std::string::npos) << missing.err;
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(read_text(dir_ + "/info.txt").find("a?]0;owned?b?[2J.mod"), std::string::npos);
    EXPECT_EQ(refused.status, 1);
}

}  // namespace
