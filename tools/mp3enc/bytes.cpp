/*
 * Gives a regular file, a pipe and a memory buffer the same read and seek calls. Opening settles
 * which of the three it is, and read and seek branch on that while sharing pos_ as the position.
 * Only the pipe branch uses the window, which both calls extend through fill_window. Errors and
 * stop signals show up there as short reads, so a caller has to follow up with throw_if_failed to
 * tell them from the end of the data.
 */
#include "bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

void ByteStream::open(const std::string &path) {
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
    // Positioned reads start from offset 0. A standard input whose offset has already moved is
    // therefore handled as a stream, or bytes consumed earlier would come back.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0) {
        seekable_ = true;
        size_ = st.st_size;
    }
}

void ByteStream::open_memory(std::vector<uint8_t> bytes) {
    mem_ = std::move(bytes);
    in_memory_ = true;
    seekable_ = true;
    size_ = static_cast<int64_t>(mem_.size());
}

size_t ByteStream::read_fd(uint8_t *dst, size_t n) {
    for (;;) {
        // pread takes the offset from pos_ and leaves the descriptor's own alone, so seek on a
        // file only has to set pos_.
        ssize_t k = seekable_ ? ::pread(fd_, dst, n, pos_) : ::read(fd_, dst, n);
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
        if (pos_ >= size_) return 0;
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
        std::memcpy(out + done, win_.data() + (pos_ - win_start_), take);
        done += take;
        pos_ += static_cast<int64_t>(take);
    }
    return done;
}

// A file accepts an offset past its end; the next read there returns 0.
bool ByteStream::seek(int64_t to) {
    if (to < 0) return false;
    if (seekable_) {
        pos_ = to;
        return true;
    }
    if (to < win_start_) return false;
    // With a window of [0, 65536), a seek to 100000 moves pos_ to 65536, reads a full chunk and
    // then settles on 100000. If the data ends first, pos_ stays at the end of what was read.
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
