// ID3v1 genres by number, as players show them.
#pragma once

#include <string>

namespace mp3enc {

constexpr int kGenreCount = 148;
const char *genre_name(int number);  // number in 0..kGenreCount-1

// The number of a genre given as a number or a name (any case); -1 when the
// name is not one of them; -2 when it is a number outside the list.
int genre_number(const std::string &s);

}  // namespace mp3enc
