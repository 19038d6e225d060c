// Where an encode writes. A regular file (also through a symlink) is written
// as a temporary in the target's folder and renamed over the target only
// when the encode succeeded, so that an older file stays as it was and no
// partial file ever stands under the final name. Anything else (a device, a
// FIFO, standard output) is written in place and never removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp3enc {

class Output {
public:
    explicit Output(std::string path);  // "-" is standard output
    ~Output();                          // removes the temporary unless committed
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Throws ToolError: kExitUsage for a terminal, kExitOutput otherwise.
    void open();
    void write(const uint8_t *p, size_t n);
    // Overwrites bytes at an offset from the start of this output (seekable
    // outputs only).
    void rewrite(int64_t at, const std::vector<uint8_t> &bytes);
    // Flushes, syncs and renames the temporary over the target.
    void commit();

    bool seekable() const { return seekable_; }
    int64_t written() const { return written_; }

private:
    void open_file();
    void flush();
    void write_all(const uint8_t *p, size_t n);
    [[noreturn]] void fail(int err);

    std::string path_, target_, temp_;
    int fd_ = -1;
    bool in_place_ = false, committed_ = false, seekable_ = false;
    int64_t base_ = 0, written_ = 0;
    std::vector<uint8_t> buf_;
};

}  // namespace mp3enc
