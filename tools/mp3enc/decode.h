// --decode: an MP3 file to 16-bit WAV (or raw PCM with -t) through
// libmpg123, gapless (the encoder delay and padding of an Info frame cut).
#pragma once

#include "args.h"
#include "progress.h"

namespace mp3enc {

// The exit code; errors are reported through progress.
int decode_mp3(const Options &opt, Progress *progress);

}  // namespace mp3enc
