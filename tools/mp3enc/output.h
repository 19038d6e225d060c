// Where an encode writes. A regular file (also through a symlink, followed
// by the kernel's rules) is written as a temporary in the target's folder
// and renamed over the target only when the encode succeeded, so that an
// older file stays as it was and no partial file ever stands under the
// final name. A file replaced keeps its mode, owner and group; one with
// other hard links is rewritten in place at the end, so that every link
// sees the new stream. Anything else (a device, a FIFO, standard output) is
// written in place and never removed.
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

    // Throws ToolError: kExitUsage for a terminal, kExitOutput otherwise
    // (also for a target or folder that the encode could not replace).
    void open();
    void write(const uint8_t *p, size_t n);
    // Overwrites bytes at an offset from the start of this output (seekable
    // outputs only).
    void rewrite(int64_t at, const std::vector<uint8_t> &bytes);
    // Flushes and syncs; after it only rewrite() and commit() remain.
    void finish();
    // Finishes and closes the temporary, to wait for rewrite() and commit()
    // without holding a descriptor (which reopen it by its name).
    void park();
    // Finishes and renames the temporary over the target.
    void commit();

    bool seekable() const { return seekable_; }
    int64_t written() const { return written_; }
    // Lines for -v: leftovers of dead runs removed.
    const std::vector<std::string> &notes() const { return notes_; }

private:
    void open_file();
    void reopen();
    void resolve_target();
    void check_replaceable();
    void remove_stale(const std::string &dir, const std::string &stem);
    void copy_over_links();
    void flush();
    void write_all(const uint8_t *p, size_t n);
    [[noreturn]] void fail(int err);

    std::string path_, target_, temp_;
    int fd_ = -1;
    int link_fd_ = -1;  // the target itself, when hard links share it
    bool in_place_ = false, committed_ = false, seekable_ = false, finished_ = false;
    bool created_target_ = false;  // made through a dangling symlink
    int64_t base_ = 0, written_ = 0;
    std::vector<uint8_t> buf_;
    std::vector<std::string> notes_;
};

}  // namespace mp3enc
