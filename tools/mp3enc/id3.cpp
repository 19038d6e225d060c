#include "id3.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

void put_be32(std::vector<uint8_t> *v, uint32_t n) {
    for (int i = 3; i >= 0; --i) v->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// The code points of well-formed UTF-8 (checked when the text was given).
std::vector<uint32_t> code_points(const std::string &s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// How a frame's strings are written: ID3v2.4 UTF-8 (3); ID3v2.3 Latin-1 (0)
// when every character has a Latin-1 form, else UTF-16 with a byte-order
// mark (1), the two encodings that version has.
class Writer {
public:
    Writer(bool v23, std::initializer_list<const std::string *> texts) : v23_(v23) {
        enc_ = v23 ? 0 : 3;
        if (v23)
            for (const std::string *t : texts)
                for (uint32_t cp : code_points(*t)) enc_ = cp > 0xFF ? 1 : enc_;
    }
    uint8_t encoding() const { return enc_; }
    // The text, with its terminator when terminated.
    void put(std::vector<uint8_t> *body, const std::string &text, bool terminated) const {
        if (enc_ == 3) {
            body->insert(body->end(), text.begin(), text.end());
        } else if (enc_ == 0) {
            for (uint32_t cp : code_points(text)) body->push_back(static_cast<uint8_t>(cp));
        } else {
            body->push_back(0xFF);
            body->push_back(0xFE);
            for (uint32_t cp : code_points(text)) {
                if (cp >= 0x10000) {
                    put16(body, 0xD800 + ((cp - 0x10000) >> 10));
                    cp = 0xDC00 + ((cp - 0x10000) & 0x3FF);
                }
                put16(body, cp);
            }
        }
        if (terminated) body->insert(body->end(), enc_ == 1 ? 2 : 1, 0);
    }

private:
    static void put16(std::vector<uint8_t> *b, uint32_t u) {
        b->push_back(static_cast<uint8_t>(u & 0xFF));
        b->push_back(static_cast<uint8_t>(u >> 8));
    }
    bool v23_;
    uint8_t enc_ = 3;
};

// ID3v2.4 frame sizes are syncsafe, ID3v2.3's plain 32-bit numbers.
void put_frame(std::vector<uint8_t> *tag, bool v23, const char *id, const std::vector<uint8_t> &body) {
    tag->insert(tag->end(), id, id + 4);
    if (v23)
        put_be32(tag, static_cast<uint32_t>(body.size()));
    else
        put_syncsafe(tag, static_cast<uint32_t>(body.size()));
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), body.begin(), body.end());
}

void put_text(std::vector<uint8_t> *tag, bool v23, const std::string &id, const std::string &text) {
    if (text.empty()) return;
    Writer w(v23, {&text});
    std::vector<uint8_t> body = {w.encoding()};
    w.put(&body, text, false);
    put_frame(tag, v23, id.c_str(), body);
}

void put_comment(std::vector<uint8_t> *tag, bool v23, const std::string &text) {
    if (text.empty()) return;
    // Encoding, language, empty description, text.
    Writer w(v23, {&text});
    std::vector<uint8_t> body = {w.encoding(), 'e', 'n', 'g'};
    w.put(&body, "", true);
    w.put(&body, text, false);
    put_frame(tag, v23, "COMM", body);
}

// The APIC frame but for the image's bytes, which follow it (counted in
// the frame's size, never copied here).
void put_picture_head(std::vector<uint8_t> *tag, bool v23, const Picture &p) {
    // Encoding, MIME type, picture type, description, data.
    Writer w(v23, {&p.description});
    std::vector<uint8_t> body = {w.encoding()};
    body.insert(body.end(), p.mime.begin(), p.mime.end());
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(p.type));
    w.put(&body, p.description, true);
    const auto size = static_cast<uint32_t>(body.size() + p.data.size());
    tag->insert(tag->end(), {'A', 'P', 'I', 'C'});
    if (v23)
        put_be32(tag, size);
    else
        put_syncsafe(tag, size);
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), body.begin(), body.end());
}

void put_user(std::vector<uint8_t> *tag, bool v23, const std::string &desc, const std::string &value) {
    Writer w(v23, {&desc, &value});
    std::vector<uint8_t> body = {w.encoding()};
    w.put(&body, desc, true);
    w.put(&body, value, false);
    put_frame(tag, v23, "TXXX", body);
}

// The date: ID3v2.4's TDRC takes it whole; ID3v2.3 has the year (TYER) and
// the day and month (TDAT, DDMM) apart.
void put_date(std::vector<uint8_t> *tag, bool v23, const std::string &date) {
    if (!v23) return put_text(tag, v23, "TDRC", date);
    put_text(tag, v23, "TYER", date.substr(0, 4));
    if (date.size() == 10) put_text(tag, v23, "TDAT", date.substr(8, 2) + date.substr(5, 2));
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

size_t Id3Parts::size() const { return head.size() + (art ? art->size() : 0) + tail.size(); }

Id3Parts build_id3v2_parts(const Tags &t, size_t total) {
    Id3Parts parts;
    std::vector<uint8_t> &frames = parts.tail;
    const bool v = t.v23;
    put_text(&frames, v, "TIT2", t.title);
    put_text(&frames, v, "TPE1", t.artist);
    put_text(&frames, v, "TALB", t.album);
    put_date(&frames, v, t.year);
    put_text(&frames, v, "TRCK", t.track);
    put_text(&frames, v, "TCON", t.genre);
    put_comment(&frames, v, t.comment);
    for (const auto &f : t.text) {
        if (f.first == "TDRC" || f.first == "TYER")
            put_date(&frames, v, f.second);
        else
            put_text(&frames, v, f.first, f.second);
    }
    put_text(&frames, v, "TSSE", t.encoder);
    for (const auto &u : t.user) put_user(&frames, v, u.first, u.second);
    frames.resize(frames.size() + t.padding, 0);
    // The picture comes first, so that its bytes keep their place when the
    // tag is written again with other values.
    std::vector<uint8_t> &head = parts.head;
    head = {'I', 'D', '3', static_cast<uint8_t>(v ? 3 : 4), 0, 0, 0, 0, 0, 0};
    if (t.picture) {
        put_picture_head(&head, v, *t.picture);
        parts.art = &t.picture->data;
    }
    if (total > parts.size()) frames.resize(frames.size() + total - parts.size(), 0);
    std::vector<uint8_t> size;
    put_syncsafe(&size, static_cast<uint32_t>(parts.size() - 10));
    std::copy(size.begin(), size.end(), head.begin() + 6);
    return parts;
}

std::vector<uint8_t> build_id3v2(const Tags &t, size_t total) {
    Id3Parts parts = build_id3v2_parts(t, total);
    std::vector<uint8_t> tag = std::move(parts.head);
    if (parts.art) tag.insert(tag.end(), parts.art->begin(), parts.art->end());
    tag.insert(tag.end(), parts.tail.begin(), parts.tail.end());
    return tag;
}

void set_text_frame(Tags *t, const std::string &id, const std::string &value) {
    for (auto &f : t->text)
        if (f.first == id) {
            f.second = value;
            return;
        }
    t->text.emplace_back(id, value);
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
