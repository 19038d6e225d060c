// The tags an input file carries, to be copied into its MP3: FLAC's Vorbis
// comments and pictures (libFLAC), the text chunks of WAV (LIST/INFO) and
// AIFF and what else libsndfile reads.
#pragma once

#include <string>
#include <vector>

#include "id3.h"

namespace mp3enc {

struct SourceTags {
    Tags tags;       // title ... genre, and text frames TPE2, TPOS, TCOM
    Picture picture; // mime empty when the source has none
    // ReplayGain values in the source are not copied: they describe the
    // source's own level, measured anew here.
};

// The tags of a regular file; empty for pipes, standard input and files
// without tags. Values that are not valid UTF-8, or dates and numbers an ID3
// frame cannot hold, are left out.
SourceTags read_source_tags(const std::string &path);

}  // namespace mp3enc
