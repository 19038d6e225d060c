#include "replaygain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.h"

namespace mp3enc {

namespace {

constexpr double kReference = -18.0;  // LUFS, ReplayGain 2.0

double gain_for(double lufs) { return std::isfinite(lufs) ? kReference - lufs : 0.0; }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int largest_magnitude(const int16_t *p, int n, int peak) {
    for (int k = 0; k < n; ++k) {
        const int a = std::abs(static_cast<int>(p[k]));
        peak = a > peak ? a : peak;
    }
    return peak;
}

}  // namespace

Loudness::Loudness(int channels, int rate) : k_(channels, rate), channels_(channels) {}

Loudness::~Loudness() = default;

void Loudness::add(const int16_t *planar, int from, int to) {
    if (to <= from) return;
    const int n = to - from;
    const int16_t *planes[2] = {planar + from, planar + 1152 * (channels_ - 1) + from};
    for (int c = 0; c < channels_; ++c) peak_ = largest_magnitude(planes[c], n, peak_);
    k_.add(planes, n);
}

double Loudness::gain_db() const { return gain_for(k_.integrated()); }

double Loudness::peak() const { return peak_ / 32768.0; }

double Loudness::album_gain_db(const std::vector<const Loudness *> &tracks) {
    std::vector<const KLoudness *> parts;
    for (const Loudness *t : tracks) parts.push_back(&t->k_);
    return parts.empty() ? 0.0 : gain_for(KLoudness::integrated(parts));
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
