#include "bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "stop.h"

namespace mp3enc {

namespace {

// The window keeps at least this much behind the read position.
constexpr size_t kWindow = 1 << 20;
constexpr size_t kChunk = 1 << 16;

}  // namespace

ByteStream::~ByteStream() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

std::string ByteStream::reopen_path() const { return spool_base_ == 0 ? path_ : std::string(); }

void ByteStream::open(const std::string &path) {
    if (path != "-") path_ = path;
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) throw ToolError(kExitInput, std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw ToolError(kExitInput, "is a directory");
        // A FIFO blocks here until a writer comes; a stop signal ends that.
        for (;;) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ >= 0 || errno != EINTR) break;
            throw_if_stopped();
        }
        if (fd_ < 0) throw ToolError(kExitInput, std::strerror(errno));
        own_fd_ = true;
    }
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0) {
        seekable_ = true;
        size_ = st.st_size;
    }
}

void ByteStream::open_fd(int fd) {
    fd_ = fd;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0) {
        seekable_ = true;
        size_ = st.st_size;
    }
}

namespace {

int spool_file() {
    const char *dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    int fd = ::open(d.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) return fd;
    // File systems without O_TMPFILE: a named file unlinked at once.
    std::string t = d + "/mp3enc-spool-XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
    return fd;
}

bool write_all_fd(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR && stop_signal() == 0) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

void ByteStream::spool() {
    if (seekable_) return;
    int fd = spool_file();
    if (fd < 0) throw ToolError(kExitInput, std::string("cannot spool the stream to a temporary file: ") +
                                                std::strerror(errno));
    int64_t held = static_cast<int64_t>(win_.size());
    bool ok = win_.empty() || write_all_fd(fd, win_.data(), win_.size());
    std::vector<uint8_t> chunk(kChunk);
    while (ok && !eof_) {
        size_t got = read_fd(chunk.data(), chunk.size());
        if (got == 0) break;
        ok = write_all_fd(fd, chunk.data(), got);
        held += static_cast<int64_t>(got);
    }
    const int err = errno;
    if (own_fd_) ::close(fd_);
    fd_ = fd;
    own_fd_ = true;
    seekable_ = true;
    spool_base_ = win_start_;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    size_ = win_start_ + held;
    win_.clear();
    win_.shrink_to_fit();
    throw_if_failed();
    if (!ok) throw ToolError(kExitInput, std::string("cannot spool the stream to a temporary file: ") +
                                             std::strerror(err ? err : EIO));
}

void ByteStream::open_memory(std::vector<uint8_t> bytes) {
    mem_ = std::move(bytes);
    in_memory_ = true;
    seekable_ = true;
    size_ = static_cast<int64_t>(mem_.size());
}

size_t ByteStream::read_fd(uint8_t *dst, size_t n) {
    for (;;) {
        if (seekable_ && pos_ < spool_base_) return 0;
        ssize_t k = seekable_ ? ::pread(fd_, dst, n, pos_ - spool_base_) : ::read(fd_, dst, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno == EINTR && stop_signal() == 0) continue;
        if (errno != EINTR) error_ = std::string("read error: ") + std::strerror(errno);
        return 0;
    }
}

bool ByteStream::fill_window() {
    if (eof_ || stop_signal() != 0 || failed()) return false;
    // Drop what lies more than the window behind, in large steps.
    if (win_.size() >= 2 * kWindow && pos_ - win_start_ > static_cast<int64_t>(kWindow)) {
        // At 2 MiB the window is cut back to its last 1 MiB. The next cut is then at least 16
        // chunks away, which keeps the copying done by erase rare.
        size_t drop = win_.size() - kWindow;
        win_.erase(win_.begin(), win_.begin() + static_cast<std::ptrdiff_t>(drop));
        win_start_ += static_cast<int64_t>(drop);
    }
    size_t have = win_.size();
    win_.resize(have + kChunk);
    size_t got = read_fd(win_.data() + have, kChunk);
    win_.resize(have + got);
    // A read error or a stop signal also yields 0 bytes, so either one ends the stream for good.
    if (got == 0) eof_ = true;
    return got > 0;
}

size_t ByteStream::read(void *dst, size_t n) {
    auto *out = static_cast<uint8_t *>(dst);
    if (in_memory_) {
        if (pos_ >= size_ || n == 0) return 0;
        n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos_));
        std::memcpy(out, mem_.data() + pos_, n);
        pos_ += static_cast<int64_t>(n);
        return n;
    }
    if (seekable_) {
        size_t done = 0;
        while (done < n) {
            size_t got = read_fd(out + done, n - done);
            if (got == 0) break;
            done += got;
            pos_ += static_cast<int64_t>(got);
        }
        return done;
    }
    size_t done = 0;
    while (done < n) {
        int64_t end = win_start_ + static_cast<int64_t>(win_.size());
        if (pos_ >= end && !fill_window()) break;
        end = win_start_ + static_cast<int64_t>(win_.size());
        size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - done), end - pos_));
        if (take == 0) break;
        std::memcpy(out + done, win_.data() + (pos_ - win_start_), take);
        done += take;
        pos_ += static_cast<int64_t>(take);
    }
    return done;
}

bool ByteStream::seek(int64_t to) {
    if (to < 0) return false;
    if (seekable_) {
        if (to < spool_base_) return false;
        pos_ = to;
        return true;
    }
    if (to < win_start_) return false;
    while (to > win_start_ + static_cast<int64_t>(win_.size())) {
        // Skipping ahead: keep the window from growing while reading over.
        pos_ = win_start_ + static_cast<int64_t>(win_.size());
        if (!fill_window()) return false;
    }
    pos_ = to;
    return true;
}

void ByteStream::throw_if_failed() const {
    throw_if_stopped();
    if (failed()) throw ToolError(kExitInput, error_);
}

}  // namespace mp3enc
