#include "replaygain.h"

#include <cmath>
#include <cstdio>

#include "common.h"

namespace mp3enc {

namespace {

constexpr double kReference = -18.0;  // LUFS, ReplayGain 2.0

// Silence measures as minus infinity and gets no gain. Otherwise -11.48 LUFS gives -18 + 11.48 =
// -6.52 dB.
double gain_for(double lufs) { return std::isfinite(lufs) ? kReference - lufs : 0.0; }

}  // namespace

Loudness::Loudness(int channels, int rate) : k_(channels, rate), channels_(channels) {}

Loudness::~Loudness() = default;

void Loudness::add(const int16_t *planar, int from, int to) {
    if (to <= from) return;
    const int n = to - from;
    const int16_t *planes[2] = {planar + from, planar + 1152 * (channels_ - 1) + from};
    k_.add(planes, n);
}

double Loudness::gain_db() const { return gain_for(k_.integrated()); }

double Loudness::album_gain_db(const std::vector<const Loudness *> &tracks) {
    std::vector<const KLoudness *> parts;
    for (const Loudness *t : tracks) parts.push_back(&t->k_);
    return parts.empty() ? 0.0 : gain_for(KLoudness::integrated(parts));
}

std::string format_gain(double db) {
    char s[32];
    // The plus flag prints a sign on positive gains too, so 3.1 becomes "+3.10 dB".
    std::snprintf(s, sizeof s, "%+.2f dB", db);
    return s;
}

std::string format_peak(double peak) {
    char s[32];
    std::snprintf(s, sizeof s, "%.6f", peak);
    return s;
}

}  // namespace mp3enc
