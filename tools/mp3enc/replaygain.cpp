#include "replaygain.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.h"

namespace mp3enc {

namespace {

constexpr double kReference = -18.0;  // LUFS, ReplayGain 2.0

double gain_for(double lufs) { return std::isfinite(lufs) ? kReference - lufs : 0.0; }

}  // namespace

Loudness::Loudness(int channels, int rate) : channels_(channels) {
    st_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                       EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);  // constant memory, however long
    if (!st_) throw ToolError(kExitEncoder, "cannot start the loudness measurement");
}

Loudness::~Loudness() { ebur128_destroy(reinterpret_cast<ebur128_state **>(&st_)); }

void Loudness::add(const int16_t *planar, int from, int to) {
    if (to <= from) return;
    const int n = to - from;
    interleaved_.resize(static_cast<size_t>(n) * static_cast<size_t>(channels_));
    // The peak channel by channel and the interleaving apart, loops the
    // compiler vectorizes.
    int16_t *o = interleaved_.data();
    for (int c = 0; c < channels_; ++c) {
        const int16_t *p = planar + 1152 * c + from;
        int peak = peak_;
        for (int k = 0; k < n; ++k) {
            const int a = std::abs(static_cast<int>(p[k]));
            peak = a > peak ? a : peak;
        }
        peak_ = peak;
    }
    if (channels_ == 2) {
        const int16_t *l = planar + from, *r = planar + 1152 + from;
        for (int k = 0; k < n; ++k) {
            o[2 * k] = l[k];
            o[2 * k + 1] = r[k];
        }
    } else {
        for (int c = 0; c < channels_; ++c)
            for (int k = 0; k < n; ++k) o[static_cast<size_t>(k * channels_ + c)] = planar[1152 * c + from + k];
    }
    if (ebur128_add_frames_short(static_cast<ebur128_state *>(st_), interleaved_.data(), static_cast<size_t>(n)) !=
        EBUR128_SUCCESS)
        throw ToolError(kExitEncoder, "loudness measurement failed");
}

double Loudness::gain_db() const {
    double lufs = 0;
    if (ebur128_loudness_global(static_cast<ebur128_state *>(st_), &lufs) != EBUR128_SUCCESS) return 0;
    return gain_for(lufs);
}

double Loudness::peak() const { return peak_ / 32768.0; }

double Loudness::album_gain_db(const std::vector<const Loudness *> &tracks) {
    std::vector<ebur128_state *> sts;
    for (const Loudness *t : tracks) sts.push_back(static_cast<ebur128_state *>(t->st_));
    double lufs = 0;
    if (sts.empty() || ebur128_loudness_global_multiple(sts.data(), sts.size(), &lufs) != EBUR128_SUCCESS) return 0;
    return gain_for(lufs);
}

std::string format_gain(double db) {
    char s[32];
    std::snprintf(s, sizeof s, "%+.2f dB", db);
    return s;
}

std::string format_peak(double peak) {
    char s[32];
    std::snprintf(s, sizeof s, "%.6f", peak);
    return s;
}

}  // namespace mp3enc
