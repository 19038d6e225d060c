#include "source_tags.h"

#include <FLAC/metadata.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "text.h"

namespace mp3enc {

namespace {

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "2019-05-03T10:00" and "2019/05" keep what a date of the tag can hold.
std::string tag_date(const std::string &s) {
    std::string d = s;
    for (char &c : d) c = c == '/' ? '-' : c;
    for (size_t n : {size_t{10}, size_t{7}, size_t{4}})
        if (d.size() >= n && valid_date(d.substr(0, n))) return d.substr(0, n);
    return "";
}

// "3", "3/12", or "3" with a total of "12" apart.
std::string number_of(std::string n, const std::string &total) {
    if (n.find('/') == std::string::npos && !total.empty()) n += "/" + total;
    return valid_track(n) ? n : std::string();
}

void from_fields(const std::map<std::string, std::string> &f, SourceTags *out) {
    auto get = [&](const char *k) {
        auto it = f.find(k);
        return it == f.end() || !valid_utf8(it->second) ? std::string() : it->second;
    };
    Tags &t = out->tags;
    t.title = get("TITLE");
    t.artist = get("ARTIST");
    t.album = get("ALBUM");
    t.year = tag_date(get("DATE").empty() ? get("YEAR") : get("DATE"));
    t.track = number_of(get("TRACKNUMBER"), get("TRACKTOTAL").empty() ? get("TOTALTRACKS") : get("TRACKTOTAL"));
    t.genre = get("GENRE");
    t.comment = get("COMMENT").empty() ? get("DESCRIPTION") : get("COMMENT");
    const std::string album_artist = get("ALBUMARTIST").empty() ? get("ALBUM ARTIST") : get("ALBUMARTIST");
    if (!album_artist.empty()) set_text_frame(&t, "TPE2", album_artist);
    const std::string disc = number_of(get("DISCNUMBER"), get("DISCTOTAL").empty() ? get("TOTALDISCS") : get("DISCTOTAL"));
    if (!disc.empty()) set_text_frame(&t, "TPOS", disc);
    if (!get("COMPOSER").empty()) set_text_frame(&t, "TCOM", get("COMPOSER"));
}

bool read_flac(const std::string &path, SourceTags *out) {
    FLAC__StreamMetadata *vc = nullptr;
    if (!FLAC__metadata_get_tags(path.c_str(), &vc)) return false;
    std::map<std::string, std::string> fields;
    const auto &c = vc->data.vorbis_comment;
    for (uint32_t i = 0; i < c.num_comments; ++i) {
        std::string e(reinterpret_cast<const char *>(c.comments[i].entry), c.comments[i].length);
        const size_t eq = e.find('=');
        if (eq == std::string::npos) continue;
        auto key = upper(e.substr(0, eq));
        if (!fields.count(key)) fields[key] = e.substr(eq + 1);  // the first of repeated fields
    }
    FLAC__metadata_object_delete(vc);
    from_fields(fields, out);
    // The front cover, else the largest picture.
    FLAC__StreamMetadata *pic = nullptr;
    if (!FLAC__metadata_get_picture(path.c_str(), &pic, FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, nullptr,
                                    nullptr, ~0u, ~0u, ~0u, ~0u) &&
        !FLAC__metadata_get_picture(path.c_str(), &pic, static_cast<FLAC__StreamMetadata_Picture_Type>(-1), nullptr,
                                    nullptr, ~0u, ~0u, ~0u, ~0u))
        return true;
    const auto &p = pic->data.picture;
    Picture &o = out->picture;
    o.data.assign(p.data, p.data + p.data_length);
    o.mime = image_type(o.data);  // JPEG and PNG only, as --ti
    o.type = static_cast<int>(p.type) <= 20 ? static_cast<int>(p.type) : 0;
    o.description = reinterpret_cast<const char *>(p.description);
    if (!valid_utf8(o.description)) o.description.clear();
    if (o.mime.empty()) o.data.clear();
    FLAC__metadata_object_delete(pic);
    return true;
}

void read_sndfile(const std::string &path, SourceTags *out) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf;
    {
        // libsndfile keeps the error of a failed open in one global: the
        // workers open one at a time.
        static std::mutex open_mutex;
        std::lock_guard<std::mutex> lock(open_mutex);
        sf = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!sf) return;
    static const struct {
        int id;
        const char *key;
    } strings[] = {{SF_STR_TITLE, "TITLE"},   {SF_STR_ARTIST, "ARTIST"},   {SF_STR_ALBUM, "ALBUM"},
                   {SF_STR_DATE, "DATE"},     {SF_STR_TRACKNUMBER, "TRACKNUMBER"},
                   {SF_STR_GENRE, "GENRE"},   {SF_STR_COMMENT, "COMMENT"}};
    std::map<std::string, std::string> fields;
    for (const auto &s : strings)
        if (const char *v = sf_get_string(sf, s.id)) fields[s.key] = v;
    sf_close(sf);
    from_fields(fields, out);
}

}  // namespace

SourceTags read_source_tags(const std::string &path) {
    SourceTags out;
    struct stat st;
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char magic[4] = {};
    const bool flac = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
    std::fclose(f);
    if (!flac || !read_flac(path, &out)) read_sndfile(path, &out);
    return out;
}

}  // namespace mp3enc
