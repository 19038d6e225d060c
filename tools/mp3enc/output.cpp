/*
 * Collects bytes in a 64 KiB buffer and sends them either to a temporary beside the target or
 * straight to a device, FIFO or standard output. open() must come first: it picks between the two,
 * sets the descriptor and finds out whether rewrite() can work and from which base offset.
 * commit() ends a good run, and without it the destructor removes the temporary. Write errors meet
 * in fail(), which throws, while an interrupted write asks throw_if_stopped() whether to go on.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common.h"
#include "stop.h"

namespace mp3enc {

namespace {

constexpr size_t kBuffer = 1 << 16;

// Gives a folder that can be joined or opened in each case: "a" gives ".", "/a" gives "/", "x/a"
// gives "x".
std::string dir_of(const std::string &p) {
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string base_of(const std::string &p) {
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The file a chain of symlinks ends at (which need not exist yet).
std::string follow_links(std::string p) {
    // The bound ends a loop of links; the path reached by then is returned as it is.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(4096);
        ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return p;
        // readlink adds no terminating zero, so the length has to come from n.
        std::string to(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the folder of the link: "out/a.mp3" pointing to "../b.mp3"
        // becomes "out/../b.mp3".
        p = to[0] == '/' ? to : dir_of(p) + "/" + to;
    }
    return p;
}

// Opens, retrying when a signal interrupts (a FIFO blocks until a reader
// comes) unless the signal asks to stop.
int open_retrying(const std::string &p, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
        throw_if_stopped();
    }
}

}  // namespace

Output::Output(std::string path) : path_(std::move(path)) {}

// Standard output is not ours to close. The temporary goes on every path that did not reach the
// end of commit(), exceptions included.
Output::~Output() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void Output::open() {
    buf_.reserve(kBuffer);
    if (path_ != "-") {
        open_file();
    } else {
        if (isatty(STDOUT_FILENO)) throw ToolError(kExitUsage, "refusing to write MP3 data to a terminal");
        fd_ = STDOUT_FILENO;
        in_place_ = true;
        struct stat st;
        int fl = fcntl(fd_, F_GETFL);
        // With O_APPEND, Linux lets pwrite append whatever the offset, so rewrite() would not hit
        // its place.
        seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && fl >= 0 && !(fl & O_APPEND);
    }
    // Standard output may already stand past the start of its file. If an earlier command wrote
    // 100 bytes, base_ is 100 and rewrite(0, ...) lands at byte 100.
    base_ = seekable_ ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    if (base_ < 0) {
        seekable_ = false;
        base_ = 0;
    }
}

void Output::open_file() {
    // Whatever the path leads to when it is not a regular file (a device, a
    // FIFO, /dev/stdout on a pipe) is opened through the path itself.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw ToolError(kExitOutput, "is a folder");
        fd_ = open_retrying(path_, O_WRONLY, 0);
        if (fd_ < 0) throw ToolError(kExitOutput, std::string("cannot open: ") + std::strerror(errno));
        if (isatty(fd_)) throw ToolError(kExitUsage, "refusing to write MP3 data to a terminal");
        in_place_ = true;
        return;
    }
    // Exclusive create with the mode a new file gets (0666 less the umask).
    target_ = follow_links(path_);
    // In the target's own folder, because rename cannot cross file systems.
    const std::string stem = dir_of(target_) + "/." + base_of(target_) + ".";
    auto seed = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    // O_EXCL makes a taken name fail with EEXIST, and the next attempt draws another number. Any
    // other error would only repeat, so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        seed = seed * 6364136223846793005ul + 1442695040888963407ul + static_cast<unsigned long>(getpid());
        temp_ = stem + std::to_string(seed % 1000000000ul) + ".part";
        fd_ = open_retrying(temp_, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // Saved first, as later calls may change errno. Clearing temp_ keeps the destructor from
        // unlinking a file that was not created here.
        int err = errno;
        temp_.clear();
        throw ToolError(kExitOutput, std::string("cannot create: ") + std::strerror(err));
    }
    seekable_ = true;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken.
void Output::write_all(const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd_, p, n);
        if (k < 0) {
            if (errno == EINTR) {
                throw_if_stopped();
                continue;
            }
            fail(errno);
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void Output::flush() {
    if (!buf_.empty()) write_all(buf_.data(), buf_.size());
    buf_.clear();
}

void Output::write(const uint8_t *p, size_t n) {
    // Buffered bytes go out before a large block is written directly, which keeps the order. The
    // buffer thus never grows past kBuffer.
    if (buf_.size() + n > kBuffer) flush();
    if (n >= kBuffer)
        write_all(p, n);
    else
        buf_.insert(buf_.end(), p, p + n);
    written_ += static_cast<int64_t>(n);
}

// The flush puts buffered bytes into the file first, or they would later overwrite nothing and
// land after the patch. pwrite leaves the file position alone, so writing can continue at the end.
void Output::rewrite(int64_t at, const std::vector<uint8_t> &bytes) {
    flush();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t k = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, base_ + at + static_cast<int64_t>(done));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) fail(errno);
        done += static_cast<size_t>(k);
    }
}

void Output::commit() {
    flush();
    if (!temp_.empty()) {
        // Synced before the rename, so that after a crash the final name does not stand for data
        // that never reached the disk.
        if (::fsync(fd_) != 0) fail(errno);
        int fd = fd_;
        // Cleared before the close, so that the destructor does not close the same descriptor
        // again if close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
        // The rename itself is durable once the folder is synced.
        int dir = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    committed_ = true;
}

void Output::fail(int err) {
    // A reader that left ends the run as quietly as other tools do.
    if (err == EPIPE) throw ToolError(kExitOutput, "");
    throw ToolError(kExitOutput, std::string("write failed: ") + std::strerror(err ? err : EIO));
}

}  // namespace mp3enc
