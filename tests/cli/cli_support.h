// Helpers of the command-line tests: a temporary folder removed at the end,
// files in it, shell commands with their output and status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

inline const std::string kMp3enc = MP3ENC_PATH;

std::string tmp_root();
std::string path(const std::string &name);  // in tmp_root()
bool exists(const std::string &p);
std::vector<uint8_t> slurp(const std::string &p);
void spit(const std::string &p, const std::vector<uint8_t> &b);

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs a shell command; stdout and stderr captured.
Result sh(const std::string &cmd);
std::string q(const std::string &s);  // single-quoted

struct Pcm {
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> s;
    bool ok = false;
    std::string error;
    size_t frames() const { return channels ? s.size() / static_cast<size_t>(channels) : 0; }
};

// libmpg123 on a file; gapless: trim the delay and padding of the Info frame.
Pcm decode_file(const std::string &file, bool gapless);

}  // namespace cli
