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

struct Job {
    std::string input;   // path, "-" for standard input
    std::string output;  // path, "-" for standard output
    std::vector<uint8_t> memory;  // input bytes when not from a path (demo)
    std::string label;   // input name in messages
    const Picture *picture = nullptr;  // --ti, loaded once for all jobs
};

class Loudness;
class Output;

struct JobResult {
    int code = 0;
    std::string error;   // one line, without the program name or file
    std::string file;    // the file the error is about
    std::string summary;
    std::string stats;   // --verbose: how the frames were coded
    double peak = 0;     // of the decoded stream
    std::shared_ptr<Picture> source_picture;  // the input's own cover art, which tags may point at
    // For the album gain: the track's loudness, and the ID3v2 tag written
    // (its frames and reserved size) to be rewritten with the album fields.
    std::shared_ptr<Loudness> loudness;
    Tags tags;
    size_t id3_size = 0;
    std::string output;  // a file that holds that tag at its start
    // With --album-gain: the finished output, still under its temporary
    // name (removed if the run ends without the album gain).
    std::shared_ptr<Output> pending;
};

JobResult encode_job(const Options &opt, Job &job, Progress *progress);

// --nogap: the jobs as the tracks of one gapless stream, in order; stops at
// the first failure. The summaries are printed as each track ends.
std::vector<JobResult> encode_nogap(const Options &opt, std::vector<Job> &jobs, Progress *progress);

// Rewrites the ID3v2 tags of the runs that succeeded with the album gain and
// peak over all of them. Returns false (and says why) on a write failure.
bool write_album_gain(std::vector<JobResult> *results, Progress *progress);

}  // namespace mp3enc
