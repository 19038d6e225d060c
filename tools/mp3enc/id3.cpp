/*
 * Turns a Tags value into the bytes of an ID3v2.4 tag or of a 128-byte ID3v1.1 tag. For the first,
 * the helpers append frames to one buffer, and build_id3v2 pads it before writing the header,
 * whose size field needs the finished length. The second is a fixed block into which each text is
 * converted by latin1, with losses reported through the notes. Both builders only return bytes;
 * placing them in a file is up to the caller.
 */
#include "id3.h"

#include <cstdlib>
#include <cstring>

#include "genres.h"

namespace mp3enc {

namespace {

// Seven bits go in each byte, leaving the top bit clear: 300 becomes 0, 0, 2, 44. Bits from 28 up
// are dropped, so n must stay below 1 << 28.
void put_syncsafe(std::vector<uint8_t> *v, uint32_t n) {
    v->push_back(static_cast<uint8_t>((n >> 21) & 0x7F));
    v->push_back(static_cast<uint8_t>((n >> 14) & 0x7F));
    v->push_back(static_cast<uint8_t>((n >> 7) & 0x7F));
    v->push_back(static_cast<uint8_t>(n & 0x7F));
}

// Reads exactly four characters of id. The size counts the body alone, without the ten bytes of
// frame header; the two zero bytes are the frame flags.
void put_frame(std::vector<uint8_t> *tag, const char *id, const std::vector<uint8_t> &body) {
    tag->insert(tag->end(), id, id + 4);
    put_syncsafe(tag, static_cast<uint32_t>(body.size()));
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), body.begin(), body.end());
}

// Text frames are UTF-8 (encoding 3); the text was checked when given.
void put_text(std::vector<uint8_t> *tag, const char *id, const std::string &text) {
    if (text.empty()) return;
    std::vector<uint8_t> body = {3};
    body.insert(body.end(), text.begin(), text.end());
    put_frame(tag, id, body);
}

void put_comment(std::vector<uint8_t> *tag, const std::string &text) {
    if (text.empty()) return;
    // Encoding, language, empty description, text.
    std::vector<uint8_t> body = {3, 'e', 'n', 'g', 0};
    body.insert(body.end(), text.begin(), text.end());
    put_frame(tag, "COMM", body);
}

void put_picture(std::vector<uint8_t> *tag, const Picture &p) {
    // Encoding, MIME type, picture type 3 (front cover), empty description.
    std::vector<uint8_t> body = {0};
    body.insert(body.end(), p.mime.begin(), p.mime.end());
    body.push_back(0);
    body.push_back(3);
    body.push_back(0);
    body.insert(body.end(), p.data.begin(), p.data.end());
    put_frame(tag, "APIC", body);
}

// The zero byte ends the description, so desc must not hold one itself. Unlike put_text, an empty
// value still gets its frame.
void put_user(std::vector<uint8_t> *tag, const std::string &desc, const std::string &value) {
    std::vector<uint8_t> body = {3};
    body.insert(body.end(), desc.begin(), desc.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
    put_frame(tag, "TXXX", body);
}

// UTF-8 to Latin-1, at most n bytes; *lossy when a character had no
// Latin-1 form (written as '?'), *cut when the text was longer.
std::string latin1(const std::string &s, size_t n, bool *lossy, bool *cut) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        uint32_t cp = c;
        // The lead byte gives the length, and the mask below strips its marker bits: C3 A9 starts
        // as 3, then 3 << 6 | 0x29 gives E9.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len > 1) {
            cp = c & (0x7F >> len);
            for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        }
        i += len;
        // Tested only once a further character exists, so a text of exactly n characters does not
        // count as cut. A character dropped here does not set *lossy either.
        if (out.size() == n) {
            *cut = true;
            break;
        }
        if (cp > 0xFF) *lossy = true;
        out.push_back(static_cast<char>(cp > 0xFF ? '?' : cp));
    }
    return out;
}

}  // namespace

std::vector<uint8_t> build_id3v2(const Tags &t, size_t total) {
    std::vector<uint8_t> frames;
    put_text(&frames, "TIT2", t.title);
    put_text(&frames, "TPE1", t.artist);
    put_text(&frames, "TALB", t.album);
    put_text(&frames, "TDRC", t.year);
    put_text(&frames, "TRCK", t.track);
    put_text(&frames, "TCON", t.genre);
    put_comment(&frames, t.comment);
    put_text(&frames, "TSSE", t.encoder);
    for (const auto &u : t.user) put_user(&frames, u.first, u.second);
    if (t.picture) put_picture(&frames, *t.picture);
    // The total includes the ten header bytes: with 300 bytes of frames and a total of 1000, the
    // frames grow to 990. A total that is too small is ignored, and the tag comes out longer.
    if (total > frames.size() + 10) frames.resize(total - 10, 0);
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    // This size covers the padding but not the tag header.
    put_syncsafe(&tag, static_cast<uint32_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

std::vector<uint8_t> build_id3v1(const Tags &t, std::vector<std::string> *notes) {
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    // The block starts zeroed, so short texts end in zeros, and latin1 returns at most n bytes, so
    // a copy cannot run into the next field.
    auto field = [&](const char *name, const std::string &text, size_t at, size_t n) {
        bool lossy = false, cut = false;
        std::string s = latin1(text, n, &lossy, &cut);
        std::memcpy(tag.data() + at, s.data(), s.size());
        if (lossy) notes->push_back(std::string("ID3v1 ") + name + ": characters outside Latin-1 written as '?'");
        if (cut) notes->push_back(std::string("ID3v1 ") + name + ": cut to " + std::to_string(n) + " bytes");
    };
    field("title", t.title, 3, 30);
    field("artist", t.artist, 33, 30);
    field("album", t.album, 63, 30);
    // Shortened beforehand, so a full date such as "2024-05-01" yields 2024 without a note.
    field("year", t.year.substr(0, 4), 93, 4);
    // ID3v1.1: a zero byte and the track number end the comment field.
    const int track = t.track.empty() ? 0 : std::atoi(t.track.c_str());
    // With a track of 1 to 255 the comment stops at byte 124, which keeps byte 125 zero and byte
    // 126 free. atoi stops at a slash, so "5/12" is track 5.
    field("comment", t.comment, 97, track > 0 && track < 256 ? 28 : 30);
    if (track > 0 && track < 256) tag[126] = static_cast<uint8_t>(track);
    const int g = t.genre.empty() ? -1 : genre_number(t.genre);
    // Both failure values of genre_number are negative and end up as 255, meaning no genre.
    tag[127] = static_cast<uint8_t>(g >= 0 ? g : 255);
    if (!t.genre.empty() && g < 0) notes->push_back("ID3v1 genre: '" + t.genre + "' is not an ID3v1 genre");
    return tag;
}

std::string image_type(const std::vector<uint8_t> &d) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "image/jpeg";
    if (d.size() >= 8 && std::memcmp(d.data(), png, 8) == 0) return "image/png";
    return "";
}

}  // namespace mp3enc
