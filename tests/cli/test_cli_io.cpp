// mp3enc's inputs and the files it leaves: every format from a pipe as
// from its file, placeholder lengths, files cut short, every signal that
// would end the run, replacing files of other owners, links and modes, the
// album gain's write path, long names, shared cover art, escaped names.
// Each row says what survives, the exit status and the message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"

namespace {

using namespace cli;

bool have(const char *tool) { return sh(std::string("command -v ") + tool + " >/dev/null").code == 0; }

std::string text_of(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

size_t lines(const std::string &s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// This process's folder that everybody may enter, for runs as another user.
const std::string &open_root() {
    static const std::string root = [] {
        char t[] = "/tmp/mp3enc-io-XXXXXX";
        if (!mkdtemp(t)) std::abort();
        chmod(t, 0755);
        return std::string(t);
    }();
    return root;
}

std::string open_dir(const std::string &name) {
    std::string d = open_root() + "/" + name;
    sh("rm -rf " + q(d) + " && mkdir -p " + q(d) + " && chmod 755 " + q(d));
    return d;
}

struct RemoveOpenDirs : ::testing::Environment {
    void TearDown() override { sh("rm -rf " + q(open_root())); }
};
const auto *const kRemove = ::testing::AddGlobalTestEnvironment(new RemoveOpenDirs);

std::string make_tone(const std::string &name, int seconds) {
    std::string f = path(name);
    if (sh("sox -n -r 44100 -c 2 -b 16 " + f + " synth " + std::to_string(seconds) + " sine 440 sine 660 gain -3")
            .code != 0)
        return std::string();
    return f;
}

// 8 s of a two-tone stereo signal.
std::string tone() {
    static const std::string p = make_tone("io_tone.wav", 8);
    return p;
}

// 20 s: well past the window a stream keeps behind its read position, so
// that a reader that seeks back from the end fails on a pipe.
std::string long_tone() {
    static const std::string p = make_tone("io_long_tone.wav", 20);
    return p;
}

// The offset of the size field of a WAV's data chunk.
size_t data_size_at(const std::vector<uint8_t> &b) {
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t n = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<uint32_t>(b[at + 7]) << 24;
        if (std::memcmp(&b[at], "data", 4) == 0) return at + 4;
        at += 8 + n + (n & 1);
    }
    return 0;
}

void put32(std::vector<uint8_t> *b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The WAV as RF64: a ds64 chunk gives the sizes, the 32-bit ones say -1.
std::vector<uint8_t> rf64_of(const std::vector<uint8_t> &wav) {
    const size_t ds = data_size_at(wav);
    const uint64_t data = wav.size() - ds - 4;
    std::vector<uint8_t> b = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put64(wav.size() - 8 + 36);
    put64(data);
    put64(data / 4);
    b.insert(b.end(), 4, 0);
    b.insert(b.end(), wav.begin() + 12, wav.begin() + static_cast<std::ptrdiff_t>(ds));
    b.insert(b.end(), 4, 0xFF);
    b.insert(b.end(), wav.begin() + static_cast<std::ptrdiff_t>(ds) + 4, wav.end());
    return b;
}

// The tone in a format: sox converts it, or the RF64 builder.
std::string in_format(const std::string &name, const std::string &sox_args, const std::string &from = tone()) {
    std::string f = path("io_" + name);
    if (name == "tone.rf64")
        spit(f, rf64_of(slurp(from)));
    else if (sh("sox " + from + " " + sox_args + " " + f).code != 0)
        return "";
    return f;
}

struct Format {
    const char *name, *sox;  // file name, sox's output options
    bool lossless;           // encodes to the bytes of the 16-bit WAV
};
const Format kFormats[] = {
    {"tone.w64", "", true},   {"tone.aiff", "", true},      {"tone.aifc", "", true},
    {"tone.caf", "", true},   {"tone.au", "", true},        {"tone.rf64", "", true},
    {"tone.flac", "", false}, {"tone.ogg", "", false},      {"float.wav", "-e floating-point", true},
    {"alaw.wav", "-e a-law", false}, {"ulaw.wav", "-e mu-law", false},
};

#define NEED_SOX()                                                          \
    if (!have("sox") || tone().empty()) {                                   \
        GTEST_SKIP() << "sox is not installed: the fixtures are made with it"; \
    }

TEST(Mp3encInput, EveryFormatFromAPipeGivesTheFileBytes) {
    NEED_SOX();
    const std::string ref = path("io_ref.mp3");
    ASSERT_FALSE(long_tone().empty());
    ASSERT_EQ(sh(kMp3enc + " -q " + long_tone() + " " + ref).code, 0);
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        std::string in = in_format(f.name, f.sox, long_tone());
        ASSERT_FALSE(in.empty());
        std::string a = path("io_file.mp3"), b = path("io_pipe.mp3");
        Result file = sh(kMp3enc + " -q " + in + " " + a);
        Result pipe = sh("cat " + in + " | " + kMp3enc + " -q - " + b);
        EXPECT_EQ(file.code, 0) << file.err;
        EXPECT_EQ(pipe.code, 0) << pipe.err;
        EXPECT_EQ(pipe.err, "");
        EXPECT_EQ(slurp(a), slurp(b));
        if (f.lossless) {
            EXPECT_EQ(slurp(b), slurp(ref)) << "not the audio of the WAV";
        }
    }
}

TEST(Mp3encInput, PlaceholderLengthsThroughAPipeReadToTheEnd) {
    NEED_SOX();
    const std::string ref = path("io_ref.mp3"), alaw = in_format("alaw.wav", "-e a-law");
    ASSERT_EQ(sh(kMp3enc + " -q " + tone() + " " + ref).code, 0);
    const std::string alaw_ref = path("io_alaw_ref.mp3");
    ASSERT_EQ(sh(kMp3enc + " -q " + alaw + " " + alaw_ref).code, 0);
    struct Case {
        const char *writer;
        std::string input, reference;
        uint32_t size;
    } cases[] = {
        {"sox", tone(), ref, 0x7FFFF000u},
        {"GStreamer", tone(), ref, 0x7FFF0000u},
        {"A-law writer", alaw, alaw_ref, 0x7FFFFFFFu},
        {"unknown length", tone(), ref, 0xFFFFFFFFu},
        {"never written", tone(), ref, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writer);
        std::vector<uint8_t> b = slurp(c.input);
        put32(&b, data_size_at(b), c.size);
        put32(&b, 4, c.size == 0 ? 0 : c.size == 0xFFFFFFFFu ? c.size : c.size + 36);
        std::string in = path("io_placeholder.wav"), out = path("io_placeholder.mp3");
        spit(in, b);
        Result r = sh("cat " + in + " | " + kMp3enc + " -q - " + out);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(out), slurp(c.reference));
        // The same file by name: the placeholder is no length either.
        r = sh(kMp3enc + " -q " + in + " " + out);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(out), slurp(c.reference));
    }
    // sox itself, on a chain that cannot know the length.
    Result r = sh("sox " + tone() + " -t wav - tempo 1.1 | " + kMp3enc + " -q - " + path("io_tempo.mp3"));
    EXPECT_EQ(r.code, 0) << r.err;
    Pcm p = decode_file(path("io_tempo.mp3"), true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(static_cast<double>(p.frames()) / 44100, 8 / 1.1, 0.1);
    // --ignorelength: a header that gives too little is read to the end.
    std::vector<uint8_t> small = slurp(tone());
    put32(&small, data_size_at(small), 44100 * 4);
    spit(path("io_small.wav"), small);
    ASSERT_EQ(sh(kMp3enc + " -q --ignorelength " + path("io_small.wav") + " " + path("io_small.mp3")).code, 0);
    EXPECT_EQ(slurp(path("io_small.mp3")), slurp(ref));
}

TEST(Mp3encInput, AFileCutShortIsEncodedAsFarAsItGoesWithOneLine) {
    NEED_SOX();
    for (const Format &f : kFormats) {
        SCOPED_TRACE(f.name);
        std::string in = in_format(f.name, f.sox);
        ASSERT_FALSE(in.empty());
        std::vector<uint8_t> b = slurp(in);
        b.resize(b.size() / 2);
        std::string cut = path("io_cut"), out = path("io_cut.mp3");
        spit(cut, b);
        Result r = sh(kMp3enc + " " + cut + " " + out);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string expect = std::string(f.name) == "tone.ogg" ? "ends without its end mark" : "short of the length";
        size_t said = 0;
        for (size_t at = r.err.find(expect); at != std::string::npos; at = r.err.find(expect, at + 1)) ++said;
        EXPECT_EQ(said, 1u) << r.err;
        EXPECT_EQ(r.err.rfind("mp3enc: " + cut + ": ", 0), 0u) << r.err;
        Pcm p = decode_file(out, true);
        ASSERT_TRUE(p.ok) << p.error;
        // Ogg's first pages hold the codebooks: less than half its audio.
        const bool ogg = std::string(f.name) == "tone.ogg";
        EXPECT_NEAR(static_cast<double>(p.frames()) / 44100, ogg ? 3.0 : 4.0, ogg ? 1.0 : 0.3);
    }
}

// Corpus inputs: the same bytes from a file and a pipe give the same stream
// or the same one-line error.
TEST(Mp3encInput, FileAndPipeAgreeOverTheFuzzCorpus) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed: it makes the corpus";
    const std::string dir = path("io_corpus");
    ASSERT_EQ(sh("python3 " + std::string(MP3_SOURCE_DIR) + "/fuzz/make_corpus.py " + dir + " >/dev/null").code, 0);
    // One shell loop for all inputs: a line per input with both statuses,
    // whether the streams are equal, and both messages less their prefix
    // (the file's name or "stdin").
    const std::string script =
        "for f in " + dir + "/wav/* " + dir + "/cli_input/*; do "
        "a=$(" + kMp3enc + " -q \"$f\" " + dir + "/a.mp3 2>&1); ca=$?; "
        "b=$(" + kMp3enc + " -q - " + dir + "/b.mp3 <\"$f\" 2>&1); cb=$?; "
        "same=1; [ $ca = 0 ] && { cmp -s " + dir + "/a.mp3 " + dir + "/b.mp3 || same=0; }; "
        "rm -f " + dir + "/a.mp3 " + dir + "/b.mp3; "
        "printf '%s %s %s %s\\t%s\\t%s\\n' \"${f##*/}\" $ca $cb $same "
        "\"$(echo \"$a\" | tr '\\t\\n' '  ' | sed 's/^mp3enc: [^:]*: //')\" "
        "\"$(echo \"$b\" | tr '\\t\\n' '  ' | sed 's/^mp3enc: [^:]*: //')\"; done";
    Result r = sh(script);
    ASSERT_EQ(r.code, 0) << r.err;
    size_t inputs = 0, encoded = 0;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        ASSERT_NE(t2, std::string::npos) << line;
        char name[256];
        int ca = -1, cb = -1, same = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%255s %d %d %d", name, &ca, &cb, &same), 4) << line;
        SCOPED_TRACE(name);
        const std::string ea = line.substr(t1 + 1, t2 - t1 - 1), eb = line.substr(t2 + 1);
        ++inputs;
        EXPECT_EQ(ca, cb) << ea << " / " << eb;
        EXPECT_EQ(same, 1);
        if (ca != 0) {
            EXPECT_EQ(ea, eb);
        }
        encoded += ca == 0;
    }
    EXPECT_GT(inputs, 20u);
    EXPECT_GT(encoded, 5u);
}

struct Child {
    pid_t pid = -1;
    std::string err_file;
};

// mp3enc with args, stdin /dev/null, stderr to a file; as_nobody runs it
// as an unprivileged user.
Child start(const std::vector<std::string> &args, bool as_nobody = false) {
    static int n = 0;
    Child c;
    c.err_file = path("io_child" + std::to_string(n++) + ".err");
    c.pid = fork();
    if (c.pid == 0) {
        int err = ::open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(err, 2);
        dup2(::open("/dev/null", O_RDONLY), 0);
        std::vector<std::string> all;
        if (as_nobody) all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        all.push_back(kMp3enc);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

// The exit status (128 + n if killed by signal n); -1 after timeout_ms.
int finish(const Child &c, int timeout_ms, struct rusage *ru = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        struct rusage r;
        if (wait4(c.pid, &st, WNOHANG, &r) == c.pid) {
            if (ru) *ru = r;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string err_of(const Child &c) { return text_of(slurp(c.err_file)); }

std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strstr(e->d_name, ".part")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool wait_for_temporary(const std::string &dir, size_t count = 1) {
    for (int i = 0; i < 1000; ++i) {
        if (temporaries(dir).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// 30 minutes of sparse silence: no build encodes it in the time a test waits.
std::string long_wav() {
    static const std::string p = [] {
        std::string f = open_dir("long") + "/long.wav";
        std::vector<uint8_t> h = slurp(tone());
        h.resize(data_size_at(h) + 4);
        const uint32_t data = 44100u * 4 * 1800;
        put32(&h, data_size_at(h), data);
        put32(&h, 4, static_cast<uint32_t>(h.size()) - 8 + data);
        spit(f, h);
        if (truncate(f.c_str(), static_cast<off_t>(h.size() + data)) != 0) std::abort();
        chmod(f.c_str(), 0644);
        return f;
    }();
    return p;
}

TEST(Mp3encFiles, EverySignalThatWouldEndTheRunRemovesTheTemporary) {
    NEED_SOX();
    const std::string d = open_dir("signals"), out = d + "/out.mp3";
    const int sigs[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGPIPE};
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        spit(out, {'o', 'l', 'd'});
        Child c = start({long_wav(), out});
        ASSERT_TRUE(wait_for_temporary(d));
        kill(c.pid, sig);
        EXPECT_EQ(finish(c, 2000), 128 + sig) << err_of(c);
        EXPECT_TRUE(temporaries(d).empty());
        EXPECT_EQ(text_of(slurp(out)), "old");
        EXPECT_EQ(lines(err_of(c)), 1u) << err_of(c);
    }
    // The file size limit reached for real: SIGXFSZ with the write's EFBIG.
    Result r = sh("ulimit -f 64; " + kMp3enc + " -q " + long_wav() + " " + out);
    EXPECT_EQ(r.code, 128 + SIGXFSZ) << r.err;
    EXPECT_TRUE(temporaries(d).empty());
    EXPECT_EQ(text_of(slurp(out)), "old");
}

TEST(Mp3encFiles, AKilledRunsTemporaryGoesWithTheNextRunOnlyOnceItsOwnerIsGone) {
    NEED_SOX();
    const std::string d = open_dir("stale"), out = d + "/out.mp3";
    Child a = start({long_wav(), out});
    ASSERT_TRUE(wait_for_temporary(d));
    const std::vector<std::string> live = temporaries(d);
    // Another run of the same target while the first lives: its temporary stays.
    ASSERT_EQ(sh(kMp3enc + " -q " + tone() + " " + out).code, 0);
    EXPECT_EQ(temporaries(d), live);
    kill(a.pid, SIGKILL);
    EXPECT_EQ(finish(a, 2000), 128 + SIGKILL);
    EXPECT_EQ(temporaries(d), live);  // a killed run cannot clean up
    // A run of another target leaves it; the next run of this one removes it.
    ASSERT_EQ(sh(kMp3enc + " -q " + tone() + " " + d + "/other.mp3").code, 0);
    EXPECT_EQ(temporaries(d), live);
    Result r = sh(kMp3enc + " --verbose " + tone() + " " + out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(temporaries(d).empty());
    EXPECT_NE(r.err.find("left by a run that was killed"), std::string::npos) << r.err;
}

TEST(Mp3encFiles, ReplacingFiles) {
    NEED_SOX();
    const bool root = geteuid() == 0;
    struct Case {
        const char *name;
        bool needs_root;  // for another owner, or to run as one
        std::function<std::string(const std::string &dir)> setup;  // the output path
        bool as_nobody;
        int code;
        const char *message;  // in the one line of an error
        std::function<void(const std::string &dir, const std::string &out)> check;
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    auto is_mp3 = [](const std::string &p) {
        std::vector<uint8_t> b = slurp(p);
        return b.size() > 1000 && b[0] == 'I' && b[1] == 'D' && b[2] == '3';
    };
    const std::vector<Case> cases = {
        {"0600 file of another owner", true, [&](const std::string &d) {
             spit(d + "/x.mp3", old);
             EXPECT_EQ(chown((d + "/x.mp3").c_str(), 65534, 65534), 0);
             chmod((d + "/x.mp3").c_str(), 0600);
             return d + "/x.mp3";
         }, false, 0, nullptr, [&](const std::string &, const std::string &out) {
             struct stat st;
             ASSERT_EQ(stat(out.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 65534u);
             EXPECT_TRUE(is_mp3(out));
         }},
        {"hard-linked target", false, [&](const std::string &d) {
             spit(d + "/x.mp3", old);
             EXPECT_EQ(link((d + "/x.mp3").c_str(), (d + "/y.mp3").c_str()), 0);
             return d + "/x.mp3";
         }, false, 0, nullptr, [&](const std::string &d, const std::string &out) {
             EXPECT_TRUE(is_mp3(out));
             EXPECT_EQ(slurp(d + "/y.mp3"), slurp(out));
             struct stat st;
             ASSERT_EQ(stat(out.c_str(), &st), 0);
             EXPECT_EQ(st.st_nlink, 2u);
         }},
        {"0444 target", false, [&](const std::string &d) {
             spit(d + "/x.mp3", old);
             if (root) {
                 EXPECT_EQ(chown((d + "/x.mp3").c_str(), 65534, 65534), 0);
             }
             chmod((d + "/x.mp3").c_str(), 0444);
             chmod(d.c_str(), 0777);
             return d + "/x.mp3";
         }, true, 3, "read-only", [&](const std::string &, const std::string &out) {
             EXPECT_EQ(slurp(out), old);
         }},
        {"sticky folder, a writable file of another owner", true, [&](const std::string &d) {
             spit(d + "/x.mp3", old);
             chmod((d + "/x.mp3").c_str(), 0666);
             chmod(d.c_str(), 01777);
             return d + "/x.mp3";
         }, true, 3, "is sticky", [&](const std::string &, const std::string &out) {
             EXPECT_EQ(slurp(out), old);
         }},
        {"unwritable folder, a writable file", true, [&](const std::string &d) {
             spit(d + "/x.mp3", old);
             chmod((d + "/x.mp3").c_str(), 0666);
             return d + "/x.mp3";
         }, true, 3, "cannot write in the folder", [&](const std::string &, const std::string &out) {
             EXPECT_EQ(slurp(out), old);
         }},
        {"250-byte name", false, [&](const std::string &d) { return d + "/" + std::string(246, 'n') + ".mp3"; },
         false, 0, nullptr, [&](const std::string &, const std::string &out) { EXPECT_TRUE(is_mp3(out)); }},
        {"255-byte name", false, [&](const std::string &d) { return d + "/" + std::string(255, 'n'); },
         false, 0, nullptr, [&](const std::string &, const std::string &out) { EXPECT_TRUE(is_mp3(out)); }},
    };
    const bool can_be_nobody = root && access("/usr/bin/setpriv", X_OK) == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needs_root && !root) || (c.as_nobody && root && !can_be_nobody)) {
            std::printf("[ skipped  ] %s: needs root (and setpriv) to act as another user\n", c.name);
            continue;
        }
        const std::string d = open_dir("replace");
        const std::string out = c.setup(d);
        // A refusal comes before encoding: the 30-minute input takes seconds.
        Child ch = start({"-q", c.code == 0 ? tone() : long_wav(), out}, c.as_nobody && root);
        EXPECT_EQ(finish(ch, c.code == 0 ? 20000 : 1500), c.code) << err_of(ch);
        const std::string err = err_of(ch);
        if (c.message) {
            EXPECT_EQ(lines(err), 1u) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        c.check(d, out);
        EXPECT_TRUE(temporaries(d).empty());
    }
}

TEST(Mp3encFiles, AlbumGainReopensNoPathAfterItsRename) {
    NEED_SOX();
    // The short input's file appears; another process puts its own file at
    // that path while the long input still encodes; the run must not touch it.
    const std::string d = open_dir("album"), other = d + "/other.mp3";
    std::string longer = path("io_longer.wav");
    ASSERT_EQ(sh("sox " + tone() + " " + longer + " repeat 5").code, 0);
    spit(other, std::vector<uint8_t>(4000, 'x'));
    Child c = start({"--album-gain", "-j", "2", "-o", d + "/out", tone(), longer});
    const std::string first = d + "/out/io_tone.mp3";
    for (int i = 0; i < 2000 && !exists(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(exists(first));
    ASSERT_EQ(rename(other.c_str(), first.c_str()), 0);
    EXPECT_EQ(finish(c, 60000), 0) << err_of(c);
    EXPECT_EQ(slurp(first), std::vector<uint8_t>(4000, 'x'));
    EXPECT_TRUE(temporaries(d + "/out").empty());
}

TEST(Mp3encFiles, CoverArtIsHeldOncePerRun) {
    NEED_SOX();
    // 16 MiB of "JPEG": eight jobs in parallel need no more than one.
    {
        std::vector<uint8_t> art(16 << 20, 0x55);
        art[0] = 0xFF, art[1] = 0xD8, art[2] = 0xFF, art[3] = 0xE0;
        spit(path("io_art.jpg"), art);
    }
    std::vector<std::string> args = {"-q", "--ti", path("io_art.jpg"), "-o", ""};
    for (int i = 0; i < 8; ++i) {
        std::string in = path("io_art" + std::to_string(i) + ".wav");
        sh("cp " + tone() + " " + in);
        args.push_back(in);
    }
    // Peak memory at -j 1 and -j 8, with the art and without, measured by
    // a small parent (a child forked from this test starts with its size).
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed: it measures the peak";
    auto peak_kb = [&](const char *jobs, bool art) {
        std::vector<std::string> a = args;
        a[4] = open_dir(std::string("art") + jobs + (art ? "a" : ""));
        if (!art) a.erase(a.begin() + 1, a.begin() + 3);
        const std::string out = a[art ? 4 : 2];
        std::string cmd = "python3 -c 'import resource, subprocess, sys; "
                          "c = subprocess.run(sys.argv[1:]).returncode; "
                          "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if c == 0 else -1)' ";
        cmd.append(kMp3enc).append(" -j ").append(jobs);
        for (const std::string &x : a) cmd.append(" ").append(q(x));
        Result r = sh(cmd);
        EXPECT_EQ(r.code, 0) << r.err;
        struct stat st;
        EXPECT_EQ(stat((out + "/io_art7.mp3").c_str(), &st), 0);
        EXPECT_GT(st.st_size, art ? 16 << 20 : 0);
        return std::atol(r.out.c_str());
    };
    const long one = peak_kb("1", true), eight = peak_kb("8", true);
    const long art_one = one - peak_kb("1", false), art_eight = eight - peak_kb("8", false);
    // What the art costs does not grow with the jobs: at most one copy more
    // at -j 8 (one per job would be seven). The sanitizers' own per-thread
    // memory comes on top of the plain bound, which holds in other builds.
    EXPECT_LE(art_eight, art_one + (16 << 10)) << "kB of art at -j 8 against -j 1";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(eight, 2 * one) << "kB at -j 8 against -j 1";
#endif
}

TEST(Mp3encInput, ADamagedMp3InputGivesOnlyOurLines) {
    NEED_SOX();
    // An MP3 with noise over its middle, and one that only looks like MP3:
    // libmpg123 says nothing of its own, under -q nothing at all is said.
    const std::string good = path("io_good.mp3"), bad = path("io_bad.mp3"), fake = path("io_fake.mp3");
    ASSERT_EQ(sh(kMp3enc + " -q " + tone() + " " + good).code, 0);
    std::vector<uint8_t> b = slurp(good);
    for (size_t i = b.size() / 3; i < b.size() / 3 + 3000; ++i) b[i] = static_cast<uint8_t>(i * 7919 >> 3);
    spit(bad, b);
    spit(fake, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    for (const std::string &in : {bad, fake}) {
        SCOPED_TRACE(in);
        Result quiet = sh(kMp3enc + " -q " + in + " " + path("io_again.mp3"));
        Result said = sh(kMp3enc + " " + in + " " + path("io_again.mp3"));
        EXPECT_EQ(quiet.code, said.code);
        if (quiet.code == 0) {
            EXPECT_EQ(quiet.err, "");
        }
        EXPECT_EQ(said.err.find("possibly a pipe"), std::string::npos) << said.err;
        for (size_t at = 0, end; (end = said.err.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_TRUE(said.err.compare(at, 8, "mp3enc: ") == 0 || said.err.find(" -> ", at) < end)
                << said.err.substr(at, end - at);
    }
}

TEST(Mp3encFiles, NamesAreEscapedInMessages) {
    const std::string name = path("io_\033[31mred\nline.wav");
    Result r = sh(kMp3enc + " " + q(name) + " " + path("io_x.mp3"));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("io_\\x1b[31mred\\x0aline.wav: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

// What mp3enc draws on a terminal of 40 columns (script gives it one).
std::string on_terminal(const std::string &args, const std::string &then = "") {
    return sh("script -qec " + q("stty cols 40; " + kMp3enc + " " + args + then) + " /dev/null").out;
}

TEST(Mp3encTerminal, TheBarFitsANarrowTerminalAndNothingFollowsTheSummary) {
    NEED_SOX();
    if (!have("script")) GTEST_SKIP() << "script (util-linux) is not installed: no terminal to draw on";
    // Mid-run: every redraw (between carriage returns) fits in one line.
    std::string t = on_terminal("--disptime 0.05 " + long_wav() + " " + path("io_tty.mp3") + " & p=$!; sleep 1; kill -TERM $p; wait $p");
    ASSERT_NE(t.find('%'), std::string::npos) << "no bar drawn: " << t;
    size_t from = 0;
    for (size_t cr; (cr = t.find('\r', from)) != std::string::npos; from = cr + 1) {
        std::string seg = t.substr(from, cr - from);
        for (size_t esc; (esc = seg.find("\033[K")) != std::string::npos;) seg.erase(esc, 3);
        if (seg.find(" left") != std::string::npos || seg.find(" encoded") != std::string::npos) {
            EXPECT_LT(seg.size(), 40u) << seg;
        }
    }
    // After the last input the summary is the last thing on the terminal.
    t = on_terminal("--disptime 0.01 " + tone() + " " + path("io_tty.mp3"));
    const size_t summary = t.rfind(" -> ");
    ASSERT_NE(summary, std::string::npos) << t;
    EXPECT_EQ(t.find('\r', summary), t.size() - 2) << t;
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
}

}  // namespace
