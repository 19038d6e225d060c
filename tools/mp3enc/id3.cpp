#include "id3.h"

namespace mp3enc {

namespace {

void put_syncsafe(std::vector<uint8_t> *v, uint32_t n) {
    v->push_back(static_cast<uint8_t>((n >> 21) & 0x7F));
    v->push_back(static_cast<uint8_t>((n >> 14) & 0x7F));
    v->push_back(static_cast<uint8_t>((n >> 7) & 0x7F));
    v->push_back(static_cast<uint8_t>(n & 0x7F));
}

void put_frame(std::vector<uint8_t> *tag, const char *id, const std::vector<uint8_t> &body) {
    tag->insert(tag->end(), id, id + 4);
    put_syncsafe(tag, static_cast<uint32_t>(body.size()));
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), body.begin(), body.end());
}

void put_text(std::vector<uint8_t> *tag, const char *id, const std::string &text) {
    if (text.empty()) return;
    std::string t = to_utf8(text);
    std::vector<uint8_t> body = {3};  // UTF-8
    body.insert(body.end(), t.begin(), t.end());
    put_frame(tag, id, body);
}

bool valid_utf8(const std::string &s) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        auto c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

std::string to_utf8(const std::string &s) {
    if (valid_utf8(s)) return s;
    std::string out;
    for (char ch : s) {
        auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::vector<uint8_t> build_id3v2(const Tags &t) {
    std::vector<uint8_t> frames;
    put_text(&frames, "TIT2", t.title);
    put_text(&frames, "TPE1", t.artist);
    put_text(&frames, "TALB", t.album);
    put_text(&frames, "TDRC", t.year);
    put_text(&frames, "TRCK", t.track);
    if (!t.comment.empty()) {
        // Encoding, language, empty description, text.
        std::string c = to_utf8(t.comment);
        std::vector<uint8_t> body = {3, 'e', 'n', 'g', 0};
        body.insert(body.end(), c.begin(), c.end());
        put_frame(&frames, "COMM", body);
    }
    put_text(&frames, "TSSE", t.encoder);
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    put_syncsafe(&tag, static_cast<uint32_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

}  // namespace mp3enc
