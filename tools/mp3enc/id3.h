// ID3 tags: ID3v2.3 (Latin-1 or UTF-16 text, TYER/TDAT) or ID3v2.4 (UTF-8
// text, TDRC) at the start with text frames, comment, cover art and
// ReplayGain as TXXX; ID3v1.1 (Latin-1, fixed fields) at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mp3enc {

struct Picture {
    std::string mime;  // "image/jpeg" or "image/png"
    std::vector<uint8_t> data;
    int type = 3;      // ID3v2 picture type: 3 front cover
    std::string description;  // UTF-8
};

struct Tags {
    std::string title, artist, album, year, comment, track, genre, encoder;
    const Picture *picture = nullptr;
    // Further text frames in order: frame ID (TPE2, TPOS, TCOM ...), text.
    std::vector<std::pair<std::string, std::string>> text;
    // TXXX frames in order: description, value.
    std::vector<std::pair<std::string, std::string>> user;
    bool v23 = true;     // ID3v2.3; false: ID3v2.4
    size_t padding = 0;  // zero bytes after the frames
};

// The whole ID3v2 tag: the fields that are set, and always the encoder
// (TSSE); padded with zeros to total bytes when that is larger.
std::vector<uint8_t> build_id3v2(const Tags &tags, size_t total = 0);

// The same tag in pieces, so that cover art is held once however many
// files carry it: the bytes before the image, the image (the Picture's own
// bytes), the bytes after it. The image's place depends on the picture
// alone, so a tag built again to the same total only changes head and tail.
struct Id3Parts {
    std::vector<uint8_t> head;
    const std::vector<uint8_t> *art = nullptr;
    std::vector<uint8_t> tail;
    size_t size() const;
};
Id3Parts build_id3v2_parts(const Tags &tags, size_t total = 0);

// The 128-byte ID3v1.1 tag; *notes gets a line for each field that had to
// be cut or had characters outside Latin-1.
std::vector<uint8_t> build_id3v1(const Tags &tags, std::vector<std::string> *notes);

// A JPEG or PNG image by its first bytes; "" when neither.
std::string image_type(const std::vector<uint8_t> &data);

// Sets the text frame id (replacing one of that ID).
void set_text_frame(Tags *t, const std::string &id, const std::string &value);

}  // namespace mp3enc
