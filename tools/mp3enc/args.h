// Command-line options of mp3enc.
#pragma once

#include <string>
#include <vector>

namespace mp3enc {

struct Options {
    std::vector<std::string> inputs;
    std::string output;        // single input: its output ("-" = stdout)
    std::string out_dir;       // -o DIR: one output per input in DIR
    int bitrate_kbps = 0;      // -b; 0 = default for the rate and channels
    bool bitrate_given = false, abr_given = false;
    bool quality_given = false, vbr_alone = false, preset_given = false;
    bool vbr = false;          // -V, --vbr, --abr or a VBR preset
    int vbr_quality = -1;      // -V N (0 best .. 9); -1 = mean-rate VBR (--abr) or CBR
    bool vbr_fraction = false; // -V 2.5: a fraction given (coded at the nearest level)
    int min_kbps = 0, max_kbps = 0;  // -b and -B with -V: the frames' least and greatest rate
    bool high_quality = false; // -h (the one search there is)
    int effort = -1;           // -q N (0 slowest .. 9 fastest); accepted, see the help
    char mode = 'j';           // -m s|j|m (f, d, l, r map onto these, see the help)
    char channel_pick = 0;     // -m l / -m r: the mono stream is that channel
    std::string mode_note;     // what -m f / -m d became
    bool mode_given = false;
    int lowpass_hz = -1;       // -1 = default for the bit rate, 0 = none
    int highpass_hz = 0;       // 0 = none
    double scale_l = 1, scale_r = 1;  // --scale, --gain, --scale-l/-r
    bool clipdetect = false;
    bool crc = false;          // -p
    bool no_info = false;      // -t: no Info frame (with --decode: no WAV header)
    bool decode = false;       // --decode: MP3 to WAV
    bool nogap = false;        // --nogap: the inputs are one stream cut into tracks
    bool no_progress = false;  // -S
    double disptime = 0;       // --disptime: seconds between progress updates
    int profile = 1;           // --profile: MP3_ENC_SetProfile
    int resample_hz = 0;       // --resample; 0 = only when the rate is unsupported
    bool quiet = false;
    bool verbose = false;
    int jobs = 0;              // 0 = number of cores
    int threads = 0;           // --threads: threads per input; 0 = all cores for one input, 1 for several
    bool demo = false;
    std::string write_demo;    // --write-demo FILE.wav
    bool help = false;
    bool version = false;
    std::string title, artist, album, year, comment, track, genre;
    // --tv ID=value (and TXXX=desc=value) in the order given.
    std::vector<std::pair<std::string, std::string>> frames;
    bool id3v23 = true;        // --id3v2.4 writes ID3v2.4 instead
    int id3_padding = 0;       // --pad-id3v2[-size]
    bool source_tags = true;   // --no-source-tags
    std::string picture;       // --ti FILE
    enum class Id3 { V2, Both, V1 } id3 = Id3::V2;
    bool replaygain = true;    // track gain and peak; --noreplaygain
    bool album_gain = false;   // --album-gain: over all inputs of the run
    // Raw PCM input (-r) and its layout.
    bool raw = false, raw_layout_given = false;
    int raw_rate = 44100, raw_bits = 16;
    bool raw_signed = true, raw_big_endian = false, raw_swap = false;
    bool ignore_length = false;  // --ignorelength: WAV data to the end of the input
};

// Parses argv. Returns false with a one-line reason on a usage error.
bool parse_args(int argc, char **argv, Options *opt, std::string *why);

// Output path for an input in -o mode: DIR/name-without-extension.mp3.
std::string output_in_dir(const std::string &dir, const std::string &input, const char *ext = ".mp3");

void print_help(const char *argv0);

}  // namespace mp3enc
