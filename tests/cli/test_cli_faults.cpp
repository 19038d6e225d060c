// mp3enc under faults: what survives at the output path, how signals end a
// run, hostile headers, memory on long streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"

namespace {

using namespace cli;
using Clock = std::chrono::steady_clock;

void put16(std::vector<uint8_t> *b, uint32_t v) {
    for (int i = 0; i < 2; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put32(std::vector<uint8_t> *b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit PCM WAV header with the sizes given as written.
std::vector<uint8_t> wav_header(int rate, int channels, uint32_t riff_size, uint32_t data_size,
                                uint32_t fmt_size = 16) {
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    put32(&h, riff_size);
    for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<uint8_t>(c));
    put32(&h, fmt_size);
    put16(&h, 1);
    put16(&h, static_cast<uint32_t>(channels));
    put32(&h, static_cast<uint32_t>(rate));
    put32(&h, static_cast<uint32_t>(rate * channels * 2));
    put16(&h, static_cast<uint32_t>(channels * 2));
    put16(&h, 16);
    if (fmt_size == 16) {
        for (char c : std::string("data")) h.push_back(static_cast<uint8_t>(c));
        put32(&h, data_size);
    }
    return h;
}

// A tone of the given length as a complete WAV file's bytes.
std::vector<uint8_t> tone_wav(int rate, int channels, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    const auto data = static_cast<uint32_t>(n * static_cast<size_t>(channels) * 2);
    std::vector<uint8_t> b = wav_header(rate, channels, 36 + data, data);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            put16(&b, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)))));
    return b;
}

std::string good_wav() {
    static const std::string p = [] {
        std::string f = path("fault_good.wav");
        spit(f, tone_wav(44100, 2, 0.5));
        return f;
    }();
    return p;
}

// Long enough that no build encodes it in the second a test waits: a
// sparse file of silence, 30 minutes at 48 kHz stereo.
std::string long_wav() {
    static const std::string p = [] {
        std::string f = path("fault_long.wav");
        const uint32_t data = 48000u * 4 * 1800;
        spit(f, wav_header(48000, 2, 36 + data, data));
        if (truncate(f.c_str(), 44 + static_cast<off_t>(data)) != 0) std::abort();
        return f;
    }();
    return p;
}

struct Child {
    pid_t pid = -1;
    std::string err_file;
};

// Starts mp3enc with args; stdin from in_fd (-1: /dev/null), stderr to a file.
Child start(const std::vector<std::string> &args, int in_fd = -1, int out_fd = -1) {
    static int n = 0;
    Child c;
    c.err_file = path("child" + std::to_string(n++) + ".err");
    c.pid = fork();
    if (c.pid == 0) {
        int err = ::open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (in_fd < 0) in_fd = ::open("/dev/null", O_RDONLY);
        dup2(in_fd, 0);
        if (out_fd >= 0) dup2(out_fd, 1);
        std::vector<char *> argv = {const_cast<char *>(kMp3enc.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

// Waits up to timeout_ms; the exit status (128 + signal if killed), or -1
// (and the child killed) when it did not end in time.
int finish(const Child &c, int timeout_ms, struct rusage *ru = nullptr) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        struct rusage r;
        pid_t got = wait4(c.pid, &st, WNOHANG, &r);
        if (got == c.pid) {
            if (ru) *ru = r;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (Clock::now() > until) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string err_of(const Child &c) {
    std::vector<uint8_t> e = slurp(c.err_file);
    return std::string(e.begin(), e.end());
}

// Names in a folder that start with a dot: our temporaries.
std::vector<std::string> hidden_files(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// At most 64 MB resident. The address sanitizer's own reservations come on
// top, so there the bound counts from what a run that does nothing takes
// (which also covers that ru_maxrss starts from the size of the forking
// test process).
long memory_limit_kb() {
    long limit = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    static const long base = [] {
        Child c = start({"--version"});
        struct rusage ru;
        return finish(c, 10000, &ru) == 0 ? ru.ru_maxrss : 0L;
    }();
    limit += base;
#endif
    return limit;
}

std::string fresh_dir(const std::string &name) {
    std::string d = path(name);
    sh("rm -rf " + q(d) + " && mkdir -p " + q(d));
    return d;
}

}  // namespace

TEST(Mp3encFaults, WhatStandsAtTheOutputSurvives) {
    // Each case: what stands at the output before, the run, the exit status,
    // and a check that what the run did not create is still there.
    struct Case {
        const char *name;
        std::function<bool(const std::string &dir)> setup;  // false: cannot here
        std::string input;
        int code;
        std::function<void(const std::string &dir, const std::string &err)> check;
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
    const std::vector<Case> cases = {
        {"device node", [](const std::string &d) {
             // Like /dev/full: every write fails with ENOSPC.
             return mknod((d + "/out.mp3").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
         }, good_wav(), 3, [](const std::string &d, const std::string &err) {
             struct stat st;
             ASSERT_EQ(lstat((d + "/out.mp3").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_NE(err.find("No space left"), std::string::npos) << err;
         }},
        {"symlink to an older file, bad input", [&](const std::string &d) {
             spit(d + "/old.mp3", old);
             return symlink("old.mp3", (d + "/out.mp3").c_str()) == 0;
         }, path("fault_no_such.wav"), 2, [&](const std::string &d, const std::string &) {
             struct stat st;
             ASSERT_EQ(lstat((d + "/out.mp3").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(slurp(d + "/old.mp3"), old);
         }},
        {"symlink to an older file, good input", [&](const std::string &d) {
             spit(d + "/old.mp3", old);
             return symlink("old.mp3", (d + "/out.mp3").c_str()) == 0;
         }, good_wav(), 0, [&](const std::string &d, const std::string &) {
             struct stat st;
             ASSERT_EQ(lstat((d + "/out.mp3").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays, its file is replaced
             std::vector<uint8_t> now = slurp(d + "/old.mp3");
             ASSERT_GT(now.size(), 3u);
             EXPECT_EQ(std::string(now.begin(), now.begin() + 3), "ID3");
         }},
        {"older file, bad input", [&](const std::string &d) { return spit(d + "/out.mp3", old), true; },
         path("fault_no_such.wav"), 2,
         [&](const std::string &d, const std::string &) { EXPECT_EQ(slurp(d + "/out.mp3"), old); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = fresh_dir("out_case");
        if (!c.setup(d)) {
            std::printf("[ skipped  ] %s: cannot be made here (mknod needs root)\n", c.name);
            continue;
        }
        Child ch = start({"-q", c.input, d + "/out.mp3"});
        EXPECT_EQ(finish(ch, 20000), c.code) << err_of(ch);
        c.check(d, err_of(ch));
        EXPECT_TRUE(hidden_files(d).empty()) << "temporary left behind";
    }
}

TEST(Mp3encFaults, FifoReaderLeavingEarly) {
    // The reader takes a few bytes and leaves: the run ends quietly with a
    // non-zero status, the FIFO stays.
    std::string d = fresh_dir("fifo_out"), fifo = d + "/out.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    Result r = sh("head -c 100 " + q(fifo) + " >/dev/null & " + kMp3enc + " " + q(long_wav()) + " " + q(fifo) +
                  "; echo $? >" + q(d + "/code") + "; wait");
    std::vector<uint8_t> code = slurp(d + "/code");
    EXPECT_EQ(std::string(code.begin(), code.end()), "3\n");
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The same on standard output.
    // The same on standard output, named "-" or /dev/stdout (a symlink that
    // must stay).
    for (const char *out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        Result bash = sh("bash -c " + q(kMp3enc + " " + long_wav() + " " + out +
                                        " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}"));
        EXPECT_EQ(bash.code, 3);
        EXPECT_EQ(bash.err, "");
    }
    EXPECT_EQ(lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Mp3encFaults, InterruptKeepsTheOlderFileAndShowsNoPartialFile) {
    std::string d = fresh_dir("interrupt_old"), out = d + "/out.mp3";
    const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        spit(out, old);
        Child ch = start({long_wav(), out});
        // Mid-encode (once the output is open): the final name still holds
        // the older file, the encode goes to a temporary beside it.
        for (int i = 0; i < 300 && hidden_files(d).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(slurp(out), old);
        EXPECT_EQ(hidden_files(d).size(), 1u);
        kill(ch.pid, sig);
        EXPECT_EQ(finish(ch, 1000), sig == SIGINT ? 130 : 143);
        EXPECT_EQ(slurp(out), old);
        EXPECT_TRUE(hidden_files(d).empty());
    }
}

TEST(Mp3encFaults, SignalsEndBlockedReadsWithinASecond) {
    // A FIFO that never delivers: without a writer (open blocks) and with a
    // writer that never writes (read blocks).
    std::string d = fresh_dir("fifo_in"), fifo = d + "/in.wav", out = d + "/out.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (bool writer : {false, true})
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(writer ? "silent writer, " : "no writer, ") + strsignal(sig));
            pid_t w = -1;
            if (writer) {
                w = fork();
                if (w == 0) {
                    int fd = ::open(fifo.c_str(), O_WRONLY);
                    pause();
                    _exit(fd < 0);
                }
            }
            Child ch = start({fifo, out});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto t0 = Clock::now();
            kill(ch.pid, sig);
            EXPECT_EQ(finish(ch, 1000), sig == SIGINT ? 130 : 143) << err_of(ch);
            EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
            EXPECT_FALSE(exists(out));
            EXPECT_TRUE(hidden_files(d).empty());
            if (w > 0) {
                kill(w, SIGKILL);
                waitpid(w, nullptr, 0);
            }
        }
}

TEST(Mp3encFaults, SignalsEndBlockedWritesWithinASecond) {
    // A reader that opens the output FIFO and never reads: the pipe fills and
    // the write blocks. The FIFO stays.
    std::string d = fresh_dir("fifo_stall"), fifo = d + "/out.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t r = fork();
        if (r == 0) {
            int fd = ::open(fifo.c_str(), O_RDONLY);
            pause();
            _exit(fd < 0);
        }
        Child ch = start({long_wav(), fifo});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto t0 = Clock::now();
        kill(ch.pid, sig);
        EXPECT_EQ(finish(ch, 1000), sig == SIGINT ? 130 : 143) << err_of(ch);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        kill(r, SIGKILL);
        waitpid(r, nullptr, 0);
    }
}

TEST(Mp3encFaults, HostileInputsAreRefusedAtOnce) {
    // Each refused within a second with its reason, nothing written.
    std::string big_fmt = path("fault_big_fmt.wav");
    spit(big_fmt, wav_header(44100, 2, 0xFFFFFFF0u, 0, 1u << 30));
    ASSERT_EQ(truncate(big_fmt.c_str(), (off_t{1} << 30) + 100), 0);  // sparse: the chunk is all there
    std::string one_hz = path("fault_1hz.wav");
    std::vector<uint8_t> b = wav_header(1, 1, 36 + 32000, 32000);
    b.resize(b.size() + 32000);
    spit(one_hz, b);
    const struct {
        std::string input, reason;
    } cases[] = {
        {"/dev/zero", "not a WAV"},
        {one_hz, "sample rate of 1 Hz"},
        {big_fmt, "format chunk of 1073741824 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::string out = path("fault_hostile.mp3");
        Child ch = start({c.input, out});
        struct rusage ru;
        EXPECT_EQ(finish(ch, 1000, &ru), 2);
        std::string err = err_of(ch);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_LE(ru.ru_maxrss, memory_limit_kb()) << "kB";
        EXPECT_FALSE(exists(out));
    }
}

TEST(Mp3encFaults, TenMinutesThroughStandardInputInBoundedMemory) {
    // 48 kHz stereo, generated while mp3enc reads it: 110 MB in all, more
    // than the bound if it were held. Coded at 8 kHz mono to stay fast.
    const int rate = 48000, seconds = 600;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string out = path("fault_stdin.mp3");
    Child ch = start({"--resample", "8000", "-m", "m", "-", out}, fds[0]);
    close(fds[0]);
    const uint32_t data = static_cast<uint32_t>(rate) * 4 * seconds;
    std::vector<uint8_t> buf = wav_header(rate, 2, 36 + data, data);
    bool ok = write(fds[1], buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
    for (int64_t i = 0; ok && i < int64_t{rate} * seconds;) {
        buf.clear();
        for (int k = 0; k < 4800; ++k, ++i) {
            auto v = static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(0.01 * static_cast<double>(i))));
            put16(&buf, v);
            put16(&buf, v);
        }
        ok = write(fds[1], buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
    }
    close(fds[1]);
    EXPECT_TRUE(ok);
    struct rusage ru;
    EXPECT_EQ(finish(ch, 120000, &ru), 0) << err_of(ch);
    std::printf("[ memory   ] peak resident %ld kB\n", ru.ru_maxrss);
    EXPECT_LE(ru.ru_maxrss, memory_limit_kb());
    Result dur = sh("ffprobe -v error -show_entries format=duration -of csv=p=0 " + out);
    EXPECT_NEAR(std::atof(dur.out.c_str()), seconds, 0.3);  // ffprobe counts the padding frames
}

TEST(Mp3encFaults, UnknownSizesPastFourGibReadToTheEnd) {
    // A sparse WAV over 4 GiB whose RIFF and data sizes say 0xFFFFFFFF: the
    // length reported before encoding covers the whole file.
    std::string big = path("fault_4g.wav"), out = path("fault_4g.mp3");
    spit(big, wav_header(44100, 2, 0xFFFFFFFFu, 0xFFFFFFFFu));
    const int64_t data = (int64_t{9} << 29);  // 4.5 GiB
    ASSERT_EQ(truncate(big.c_str(), 44 + data), 0);
    Child ch = start({"--verbose", big, out});
    std::string err;
    for (int i = 0; i < 100 && err.find("length") == std::string::npos && err.find(":") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        err = err_of(ch);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(ch.pid, SIGINT);
    EXPECT_EQ(finish(ch, 1000), 130);
    err = err_of(ch);
    // 4.5 GiB of 4-byte frames at 44.1 kHz: 7:36:31.4.
    const double secs = static_cast<double>(data / 4) / 44100;
    char want[32];
    std::snprintf(want, sizeof want, "%d:%02d:%04.1f", static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60) % 60, std::fmod(secs, 60.0));
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
    EXPECT_NE(err.find("0xFFFFFFFF"), std::string::npos) << err;
    EXPECT_FALSE(exists(out));
}

TEST(Mp3encFaults, OutputFolders) {
    // -o makes missing parents; a folder it made and left empty goes again,
    // one that was there stays.
    std::string root = fresh_dir("dirs");
    Result r = sh(kMp3enc + " -q -o " + q(root + "/new/deep/er") + " " + good_wav());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(exists(root + "/new/deep/er/fault_good.mp3"));
    r = sh(kMp3enc + " -q -o " + q(root + "/made/deep") + " " + path("fault_no_such.wav"));
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(exists(root + "/made"));
    ASSERT_EQ(mkdir((root + "/there").c_str(), 0777), 0);
    r = sh(kMp3enc + " -q -o " + q(root + "/there/sub") + " " + path("fault_no_such.wav"));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(exists(root + "/there"));
    EXPECT_FALSE(exists(root + "/there/sub"));
    // An existing folder as OUTPUT: a usage error that names -o.
    r = sh(kMp3enc + " " + good_wav() + " " + q(root + "/there"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("use -o " + root + "/there"), std::string::npos) << r.err;
}

TEST(Mp3encFaults, SizesNeverWrittenReadToTheEnd) {
    // A recorder that stopped before writing its sizes: 0 in the header, a
    // second of audio after it. Beside it a real empty file with a chunk after
    // the data, which stays empty.
    std::vector<uint8_t> b = wav_header(8000, 1, 36, 0), tone = tone_wav(8000, 1, 1.0);
    b.insert(b.end(), tone.begin() + 44, tone.end());
    std::string crashed = path("fault_sizes0.wav"), empty = path("fault_empty_list.wav");
    spit(crashed, b);
    std::vector<uint8_t> e = wav_header(8000, 1, 36 + 12, 0);
    for (char c : std::string("LIST")) e.push_back(static_cast<uint8_t>(c));
    put32(&e, 4);
    for (char c : std::string("INFO")) e.push_back(static_cast<uint8_t>(c));
    spit(empty, e);
    for (const auto &[in, seconds] : {std::pair<std::string, double>{crashed, 1.0}, {empty, 0.0}}) {
        SCOPED_TRACE(in);
        Result r = sh(kMp3enc + " --verbose " + in + " " + path("fault_sizes.mp3"));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("sizes never written") != std::string::npos, seconds > 0) << r.err;
        EXPECT_NE(r.err.find(seconds > 0 ? ".mp3: 0:01.0," : ".mp3: 0:00.0,"), std::string::npos) << r.err;
    }
}
