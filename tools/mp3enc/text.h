// Checks of the text a user gives on the command line.
#pragma once

#include <string>

namespace mp3enc {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points past U+10FFFF.
bool valid_utf8(const std::string &s);

// A calendar date as ID3v2.4 timestamps take it: yyyy, yyyy-mm or yyyy-mm-dd
// (the day within its month, February 29 in leap years only).
bool valid_date(const std::string &s);

// N or N/M, positive decimal numbers.
bool valid_track(const std::string &s);

// A file name as messages show it: control characters (escape sequences,
// newlines, C1 controls) and bytes that are not UTF-8 as \xHH, so that a
// name cannot act on the terminal or forge a line.
std::string printable(const std::string &s);

}  // namespace mp3enc
