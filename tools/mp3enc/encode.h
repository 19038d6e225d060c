// Encoding one input to one output file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "id3.h"
#include "progress.h"

namespace mp3enc {

// Decoded position of the first input sample in the library's stream: the
// analysis and synthesis filterbanks' 481 samples, plus a granule for the
// one-granule frames of MPEG-2 and 2.5, whose MDCT runs a granule behind.
// Measured with libmpg123 (the command-line tests check it).
int library_delay(int rate);
// Synthesis delay that decoders reading the Info-tag extension add to the
// recorded encoder delay themselves.
constexpr int kDecoderDelay = 529;
// Decoded position of the first input sample in the streams the tool
// writes. The first granule a decoder receives has no predecessor to overlap
// with, and the synthesis of its first half reaches about 1088 samples into
// the decoded stream: input placed earlier decodes distorted. Nor may that
// granule be short, so an attack at the first sample needs one granule more
// to get its start block. Two granules after the decoder's own delay code
// the first sample like any later one, at every rate.
constexpr int kStreamDelay = kDecoderDelay + 1152;
// Silence put before the input to place it at kStreamDelay.
int lead_in(int rate);

struct Job {
    std::string input;   // path, "-" for standard input
    std::string output;  // path, "-" for standard output
    std::vector<uint8_t> memory;  // input bytes when not from a path (demo)
    std::string label;   // input name in messages
    const Picture *picture = nullptr;  // --ti, loaded once for all jobs
};

class Loudness;

struct JobResult {
    int code = 0;
    std::string error;   // one line, without the program name or file
    std::string file;    // the file the error is about
    std::string summary;
    // For the album gain: the track's loudness, and the ID3v2 tag written
    // (its frames and reserved size) to be rewritten with the album fields.
    std::shared_ptr<Loudness> loudness;
    Tags tags;
    size_t id3_size = 0;
    std::string output;  // a file that holds that tag at its start
};

// Default CBR rate for the sample rate and channel count, kbit/s.
int default_kbps(int rate, int channels);
// Default lowpass for a bit rate per channel, Hz (before the Nyquist cap).
int default_lowpass(int kbps_per_channel);

JobResult encode_job(const Options &opt, Job &job, Progress *progress);

// Rewrites the ID3v2 tags of the runs that succeeded with the album gain and
// peak over all of them. Returns false (and says why) on a write failure.
bool write_album_gain(std::vector<JobResult> *results, Progress *progress);

}  // namespace mp3enc
