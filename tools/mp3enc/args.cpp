#include "args.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "genres.h"
#include "text.h"

namespace mp3enc {

namespace {

// Accepts a decimal number in lo..hi that takes up the whole string: "128" passes, "128k" and ""
// do not. *out is written on success only, so a rejected value leaves the field as it was.
bool parse_int(const std::string &s, int lo, int hi, int *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    // errno catches numbers too big for long, for which strtol returns a clamped value; that is
    // why it is cleared before the call.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_double(const std::string &s, double lo, double hi, double *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// A frequency as kHz (under 1000: --resample 22.05, --lowpass 16) or Hz.
bool parse_freq(const std::string &s, int *hz) {
    double v = 0;
    if (!parse_double(s, 0, 1e6, &v)) return false;
    *hz = static_cast<int>(std::lround(v < 1000 ? v * 1000 : v));
    return true;
}

// Lowers ASCII capitals in s only, so the suffix has to be given in lower case: "B.WAV" ends with
// ".wav".
bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// What an option's handler returns: kTaken when the value was taken, else
// the reason it was not ("kbit/s, 8 to 320"), shown after the value.
using Apply = const char *(*)(Options *, const std::string &);
// Success is the null pointer, so a handler must never return nullptr to report a problem.
constexpr const char *kTaken = nullptr;

// One row of the option table. A null value field marks a flag: the parser then refuses an
// attached value and calls apply with an empty string.
struct OptionSpec {
    const char *names;  // spellings, ", " between them
    const char *value;  // the value's name in the help, nullptr for a flag
    const char *help;   // '\n' starts an indented continuation line
    Apply apply;
};

// Shares bitrate_kbps with set_abr. The separate bitrate_given and abr_given marks let
// parse_options refuse the two together, whichever came last.
const char *set_bitrate(Options *o, const std::string &v) {
    if (!parse_int(v, 8, 320, &o->bitrate_kbps)) return "kbit/s, 8 to 320";
    o->bitrate_given = true;
    return kTaken;
}

// Also turns vbr on, so --abr needs no --vbr beside it.
const char *set_abr(Options *o, const std::string &v) {
    if (!parse_int(v, 8, 320, &o->bitrate_kbps)) return "mean kbit/s, 8 to 320";
    o->vbr = true;
    o->abr_given = true;
    return kTaken;
}

// -V 2.5 is coded at the nearest whole level (the note says so).
const char *set_quality(Options *o, const std::string &v) {
    double q = 0;
    if (!parse_double(v, 0, 9.999, &q)) return "VBR quality, 0 (best) to 9";
    o->vbr_quality = std::min(9, static_cast<int>(std::lround(q)));
    o->vbr_fraction = q != std::floor(q);
    o->vbr = true;
    o->quality_given = true;
    return kTaken;
}

// The presets of the usual VBR ladder: medium -V 4, standard -V 2, extreme
// -V 0, insane a constant 320 kbit/s; a number is a mean rate, "cbr N" a
// constant one, and "fast NAME" the same as NAME (there is one search).
const char *set_preset(Options *o, const std::string &value) {
    static const struct {
        const char *name;
        int quality;
    } presets[] = {{"medium", 4}, {"standard", 2}, {"extreme", 0}};
    static const char *kWhat = "medium, standard, extreme, insane, KBPS, cbr KBPS or fast NAME";
    std::string v = value;
    const bool cbr = v.rfind("cbr ", 0) == 0;
    if (cbr || v.rfind("fast ", 0) == 0) v = v.substr(v.find(' ') + 1);
    o->preset_given = true;
    int kbps = 0;
    if (parse_int(v, 8, 320, &kbps)) {
        o->bitrate_kbps = kbps;
        o->vbr = !cbr;
        return kTaken;
    }
    if (cbr) return kWhat;
    for (const auto &p : presets)
        if (v == p.name) {
            o->vbr = true;
            o->vbr_quality = p.quality;
            return kTaken;
        }
    if (v != "insane") return kWhat;
    o->bitrate_kbps = 320;
    return kTaken;
}

// -q N is the effort; -q without a digit after it (an empty value) stays the
// old spelling of --quiet, which scripts still use.
const char *set_effort(Options *o, const std::string &v) {
    if (v.empty()) {
        o->quiet = true;
        return kTaken;
    }
    return parse_int(v, 0, 9, &o->effort) ? kTaken : "effort, 0 (slowest) to 9";
}

// f (forced mid/side) and d (dual channel) have no form of their own here:
// they become j and s with a note; l and r code that channel alone.
const char *set_mode(Options *o, const std::string &v) {
    if (v.size() != 1 || std::strchr("sjmfdlr", v[0]) == nullptr) return "s, j, m, f, d, l or r";
    o->mode = v[0];
    o->channel_pick = 0;
    o->mode_note.clear();
    if (v == "f") {
        o->mode = 'j';
        o->mode_note = "-m f: mid/side is chosen frame by frame (as -m j); it cannot be forced";
    } else if (v == "d") {
        o->mode = 's';
        o->mode_note = "-m d: dual channel is coded as stereo (-m s)";
    } else if (v == "l" || v == "r") {
        o->mode = 'm';
        o->channel_pick = v[0];
    }
    o->mode_given = true;
    return kTaken;
}

const char *set_scale(double *a, double *b, const std::string &v) {
    double x = 0;
    if (!parse_double(v, 0, 1000, &x)) return "a factor, 0 to 1000";
    *a *= x;
    if (b) *b *= x;
    return kTaken;
}

const char *set_lowpass(Options *o, const std::string &v) {
    if (!parse_freq(v, &o->lowpass_hz) || o->lowpass_hz > 48000)
        return "kHz (under 1000) or Hz, up to 48000; 0 for none";
    if (o->lowpass_hz > 0 && o->lowpass_hz < 1000) return "at least 1 kHz";
    return kTaken;
}

const char *set_highpass(Options *o, const std::string &v) {
    if (!parse_freq(v, &o->highpass_hz) || o->highpass_hz > 20000) return "kHz (under 1000) or Hz, up to 20000";
    return kTaken;
}

const char *set_profile(Options *o, const std::string &v) {
    if (!parse_int(v, 0, 1, &o->profile)) return "0 (reference) or 1";
    return kTaken;
}

const char *set_resample(Options *o, const std::string &v) {
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    int hz = 0;
    bool known = false;
    if (parse_freq(v, &hz))
        for (int r : rates) known = known || r == hz;
    if (!known) return "kHz or Hz: 8, 11.025, 12, 16, 22.05, 24, 32, 44.1 or 48 kHz";
    o->resample_hz = hz;
    return kTaken;
}

// Shared by the tag text options. An empty string is not refused here unless valid_utf8 refuses
// it.
const char *set_text(std::string *field, const std::string &v) {
    if (!valid_utf8(v)) return "not valid UTF-8";
    *field = v;
    return kTaken;
}

// --tv ID=value: a text frame by its ID (TPE2=..., TPOS=1/2, TCOM=...), or
// TXXX=description=value.
const char *set_frame(Options *o, const std::string &v) {
    const size_t eq = v.find('=');
    const std::string id = v.substr(0, eq);
    bool ok = eq == 4 && id[0] == 'T';
    for (char c : id) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok) return "ID=value with a text frame ID (TPE2, TPOS, TCOM ...) or TXXX=description=value";
    const std::string value = v.substr(eq + 1);
    if (!valid_utf8(value)) return "not valid UTF-8";
    if (id == "TXXX" && value.find('=') == std::string::npos) return "TXXX=description=value";
    if ((id == "TRCK" || id == "TPOS") && !valid_track(value)) return "N or N/TOTAL";
    int number = 0;
    if ((id == "TBPM" || id == "TLEN" || id == "TYER") && !parse_int(value, 0, 1 << 30, &number))
        return "a number";
    o->frames.emplace_back(id, value);
    return kTaken;
}

const char *set_raw_rate(Options *o, const std::string &v) {
    // Each option that describes the raw layout sets this mark, so that parse_options can refuse
    // them when -r is absent.
    o->raw_layout_given = true;
    char *end = nullptr;
    const double khz = std::strtod(v.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, fails too: each comparison
    // with NaN is false.
    if (v.empty() || *end != '\0' || !(khz >= 1 && khz <= 768)) return "kHz, 1 to 768";
    // Adding 0.5 rounds to the nearest hertz, so that 44.1 gives 44100 even if the product falls
    // just below it.
    o->raw_rate = static_cast<int>(khz * 1000 + 0.5);
    return kTaken;
}

const OptionSpec kOptions[] = {
    {"-b, --bitrate", "KBPS",
     "constant bit rate. MPEG-1 (32-48 kHz): 32 40 48 56 64 80 96\n"
     "112 128 160 192 224 256 320; MPEG-2/2.5 (8-24 kHz): 8 16 24\n"
     "32 40 48 56 64 80 96 112 128 144 160. Default: 128 at 32-48\n"
     "kHz, 64 at 16-24 kHz, 32 at 8-12 kHz (stereo); half of that\n"
     "for mono",
     set_bitrate},
    {"-B", "KBPS", "with -V: the greatest bit rate a frame takes (-b the least)",
     [](Options *o, const std::string &v) {
         return parse_int(v, 8, 320, &o->max_kbps) ? kTaken : "kbit/s, 8 to 320";
     }},
    {"-V", "N",
     "variable bit rate by quality: every frame takes the rate its\n"
     "content needs; N from 0 (best, largest) to 9 (smallest), also\n"
     "-VN; a fraction (-V 2.5) is coded at the nearest level. On\n"
     "music at 44.1 kHz stereo about 245 (-V 0), 180 (-V 2), 130\n"
     "(-V 4), 95 (-V 6) and 55 (-V 9) kbit/s. -b and -B bound the\n"
     "frames' rates. Not with --profile 0",
     set_quality},
    {"-v, --vbr", nullptr, "same as -V 4",
     [](Options *o, const std::string &) { o->vbr = true; o->vbr_alone = true; return kTaken; }},
    {"--preset", "NAME",
     "medium (-V 4), standard (-V 2), extreme (-V 0), insane\n"
     "(-b 320); KBPS (--abr KBPS); cbr KBPS (-b KBPS); fast NAME\n"
     "(the same as NAME)",
     set_preset},
    {"--abr", "KBPS",
     "variable bit rate with mean KBPS over the stream; below 32\n"
     "at 32-48 kHz the stream is coded at half the rate",
     set_abr},
    {"-q", "[N]",
     "effort, 0 (slowest) to 9: accepted for scripts written for\n"
     "other encoders; this encoder has one search and codes alike\n"
     "at every N. Without a single digit after it, the same as\n"
     "--quiet (an input named 0 to 9 after it: ./N)",
     set_effort},
    {"-h", nullptr,
     "high quality: accepted for scripts written for other encoders\n"
     "(there is one search, the best)",
     [](Options *o, const std::string &) { o->high_quality = true; return kTaken; }},
    {"-m, --mode", "MODE",
     "s stereo, j joint stereo (mid/side where it pays; default),\n"
     "m mono, l or r the left or right channel alone as mono;\n"
     "f is coded as j and d as s (with a note)",
     set_mode},
    {"-a, --mono", nullptr, "same as -m m; downmixes any number of input channels",
     [](Options *o, const std::string &) { return set_mode(o, "m"); }},
    {"--lowpass", "FREQ",
     "highest frequency coded, kHz (under 1000) or Hz; 0 for none.\n"
     "Default by bit rate per\n"
     "channel: <=8 kbit/s 3000 Hz, 12: 4500, 16: 5500, 20: 7000,\n"
     "24: 8000, 32: 11000, 40: 13500, 48: 15000, 56: 16000,\n"
     "64: 17000, 80: 18500, 96: 19500, above: 20000 (capped at half\n"
     "the sample rate)",
     set_lowpass},
    {"--highpass", "FREQ", "remove what lies below FREQ (kHz under 1000, or Hz) before\nencoding",
     set_highpass},
    {"--scale", "X", "multiply the input by X before encoding (samples beyond full\nscale are clipped and counted)",
     [](Options *o, const std::string &v) { return set_scale(&o->scale_l, &o->scale_r, v); }},
    {"--scale-l", "X", "multiply the left channel by X",
     [](Options *o, const std::string &v) { return set_scale(&o->scale_l, nullptr, v); }},
    {"--scale-r", "X", "multiply the right channel by X",
     [](Options *o, const std::string &v) { return set_scale(&o->scale_r, nullptr, v); }},
    {"--gain", "DB", "change the level by DB decibels, -20 to +12",
     [](Options *o, const std::string &v) {
         double db = 0;
         if (!parse_double(v, -20, 12, &db)) return "dB, -20 to +12";
         o->scale_l *= std::pow(10.0, db / 20);
         o->scale_r *= std::pow(10.0, db / 20);
         return kTaken;
     }},
    {"--clipdetect", nullptr, "say whether the decoded stream clips and how far its peak\nis from full scale",
     [](Options *o, const std::string &) { o->clipdetect = true; return kTaken; }},
    {"-p", nullptr, "protect every frame with a CRC-16 (2 bytes a frame)",
     [](Options *o, const std::string &) { o->crc = true; return kTaken; }},
    {"-t", nullptr,
     "no Info frame (players then estimate the duration and decode\n"
     "the encoder delay); with --decode: raw PCM, no WAV header",
     [](Options *o, const std::string &) { o->no_info = true; return kTaken; }},
    {"--profile", "N",
     "rate control: 1 (default) spends the bits where they are heard,\n"
     "0 is the reference behaviour",
     set_profile},
    {"--resample", "FREQ",
     "encode at FREQ, kHz or Hz: 8, 11.025, 12, 16, 22.05, 24, 32,\n"
     "44.1 or 48. Other input rates are resampled to the nearest of\n"
     "these anyway, and a -b rate the input's rate has not to the\n"
     "nearest that has it",
     set_resample},
    {"--tt, --title", "TEXT", "title (tag text is UTF-8)",
     [](Options *o, const std::string &v) { return set_text(&o->title, v); }},
    {"--ta, --artist", "TEXT", "artist", [](Options *o, const std::string &v) { return set_text(&o->artist, v); }},
    {"--tl, --album", "TEXT", "album", [](Options *o, const std::string &v) { return set_text(&o->album, v); }},
    {"--ty, --year", "YYYY[-MM[-DD]]", "recording date",
     [](Options *o, const std::string &v) {
         if (!valid_date(v)) return "a date: yyyy, yyyy-mm or yyyy-mm-dd";
         o->year = v;
         return kTaken;
     }},
    {"--tn, --track", "N[/M]", "track number, optionally of M",
     [](Options *o, const std::string &v) {
         if (!valid_track(v)) return "N or N/TOTAL";
         o->track = v;
         return kTaken;
     }},
    {"--tg, --genre", "GENRE",
     "genre: an ID3v1 genre by name or number (0-147), or any\n"
     "other name (ID3v2 only)",
     [](Options *o, const std::string &v) {
         const int n = genre_number(v);
         if (n == -2) return "unknown genre number; 0 to 147";
         if (n >= 0) {
             o->genre = genre_name(n);
             return kTaken;
         }
         return set_text(&o->genre, v);
     }},
    {"--tc, --comment", "TEXT", "comment", [](Options *o, const std::string &v) { return set_text(&o->comment, v); }},
    {"--tv", "ID=VALUE",
     "any text frame: TPE2=album artist, TPOS=disc (N/M),\n"
     "TCOM=composer ...; TXXX=DESCRIPTION=VALUE a user frame",
     set_frame},
    {"--ti", "FILE", "cover art: a JPEG or PNG file of at most 16 MiB",
     [](Options *o, const std::string &v) { o->picture = v; return kTaken; }},
    {"--add-id3v1", nullptr,
     "also write an ID3v1 tag at the end (Latin-1, fields cut to\n"
     "their 30 bytes)",
     [](Options *o, const std::string &) { o->id3 = Options::Id3::Both; return kTaken; }},
    {"--id3v1-only", nullptr, "write only the ID3v1 tag",
     [](Options *o, const std::string &) { o->id3 = Options::Id3::V1; return kTaken; }},
    {"--id3v2-only", nullptr, "write only the ID3v2 tag (the default)",
     [](Options *o, const std::string &) { o->id3 = Options::Id3::V2; return kTaken; }},
    {"--id3v2.3", nullptr,
     "write ID3v2.3 (the default: the version every player reads,\n"
     "Windows before 10 and older car and portable players included)",
     [](Options *o, const std::string &) { o->id3v23 = true; return kTaken; }},
    {"--id3v2.4", nullptr, "write ID3v2.4 (UTF-8 text, full dates)",
     [](Options *o, const std::string &) { o->id3v23 = false; return kTaken; }},
    {"--pad-id3v2", nullptr, "same as --pad-id3v2-size 128",
     [](Options *o, const std::string &) { o->id3_padding = 128; return kTaken; }},
    {"--pad-id3v2-size", "N", "leave N bytes of padding in the ID3v2 tag for later edits",
     [](Options *o, const std::string &v) {
         return parse_int(v, 0, 1 << 20, &o->id3_padding) ? kTaken : "bytes, 0 to 1048576";
     }},
    {"--no-source-tags", nullptr,
     "do not copy the input's own tags (FLAC/Vorbis comments, WAV\n"
     "LIST/INFO, AIFF text chunks, FLAC pictures), which are copied\n"
     "by default with the options above overriding them",
     [](Options *o, const std::string &) { o->source_tags = false; return kTaken; }},
    {"--noreplaygain", nullptr,
     "do not measure ReplayGain (by default the track gain to -18\n"
     "LUFS and the peak go into the ID3v2 tag and the Info frame)",
     [](Options *o, const std::string &) { o->replaygain = false; return kTaken; }},
    {"--album-gain", nullptr,
     "also the album gain and peak over all inputs of the run (with\n"
     "one input the album is that track)",
     [](Options *o, const std::string &) { o->album_gain = true; return kTaken; }},
    {"-r", nullptr,
     "INPUT is raw PCM: interleaved, 44.1 kHz, 16-bit signed\n"
     "little-endian stereo unless the options below say otherwise",
     [](Options *o, const std::string &) { o->raw = true; return kTaken; }},
    {"-s", "KHZ", "raw input's sample rate in kHz (44.1, 48, 8 ...)", set_raw_rate},
    {"--bitwidth", "BITS", "raw input's sample size: 8, 16, 24 or 32",
     [](Options *o, const std::string &v) {
         o->raw_layout_given = true;
         if (v != "8" && v != "16" && v != "24" && v != "32") return "8, 16, 24 or 32";
         o->raw_bits = std::atoi(v.c_str());
         return kTaken;
     }},
    {"--signed", nullptr, "raw samples are signed (the default)",
     [](Options *o, const std::string &) { o->raw_layout_given = true; o->raw_signed = true; return kTaken; }},
    {"--unsigned", nullptr, "raw samples are unsigned (offset by half the range)",
     [](Options *o, const std::string &) { o->raw_layout_given = true; o->raw_signed = false; return kTaken; }},
    {"--little-endian", nullptr, "raw samples are little-endian (the default)",
     [](Options *o, const std::string &) { o->raw_layout_given = true; o->raw_big_endian = false; return kTaken; }},
    {"--big-endian", nullptr, "raw samples are big-endian",
     [](Options *o, const std::string &) { o->raw_layout_given = true; o->raw_big_endian = true; return kTaken; }},
    {"-x", nullptr, "swap the bytes of raw samples (the other byte order)",
     [](Options *o, const std::string &) { o->raw_layout_given = true; o->raw_swap = true; return kTaken; }},
    {"--decode", nullptr, "decode an MP3 INPUT to a 16-bit WAV OUTPUT (libmpg123)",
     [](Options *o, const std::string &) { o->decode = true; return kTaken; }},
    {"--nogap", nullptr,
     "the inputs are the tracks of one stream: encoded as one, cut\n"
     "at the track boundaries into gapless files (each INPUT as\n"
     "INPUT.mp3, or in -o DIR)",
     [](Options *o, const std::string &) { o->nogap = true; return kTaken; }},
    {"--nogapout", "DIR", "same as -o DIR",
     [](Options *o, const std::string &v) {
         if (v.empty()) return "a directory";
         o->out_dir = v;
         return kTaken;
     }},
    {"--ignorelength", nullptr, "read WAV data to the end of the input, whatever its header says",
     [](Options *o, const std::string &) { o->ignore_length = true; return kTaken; }},
    {"-o, --output-dir", "DIR",
     "write one file per INPUT into DIR, a.wav as DIR/a.mp3 (made\n"
     "with its parents when missing)",
     [](Options *o, const std::string &v) {
         if (v.empty()) return "a directory";
         o->out_dir = v;
         return kTaken;
     }},
    {"-j, --jobs", "N", "encode N inputs in parallel (default: number of cores)",
     [](Options *o, const std::string &v) {
         return parse_int(v, 1, 1024, &o->jobs) ? kTaken : "1 to 1024";
     }},
    {"--threads", "N",
     "threads for one input: the analysis runs ahead of the coding on a\n"
     "second thread, the loudness on a third, the decode of the output for\n"
     "its peak on a fourth, with the same bytes (default: the cores for a\n"
     "single input, else 1; 1 switches it off)",
     [](Options *o, const std::string &v) {
         return parse_int(v, 1, 1024, &o->threads) ? kTaken : "1 to 1024";
     }},
    {"--quiet, --silent", nullptr, "print nothing but errors",
     [](Options *o, const std::string &) { o->quiet = true; return kTaken; }},
    {"-S", nullptr, "no progress bar (the summary line stays)",
     [](Options *o, const std::string &) { o->no_progress = true; return kTaken; }},
    {"--disptime", "SECONDS", "update the progress bar every SECONDS",
     [](Options *o, const std::string &v) {
         return parse_double(v, 0.01, 3600, &o->disptime) ? kTaken : "seconds, 0.01 to 3600";
     }},
    {"--nohist", nullptr, "accepted: the summary shows the bit-rate spread in one line",
     [](Options *, const std::string &) -> const char * { return kTaken; }},
    {"--verbose", nullptr,
     "print the input's description, notes, a stats line (mid/side\n"
     "and short-block shares, low-pass) and the summary",
     [](Options *o, const std::string &) { o->verbose = true; return kTaken; }},
    {"--demo", nullptr,
     "encode a generated sample piece (tones, a chord, clicks and\n"
     "drums, 8 s) to OUTPUT (default demo.mp3); implies --verbose",
     [](Options *o, const std::string &) { o->demo = true; return kTaken; }},
    {"--write-demo", "FILE.wav", "write the sample piece as 16-bit WAV and exit",
     [](Options *o, const std::string &v) { o->write_demo = v; return kTaken; }},
    {"-?, --help", nullptr, "this help",
     [](Options *o, const std::string &) { o->help = true; return kTaken; }},
    {"--version", nullptr, "version",
     [](Options *o, const std::string &) { o->version = true; return kTaken; }},
};

// Compares name with each spelling in the ", " separated list. For "-b, --bitrate" the first pass
// compares 2 characters, skips the comma and blank, and the second compares the remaining 9.
// Lengths must agree, so an abbreviation such as "--bit" does not match.
bool spelled(const OptionSpec &spec, const std::string &name) {
    const char *p = spec.names;
    while (*p) {
        const char *end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (name.size() == n && name.compare(0, n, p, n) == 0) return true;
        p += n;
        while (*p == ',' || *p == ' ') ++p;
    }
    return false;
}

const OptionSpec *find_option(const std::string &name) {
    for (const OptionSpec &spec : kOptions)
        if (spelled(spec, name)) return &spec;
    return nullptr;
}

// A lone digit: the value of an option whose value may be left out.
bool is_digit_arg(const char *a) { return a[0] >= '0' && a[0] <= '9' && a[1] == '\0'; }

// Splits "--name=value" and "-bVALUE"; returns whether a value was attached.
bool split_argument(const std::string &a, std::string *name, std::string *value) {
    *name = a;
    // Long options split at the first '=', so a value may itself contain one: "--title=a=b" gives
    // "a=b". "--title=" counts as attached with an empty value.
    if (a.compare(0, 2, "--") == 0) {
        size_t eq = a.find('=');
        if (eq == std::string::npos) return false;
        *name = a.substr(0, eq);
        *value = a.substr(eq + 1);
        return true;
    }
    // For short options everything after the second character is the value: "-b128" gives "-b" and
    // "128". Hence flags can't be bundled: "-qv" is -q with the value "v", which is refused.
    if (a.size() <= 2) return false;
    *name = a.substr(0, 2);
    *value = a.substr(2);
    return true;
}

bool check_profile(Options *opt, std::string *why);

// -b, --abr, -V, -v and --preset: one choice of the rate (-b with -V or -v
// its least rate), and quality VBR only where the rate control has it.
bool check_rate_choice(Options *opt, std::string *why) {
    const bool by_quality = opt->quality_given || opt->vbr_alone;
    const int choices = (opt->bitrate_given && !by_quality ? 1 : 0) + (opt->abr_given ? 1 : 0) +
                        (opt->quality_given ? 1 : 0) + (opt->preset_given ? 1 : 0) + (opt->vbr_alone ? 1 : 0);
    if (choices > 1) {
        *why = "-b, --abr, -V, -v and --preset each choose the rate; give one (-b and -B bound -V)";
        return false;
    }
    if (opt->vbr_alone) opt->vbr_quality = 4;
    if (opt->max_kbps != 0 && !by_quality) {
        *why = "-B is the greatest rate of VBR by quality (-V); give it with -V";
        return false;
    }
    if (by_quality && opt->bitrate_given && opt->max_kbps != 0 && opt->bitrate_kbps > opt->max_kbps) {
        *why = "-b " + std::to_string(opt->bitrate_kbps) + " (the least rate) is above -B " +
               std::to_string(opt->max_kbps);
        return false;
    }
    if (!by_quality || !opt->bitrate_given) return check_profile(opt, why);
    opt->min_kbps = opt->bitrate_kbps;
    opt->bitrate_kbps = 0;
    opt->bitrate_given = false;
    return check_profile(opt, why);
}

bool check_profile(Options *opt, std::string *why) {
    if (opt->vbr_quality >= 0 && opt->profile == 0) {
        *why = "VBR by quality (-V, -v, --preset) needs profile 1; --profile 0 has --abr only";
        return false;
    }
    return true;
}

// The options of argv; the rest in *positional.
bool parse_options(int argc, char **argv, Options *opt, std::vector<std::string> *positional, std::string *why) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            positional->push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name, value;
        bool attached = split_argument(a, &name, &value);
        const OptionSpec *spec = find_option(name);
        if (!spec) {
            *why = "unknown option " + name + " (see --help)";
            return false;
        }
        if (!spec->value && attached) {
            *why = "option " + name + " takes no value";
            return false;
        }
        if (name == "--preset" && (value == "cbr" || value == "fast") && attached && i + 1 < argc) {
            value += std::string(" ") + argv[++i];
        } else if (spec->value && spec->value[0] == '[' && !attached) {
            // An optional value: only a lone digit after the option is one.
            if (i + 1 < argc && is_digit_arg(argv[i + 1])) value = argv[++i];
        } else if (spec->value && !attached) {
            if (i + 1 >= argc) {
                *why = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
            // --preset cbr 192, --preset fast standard: two words.
            if (name == "--preset" && (value == "cbr" || value == "fast") && i + 1 < argc)
                value += std::string(" ") + argv[++i];
        }
        const char *bad = spec->apply(opt, value);
        if (bad) {
            *why = "invalid value '" + value + "' for " + name + " (" + bad + ")";
            return false;
        }
    }
    if (opt->bitrate_given && opt->abr_given) {
        *why = "-b and --abr both set the bit rate; give one";
        return false;
    }
    if (!check_rate_choice(opt, why)) return false;
    if (opt->raw_layout_given && !opt->raw) {
        *why = "-s, --bitwidth, --signed, --unsigned, --little-endian, --big-endian and -x describe raw input (-r)";
        return false;
    }
    if (opt->album_gain && !opt->replaygain) {
        *why = "--album-gain and --noreplaygain contradict each other";
        return false;
    }
    if (opt->decode && (opt->nogap || opt->demo || opt->raw)) {
        *why = "--decode reads an MP3 file; --nogap, --demo and -r do not apply";
        return false;
    }
    return true;
}

// False also when stat fails, so an output that does not exist yet counts as no folder. stat
// follows symbolic links, so a link to a folder counts as one.
bool is_directory(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool resolve_demo(const std::vector<std::string> &positional, Options *opt, std::string *why) {
    // The demo piece is the input; at most an output may be named.
    if (!opt->out_dir.empty()) {
        *why = "--demo writes one file; -o DIR does not apply";
        return false;
    }
    if (positional.size() > 1) {
        *why = "--demo takes at most one OUTPUT";
        return false;
    }
    // opt->inputs is left alone here, as the demo piece has no input file.
    opt->output = positional.empty() ? "demo.mp3" : positional[0];
    return true;
}

bool resolve_out_dir(const std::vector<std::string> &positional, Options *opt, std::string *why) {
    for (const std::string &p : positional)
        if (p == "-") {
            *why = opt->nogap ? "--nogap reads files, not standard input"
                              : "standard input needs an explicit OUTPUT, not -o DIR";
            return false;
        }
    opt->inputs = positional;
    for (size_t a = 0; a < positional.size(); ++a)
        for (size_t b = a + 1; b < positional.size(); ++b)
            if (output_in_dir(opt->out_dir, positional[a]) == output_in_dir(opt->out_dir, positional[b])) {
                *why = "'" + positional[a] + "' and '" + positional[b] + "' would both be written to '" +
                       output_in_dir(opt->out_dir, positional[a]) + "'";
                return false;
            }
    return true;
}

bool resolve_single(const std::vector<std::string> &positional, Options *opt, std::string *why) {
    if (positional.size() > 2) {
        *why = is_directory(positional.back())
                   ? "several inputs go into a folder with -o " + positional.back()
                   : "several inputs need -o DIR";
        return false;
    }
    opt->inputs.push_back(positional[0]);
    if (positional.size() == 1) {
        opt->output = positional[0] == "-" ? "-" : output_in_dir("", positional[0], opt->decode ? ".wav" : ".mp3");
    } else if (opt->decode) {
        opt->output = positional[1];
    } else {
        opt->output = positional[1];
        if (opt->output != "-" && is_directory(opt->output)) {
            *why = "OUTPUT '" + opt->output + "' is a folder; to write into it, use -o " + opt->output;
            return false;
        }
        // Guards against "mp3enc a.wav b.wav" overwriting the second input.
        static const char *inputs[] = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".caf", ".w64"};
        for (const char *ext : inputs)
            if (ends_with(opt->output, ext)) {
                *why = "OUTPUT '" + opt->output + "' looks like an audio input; use -o DIR for several inputs";
                return false;
            }
    }
    if (opt->output != "-" && opt->output == opt->inputs[0]) {
        *why = "INPUT and OUTPUT are the same file";
        return false;
    }
    return true;
}

// Sets the help text in column 19, after 2 blanks and a 17-wide field. A heading of up to 15
// characters keeps a gap of at least 2 and shares the line, as "--abr KBPS" does with its 10; "-b,
// --bitrate KBPS" has 18 and gets its own line.
void print_wrapped(const char *first, const char *text) {
    if (std::strlen(first) >= 16)
        std::printf("  %s\n%19s", first, "");
    else
        std::printf("  %-17s", first);
    for (const char *p = text; *p; ++p) {
        std::putchar(*p);
        if (*p == '\n') std::printf("%19s", "");
    }
    std::putchar('\n');
}

}  // namespace

bool parse_args(int argc, char **argv, Options *opt, std::string *why) {
    std::vector<std::string> positional;
    if (!parse_options(argc, argv, opt, &positional, why)) return false;
    if (opt->help || opt->version || !opt->write_demo.empty()) return true;
    if (opt->demo) return resolve_demo(positional, opt, why);
    if (positional.empty()) {
        *why = "no INPUT given (see --help; --demo encodes a generated sample)";
        return false;
    }
    if (!opt->out_dir.empty() || opt->nogap) return resolve_out_dir(positional, opt, why);
    return resolve_single(positional, opt, why);
}

std::string output_in_dir(const std::string &dir, const std::string &input, const char *ext) {
    std::string base = input;
    if (!dir.empty()) {
        size_t slash = base.find_last_of('/');
        if (slash != std::string::npos) base = base.substr(slash + 1);
    }
    size_t dot = base.find_last_of('.');
    size_t slash = base.find_last_of('/');
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1))
        base = base.substr(0, dot);
    base += ext;
    if (dir.empty()) return base;
    return dir.back() == '/' ? dir + base : dir + "/" + base;
}

void print_help(const char *argv0) {
    std::printf(
        "Usage: %s [options] INPUT [OUTPUT]\n"
        "       %s [options] -o DIR INPUT...\n"
        "       %s [options] --demo [OUTPUT]\n"
        "       %s --decode INPUT.mp3 [OUTPUT.wav]\n"
        "\n"
        "Encodes WAV (any chunk order, PCM 8/16/24/32-bit, float, EXTENSIBLE), AIFF, FLAC,\n"
        "MP3 (decoded and encoded again) and the other formats of libsndfile, or raw PCM\n"
        "(-r), to MPEG-1/2/2.5 Layer III. The input's tags and FLAC pictures are copied.\n"
        "'-' as INPUT reads standard input, as OUTPUT writes standard output. Without\n"
        "OUTPUT the output is INPUT with its extension replaced by .mp3 (a.wav: a.mp3),\n"
        "or standard output when INPUT is '-'.\n"
        "\n"
        "Options:\n",
        argv0, argv0, argv0, argv0);
    for (const OptionSpec &spec : kOptions) {
        std::string first = spec.names;
        if (spec.value) first += std::string(" ") + spec.value;
        print_wrapped(first.c_str(), spec.help);
    }
    std::printf(
        "\n"
        "The first frame is an Info frame (frame count, byte count, seek table, encoder\n"
        "delay and padding), so that players show the true duration and decoders that\n"
        "read the delay and padding (mpg123) decode exactly the input samples.\n"
        "\n"
        "A file OUTPUT is written under a temporary name in its folder and renamed\n"
        "when the encode succeeded: a failed or interrupted run leaves an older file of\n"
        "that name as it was. Devices, pipes and standard output are written in place.\n"
        "\n"
        "Exit status: 0 success, 1 usage error, 2 input error, 3 output error,\n"
        "4 encoder error, 130 interrupted (SIGINT), 143 terminated (SIGTERM).\n");
}

}  // namespace mp3enc
