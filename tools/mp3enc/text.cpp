#include "text.h"

#include <cstdint>

namespace mp3enc {

namespace {

bool all_digits(const std::string &s, size_t from, size_t to) {
    // An empty range fails, which is how valid_track() refuses "5/" and "/5".
    if (from >= to || to > s.size()) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

int number(const std::string &s, size_t from, size_t to) {
    // Needs digits only; the callers pass at most four, so v cannot overflow.
    int v = 0;
    for (size_t i = from; i < to; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February has 28 days in 1900 and 29 in 2000. The month must be 1 to 12, or the index leaves
    // the table.
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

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
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, so
        // two-byte sequences need no range check below.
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
        // The last continuation byte sits at i + extra and must lie inside the string.
        if (i + static_cast<size_t>(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            // Each byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
            cp = cp << 6 | (d & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool valid_date(const std::string &s) {
    if (s.size() != 4 && s.size() != 7 && s.size() != 10) return false;
    if (!all_digits(s, 0, 4)) return false;
    if (s.size() == 4) return true;
    if (s[4] != '-' || !all_digits(s, 5, 7)) return false;
    const int month = number(s, 5, 7);
    if (month < 1 || month > 12) return false;
    if (s.size() == 7) return true;
    if (s[7] != '-' || !all_digits(s, 8, 10)) return false;
    const int day = number(s, 8, 10);
    return day >= 1 && day <= days_in_month(number(s, 0, 4), month);
}

bool valid_track(const std::string &s) {
    size_t slash = s.find('/');
    if (slash == std::string::npos) return all_digits(s, 0, s.size());
    // A second slash fails here, as it is not a digit.
    return all_digits(s, 0, slash) && all_digits(s, slash + 1, s.size());
}

std::string printable(const std::string &s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole, valid UTF-8 character passes unless it is a C1 control.
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::string ch = s.substr(i, len);
        const bool c1 = len == 2 && c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (len > 1 && ch.size() == len && valid_utf8(ch) && !c1) {
            out += ch;
            i += len;
        } else {
            escape(c);
            ++i;
        }
    }
    return out;
}

}  // namespace mp3enc
