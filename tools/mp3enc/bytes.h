// The bytes of an input: a regular file (read at any offset), a pipe,
// FIFO or device (read once, front to back), or memory. A stream keeps only
// a window of the bytes last read, enough for a decoder to look back into
// its header, so that any input is read in bounded memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp3enc {

class ByteStream {
public:
    ByteStream() = default;
    ~ByteStream();
    ByteStream(const ByteStream &) = delete;
    ByteStream &operator=(const ByteStream &) = delete;

    // Opens path ("-": standard input). Throws ToolError(kExitInput).
    void open(const std::string &path);
    void open_memory(std::vector<uint8_t> bytes);
    // Reads from a descriptor the caller keeps open (a pipe in the tests).
    void open_fd(int fd);

    // Makes a stream seekable: what the window holds and the rest of the
    // stream go to an unlinked temporary file (TMPDIR), read from there on.
    // Offsets before the window's start stay out of reach. Throws
    // ToolError(kExitInput).
    void spool();

    bool seekable() const { return seekable_; }
    // The path of a spool file (through /proc) or of the file opened by
    // name; "" for a stream, memory or a descriptor of the caller's.
    std::string reopen_path() const;
    int64_t size() const { return size_; }  // -1 for a stream
    int64_t pos() const { return pos_; }

    // Reads up to n bytes; fewer only at the end, on an error (failed())
    // or when a stop signal arrived. Never throws: libsndfile calls it.
    size_t read(void *dst, size_t n);
    // Moves to an offset: anywhere in a file; on a stream forward (reading
    // over the bytes) or back within the window. False when it cannot.
    bool seek(int64_t to);

    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    // Throws the stop signal's error, or a read error, if either happened.
    void throw_if_failed() const;

private:
    size_t read_fd(uint8_t *dst, size_t n);  // raw read, retrying on EINTR
    bool fill_window();

    int fd_ = -1;
    bool own_fd_ = false, seekable_ = false, eof_ = false;
    int64_t size_ = -1, pos_ = 0;
    std::vector<uint8_t> mem_;
    bool in_memory_ = false;
    // Stream window: bytes [win_start_, win_start_ + win_.size()).
    std::vector<uint8_t> win_;
    int64_t win_start_ = 0;
    int64_t spool_base_ = 0;
    std::string path_;  // the name opened, or the spool file's /proc path  // stream offset of a spool file's first byte
    std::string error_;
};

}  // namespace mp3enc
