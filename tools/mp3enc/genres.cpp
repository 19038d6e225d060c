/*
 * Looks up ID3v1 genres both ways in one table whose index is the genre number, by a linear search
 * that ignores ASCII case.
 */
#include "genres.h"

#include <cctype>
#include <cstdlib>

namespace mp3enc {

namespace {

const char *const kGenres[kGenreCount] = {
#include "genres_table.inc"
};

bool same_text(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

const char *genre_name(int number) { return kGenres[number]; }

int genre_number(const std::string &s) {
    // At most four digits, so atoi cannot overflow: "17" gives 17, "148" gives -2, while "00017"
    // is searched as a name.
    if (!s.empty() && s.size() <= 4 && s.find_first_not_of("0123456789") == std::string::npos) {
        int n = std::atoi(s.c_str());
        return n < kGenreCount ? n : -2;
    }
    for (int i = 0; i < kGenreCount; ++i)
        if (same_text(s, kGenres[i])) return i;
    return -1;
}

}  // namespace mp3enc
