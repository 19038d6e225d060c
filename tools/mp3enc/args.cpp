#include "args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mp3enc {

namespace {

bool parse_int(const std::string &s, int lo, int hi, int *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool all_digits(const std::string &s, size_t from, size_t to) {
    if (from >= to || to > s.size()) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// ID3v2.4 wants a timestamp: yyyy, yyyy-MM or yyyy-MM-dd.
bool valid_year(const std::string &s) {
    if (s.size() != 4 && s.size() != 7 && s.size() != 10) return false;
    if (!all_digits(s, 0, 4)) return false;
    if (s.size() >= 7 && (s[4] != '-' || !all_digits(s, 5, 7))) return false;
    if (s.size() == 10 && (s[7] != '-' || !all_digits(s, 8, 10))) return false;
    return true;
}

// N or N/M.
bool valid_track(const std::string &s) {
    size_t slash = s.find('/');
    if (slash == std::string::npos) return all_digits(s, 0, s.size());
    return all_digits(s, 0, slash) && all_digits(s, slash + 1, s.size());
}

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

// A lone digit: the value of -q rather than a file name.
bool is_digit_arg(const char *a) { return a[0] >= '0' && a[0] <= '9' && a[1] == '\0'; }

// The presets of the usual VBR ladder: medium -V 4, standard -V 2, extreme
// -V 0, insane a constant 320 kbit/s.
bool apply_preset(const std::string &name, Options *opt) {
    static const struct {
        const char *name;
        int quality;
    } presets[] = {{"medium", 4}, {"standard", 2}, {"extreme", 0}};
    for (const auto &p : presets)
        if (name == p.name) {
            opt->vbr = true;
            opt->vbr_quality = p.quality;
            return true;
        }
    if (name != "insane") return false;
    opt->bitrate_kbps = 320;
    return true;
}

}  // namespace

bool parse_args(int argc, char **argv, Options *opt, std::string *why) {
    std::vector<std::string> positional;
    bool options_done = false;
    bool bitrate_given = false, abr_given = false;
    bool quality_given = false, vbr_alone = false, preset_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        if (a.compare(0, 2, "--") == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
        } else if (a.size() > 2) {  // -b128
            name = a.substr(0, 2);
            value = a.substr(2);
            has_value = true;
        }
        auto need = [&](std::string *v) {
            if (has_value) {
                *v = value;
                return true;
            }
            if (i + 1 >= argc) {
                *why = "option " + name + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        auto bad = [&](const std::string &v, const char *what) {
            *why = "invalid value '" + v + "' for " + name + " (" + what + ")";
            return false;
        };
        auto flag = [&]() {
            if (has_value) {
                *why = "option " + name + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        if (name == "-h" || name == "--help") {
            if (!flag()) return false;
            opt->help = true;
        } else if (name == "--version") {
            if (!flag()) return false;
            opt->version = true;
        } else if (name == "-V") {
            if (!need(&v)) return false;
            if (!parse_int(v, 0, 9, &opt->vbr_quality)) return bad(v, "VBR quality, 0 (best) to 9");
            opt->vbr = true;
            quality_given = true;
        } else if (name == "--quiet" || name == "--silent") {
            if (!flag()) return false;
            opt->quiet = true;
        } else if (name == "-q") {
            // -q N is the effort; -q without a digit after it stays the old
            // spelling of --quiet, which scripts still use.
            if (has_value || (i + 1 < argc && is_digit_arg(argv[i + 1]))) {
                if (!need(&v)) return false;
                if (!parse_int(v, 0, 9, &opt->effort)) return bad(v, "effort, 0 (slowest) to 9");
            } else {
                opt->quiet = true;
            }
        } else if (name == "-v" || name == "--verbose") {
            if (!flag()) return false;
            opt->verbose = true;
        } else if (name == "--mono") {
            if (!flag()) return false;
            opt->mode = 'm';
            opt->mode_given = true;
        } else if (name == "--vbr") {
            if (!flag()) return false;
            opt->vbr = true;
            vbr_alone = true;
        } else if (name == "--preset") {
            if (!need(&v)) return false;
            if (!apply_preset(v, opt)) return bad(v, "medium, standard, extreme or insane");
            preset_given = true;
        } else if (name == "--demo") {
            if (!flag()) return false;
            opt->demo = true;
        } else if (name == "-b" || name == "--bitrate") {
            if (!need(&v)) return false;
            if (!parse_int(v, 8, 320, &opt->bitrate_kbps)) return bad(v, "kbit/s, 8 to 320");
            bitrate_given = true;
        } else if (name == "--abr") {
            if (!need(&v)) return false;
            if (!parse_int(v, 8, 320, &opt->bitrate_kbps)) return bad(v, "mean kbit/s, 8 to 320");
            opt->vbr = true;
            abr_given = true;
        } else if (name == "-m" || name == "--mode") {
            if (!need(&v)) return false;
            if (v != "s" && v != "j" && v != "m") return bad(v, "s, j or m");
            opt->mode = v[0];
            opt->mode_given = true;
        } else if (name == "--lowpass") {
            if (!need(&v)) return false;
            if (!parse_int(v, 0, 48000, &opt->lowpass_hz)) return bad(v, "Hz, 0 to 48000; 0 for none");
            if (opt->lowpass_hz > 0 && opt->lowpass_hz < 1000) return bad(v, "at least 1000 Hz");
        } else if (name == "--profile") {
            if (!need(&v)) return false;
            if (!parse_int(v, 0, 1, &opt->profile)) return bad(v, "0 (reference) or 1");
        } else if (name == "--resample") {
            if (!need(&v)) return false;
            int hz = 0;
            static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
            bool ok = parse_int(v, 1, 1000000, &hz);
            bool known = false;
            for (int r : rates) known = known || r == hz;
            if (!ok || !known) return bad(v, "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000");
            opt->resample_hz = hz;
        } else if (name == "-j" || name == "--jobs") {
            if (!need(&v)) return false;
            if (!parse_int(v, 1, 1024, &opt->jobs)) return bad(v, "1 to 1024");
        } else if (name == "-o" || name == "--output-dir") {
            if (!need(&v)) return false;
            if (v.empty()) return bad(v, "a directory");
            opt->out_dir = v;
        } else if (name == "--write-demo") {
            if (!need(&v)) return false;
            opt->write_demo = v;
        } else if (name == "--title") {
            if (!need(&opt->title)) return false;
        } else if (name == "--artist") {
            if (!need(&opt->artist)) return false;
        } else if (name == "--album") {
            if (!need(&opt->album)) return false;
        } else if (name == "--comment") {
            if (!need(&opt->comment)) return false;
        } else if (name == "--year") {
            if (!need(&v)) return false;
            if (!valid_year(v)) return bad(v, "yyyy, yyyy-mm or yyyy-mm-dd");
            opt->year = v;
        } else if (name == "--track") {
            if (!need(&v)) return false;
            if (!valid_track(v)) return bad(v, "N or N/TOTAL");
            opt->track = v;
        } else {
            *why = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (bitrate_given && abr_given) {
        *why = "-b and --abr both set the bit rate; give one";
        return false;
    }
    const int rate_choices = (bitrate_given ? 1 : 0) + (abr_given ? 1 : 0) + (quality_given ? 1 : 0) +
                             (preset_given ? 1 : 0);
    if (rate_choices > 1 || (vbr_alone && (abr_given || preset_given || quality_given))) {
        *why = "-b, --abr, -V, --vbr and --preset each choose the rate; give one";
        return false;
    }
    // --vbr -b KBPS, as scripts still write it, is the mean rate KBPS.
    if (vbr_alone && !bitrate_given) opt->vbr_quality = 4;
    if (opt->vbr_quality >= 0 && opt->profile == 0) {
        *why = "VBR by quality (-V, --vbr, --preset) needs profile 1; --profile 0 has --abr only";
        return false;
    }
    if (opt->help || opt->version || !opt->write_demo.empty()) return true;

    if (opt->demo) {
        // The demo piece is the input; at most an output may be named.
        if (!opt->out_dir.empty()) {
            *why = "--demo writes one file; -o DIR does not apply";
            return false;
        }
        if (positional.size() > 1) {
            *why = "--demo takes at most one OUTPUT";
            return false;
        }
        opt->output = positional.empty() ? "demo.mp3" : positional[0];
        return true;
    }
    if (positional.empty()) {
        *why = "no INPUT given (see --help; --demo encodes a generated sample)";
        return false;
    }
    if (!opt->out_dir.empty()) {
        for (const std::string &p : positional)
            if (p == "-") {
                *why = "standard input needs an explicit OUTPUT, not -o DIR";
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
    if (positional.size() > 2) {
        *why = "several inputs need -o DIR";
        return false;
    }
    opt->inputs.push_back(positional[0]);
    if (positional.size() == 2) {
        opt->output = positional[1];
        // Guards against "mp3enc a.wav b.wav" overwriting the second input.
        static const char *inputs[] = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".caf", ".w64"};
        for (const char *ext : inputs)
            if (ends_with(opt->output, ext)) {
                *why = "OUTPUT '" + opt->output + "' looks like an audio input; use -o DIR for several inputs";
                return false;
            }
    } else {
        opt->output = positional[0] == "-" ? "-" : output_in_dir("", positional[0]);
    }
    if (opt->output != "-" && opt->output == opt->inputs[0]) {
        *why = "INPUT and OUTPUT are the same file";
        return false;
    }
    return true;
}

std::string output_in_dir(const std::string &dir, const std::string &input) {
    std::string base = input;
    if (!dir.empty()) {
        size_t slash = base.find_last_of('/');
        if (slash != std::string::npos) base = base.substr(slash + 1);
    }
    size_t dot = base.find_last_of('.');
    size_t slash = base.find_last_of('/');
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1))
        base = base.substr(0, dot);
    base += ".mp3";
    if (dir.empty()) return base;
    return dir.back() == '/' ? dir + base : dir + "/" + base;
}

void print_help(const char *argv0) {
    std::printf(
        "Usage: %s [options] INPUT [OUTPUT]\n"
        "       %s [options] -o DIR INPUT...\n"
        "       %s [options] --demo [OUTPUT]\n"
        "\n"
        "Encodes WAV (any chunk order, PCM 8/16/24/32-bit, float, EXTENSIBLE), AIFF, FLAC\n"
        "and the other formats of libsndfile to MPEG-1/2/2.5 Layer III. '-' as INPUT\n"
        "reads standard input, as OUTPUT writes standard output. Without OUTPUT the\n"
        "output is INPUT with the extension .mp3.\n"
        "\n"
        "Options:\n"
        "  -b KBPS          constant bit rate. MPEG-1 (32-48 kHz): 32 40 48 56 64 80 96\n"
        "                   112 128 160 192 224 256 320; MPEG-2/2.5 (8-24 kHz): 8 16 24\n"
        "                   32 40 48 56 64 80 96 112 128 144 160. Default: 128 at 32-48\n"
        "                   kHz, 64 at 16-24 kHz, 32 at 8-12 kHz (stereo); half of that\n"
        "                   for mono\n"
        "  -V N             variable bit rate by quality: every frame takes the rate its\n"
        "                   content needs; N from 0 (best, largest) to 9 (smallest), also\n"
        "                   -VN. On music at 44.1 kHz stereo about 245 (-V 0), 180 (-V 2),\n"
        "                   130 (-V 4), 95 (-V 6) and 55 (-V 9) kbit/s. Not with --profile 0\n"
        "  --vbr            same as -V 4; with -b KBPS the same as --abr KBPS\n"
        "  --preset NAME    medium (-V 4), standard (-V 2), extreme (-V 0), insane (-b 320)\n"
        "  --abr KBPS       variable bit rate with mean KBPS over the stream; below 32\n"
        "                   at 32-48 kHz the stream is coded at half the rate\n"
        "  -q N             effort, 0 (slowest) to 9: accepted for scripts written for\n"
        "                   other encoders; this encoder has one search and codes alike at\n"
        "                   every N\n"
        "  -m s|j|m         stereo, joint stereo (mid/side where it pays; default), mono\n"
        "  --mono           same as -m m; downmixes any number of input channels\n"
        "  --profile N      rate control: 1 (default) spends the bits where they are heard,\n"
        "                   0 is the reference behaviour\n"
        "  --lowpass HZ     highest frequency coded; 0 for none. Default by bit rate per\n"
        "                   channel: <=8 kbit/s 3000 Hz, 12: 4500, 16: 5500, 20: 7000,\n"
        "                   24: 8000, 32: 11000, 40: 13500, 48: 15000, 56: 16000,\n"
        "                   64: 17000, 80: 18500, 96: 19500, above: 20000 (capped at half\n"
        "                   the sample rate)\n"
        "  --resample HZ    encode at HZ (8000 11025 12000 16000 22050 24000 32000 44100\n"
        "                   48000). Other input rates are resampled to the nearest of these\n"
        "                   anyway\n"
        "  --title S --artist S --album S --comment S --year YYYY[-MM[-DD]] --track N[/M]\n"
        "                   ID3v2.4 tag (UTF-8)\n"
        "  -o DIR           write INPUT.mp3 files into DIR (several inputs)\n"
        "  -j N             encode N inputs in parallel (default: number of cores)\n"
        "  --quiet, --silent  print nothing but errors. -q not followed by a single\n"
        "                   digit means the same (an input named 0 to 9 after it: ./N)\n"
        "  -v               print messages and the summary even when standard error is\n"
        "                   not a terminal\n"
        "  --demo [OUTPUT]  encode a generated sample piece (tones, a chord, clicks and\n"
        "                   drums, 8 s) to OUTPUT (default demo.mp3); implies -v\n"
        "  --write-demo FILE.wav  write the sample piece as 16-bit WAV and exit\n"
        "  -h, --help       this help\n"
        "  --version        version\n"
        "\n"
        "The first frame is an Info frame (frame count, byte count, seek table, encoder\n"
        "delay and padding), so that players show the true duration and decoders that\n"
        "read the delay and padding (mpg123) decode exactly the input samples.\n"
        "\n"
        "Exit status: 0 success, 1 usage error, 2 input error, 3 output error,\n"
        "4 encoder error, 130 interrupted. A failed encode removes its output file.\n",
        argv0, argv0, argv0);
}

}  // namespace mp3enc
