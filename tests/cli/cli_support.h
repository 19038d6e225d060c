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

}  // namespace cli
