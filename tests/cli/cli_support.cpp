// Helpers of the command-line tests: a temporary folder, files, shell runs.
#include "cli/cli_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mpg123.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace cli {

// Runs shell commands and decodes MP3 files for the tests, with scratch files kept in one
// temporary directory. The first call to tmp_root() creates that directory and later calls return
// the same name, which path() prefixes to file names. sh() sends a command's output to files
// there, reads them back with slurp() and deletes them. decode_file() stands apart and collects
// libmpg123's output in memory.
std::string tmp_root() {
    static std::string dir = [] {
        std::string t = std::string(MP3_BINARY_DIR) + "/cli-test-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) std::abort();
        return std::string(buf.data());
    }();
    return dir;
}

namespace {

// The temporary directory goes when the tests end.
struct CleanUp : ::testing::Environment {
    void TearDown() override { std::system(("rm -rf '" + tmp_root() + "'").c_str()); }
};
// Registered during static initialization, before the tests run; GoogleTest owns the object and
// deletes it.
const auto *const kCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);

}  // namespace


std::string path(const std::string &name) { return tmp_root() + "/" + name; }
bool exists(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}
// A file that cannot be opened yields an empty vector, just like an empty file.
std::vector<uint8_t> slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void spit(const std::string &p, const std::vector<uint8_t> &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}


Result sh(const std::string &cmd) {
    static int n = 0;
    std::string o = path("run" + std::to_string(n) + ".out"), e = path("run" + std::to_string(n) + ".err");
    ++n;
    // The parentheses make the redirections cover a whole pipeline or list, not just its last
    // command.
    int st = std::system(("(" + cmd + ") >" + o + " 2>" + e).c_str());
    Result r;
    // Follows the shell convention for signals: death by signal 2 gives 130.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::vector<uint8_t> ob = slurp(o), eb = slurp(e);
    r.out.assign(ob.begin(), ob.end());
    r.err.assign(eb.begin(), eb.end());
    std::remove(o.c_str());
    std::remove(e.c_str());
    return r;
}

std::string q(const std::string &s) { return "'" + s + "'"; }

Pcm decode_file(const std::string &file, bool gapless) {
    Pcm p;
    static bool init = (mpg123_init(), true);
    (void)init;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the default formats so that only 16-bit output remains, which the int16_t cast below
    // relies on.
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, file.c_str()) != MPG123_OK) {
        p.error = mpg123_strerror(h);
        mpg123_delete(h);
        return p;
    }
    int enc = 0;
    unsigned char buf[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(h, buf, sizeof buf, &done);
        const int16_t *s = reinterpret_cast<const int16_t *>(buf);
        // Appended before r is examined, since a read may deliver samples along with a final
        // status; done counts bytes, so 4096 bytes are 2048 samples.
        p.s.insert(p.s.end(), s, s + done / 2);
        if (r == MPG123_NEW_FORMAT) {
            mpg123_getformat(h, &p.rate, &p.channels, &enc);
            continue;
        }
        if (r == MPG123_DONE) {
            p.ok = true;
            break;
        }
        // Samples decoded before the error stay in p.s, while ok remains false.
        if (r != MPG123_OK) {
            p.error = mpg123_strerror(h);
            break;
        }
    }
    mpg123_close(h);
    mpg123_delete(h);
    return p;
}

}  // namespace cli
