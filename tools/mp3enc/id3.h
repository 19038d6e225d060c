// ID3v2.4 tag writer (UTF-8 text frames).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp3enc {

struct Tags {
    std::string title, artist, album, year, comment, track, encoder;
};

// The whole tag: the fields that are set, and always the encoder (TSSE).
std::vector<uint8_t> build_id3v2(const Tags &tags);

}  // namespace mp3enc
