// The MPEG versions' frame lengths and bit rates, for checking options and
// reporting.
#pragma once

namespace mp3enc {

// 1 for MPEG-1 (32-48 kHz), 2 for MPEG-2 (16-24 kHz), 3 for MPEG-2.5.
int mpeg_version(int rate);
int samples_per_frame(int rate);
// The 14 bit rates in kbit/s of the rate's version (indices 1..14).
const int *bitrate_table(int rate);

}  // namespace mp3enc
