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
    const std::string &t = text;  // checked as UTF-8 when given
    std::vector<uint8_t> body = {3};  // UTF-8
    body.insert(body.end(), t.begin(), t.end());
    put_frame(tag, id, body);
}

}  // namespace

std::vector<uint8_t> build_id3v2(const Tags &t) {
    std::vector<uint8_t> frames;
    put_text(&frames, "TIT2", t.title);
    put_text(&frames, "TPE1", t.artist);
    put_text(&frames, "TALB", t.album);
    put_text(&frames, "TDRC", t.year);
    put_text(&frames, "TRCK", t.track);
    if (!t.comment.empty()) {
        // Encoding, language, empty description, text.
        const std::string &c = t.comment;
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
