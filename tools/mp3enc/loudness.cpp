#include "loudness.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace mp3enc {

namespace {

constexpr double kFloorLufs = -70.0;  // absolute gate
constexpr double kTopLufs = 10.0;     // above any 16-bit stereo block
constexpr double kBinLu = 0.01;
constexpr int kBins = static_cast<int>((kTopLufs - kFloorLufs) / kBinLu);
constexpr double kOffset = -0.691;    // BS.1770: LUFS = -0.691 + 10 log10(mean square)
constexpr double kScale = 1.0 / 32768.0;  // full scale of the samples

double lufs_of(double energy) { return kOffset + 10.0 * std::log10(energy); }

double gated(const std::vector<const std::vector<KLoudness::Bin> *> &hists) {
    uint64_t n = 0;
    double e = 0;
    for (const auto *h : hists)
        for (const auto &b : *h) {
            n += b.blocks;
            e += b.energy;
        }
    if (n == 0) return -HUGE_VAL;
    // Relative gate 10 LU below the mean of the blocks above the absolute one.
    const double gate = lufs_of(e / static_cast<double>(n)) - 10.0;
    const double from = (gate - kFloorLufs) / kBinLu;
    n = 0;
    e = 0;
    for (const auto *h : hists)
        for (int i = 0; i < kBins; ++i)
            // A bin whose middle is at or above the gate counts whole.
            if (i + 0.5 >= from) {
                n += (*h)[i].blocks;
                e += (*h)[i].energy;
            }
    return n ? lufs_of(e / static_cast<double>(n)) : -HUGE_VAL;
}

}  // namespace

// The K-weighting filters for any rate, from the analog prototypes behind
// BS.1770's 48 kHz coefficients (a high shelf of about +4 dB at 1.68 kHz,
// then a high-pass at 38 Hz), through the bilinear transform.
KLoudness::KLoudness(int channels, int rate)
    : channels_(std::clamp(channels, 1, 2)), step_len_((rate + 5) / 10), hist_(kBins) {
    const double pi = 3.14159265358979323846;
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / rate);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        // The samples' full scale folded into the numerator (the filters are linear).
        b0_ = kScale * (vh + vb * k / q + k * k) / a0;
        b1_ = kScale * 2.0 * (k * k - vh) / a0;
        b2_ = kScale * (vh - vb * k / q + k * k) / a0;
        a1_ = 2.0 * (k * k - 1.0) / a0;
        a2_ = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        h1_ = 2.0 * (k * k - 1.0) / a0;
        h2_ = (1.0 - k / q + k * k) / a0;
    }
}

namespace {

typedef double v2 __attribute__((vector_size(16)));

struct Coefs {
    v2 b0, b1, b2, a1, a2, h1, h2;
};
struct Lanes {
    v2 s1, s2, t1, t2;
};

// One pair of samples (left, right) through both filters.
__attribute__((always_inline)) inline void k_step(const Coefs &c, v2 x, v2 &s1, v2 &s2, v2 &t1, v2 &t2, v2 &acc) {
    const v2 y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    const v2 z = y + t1;
    t1 = t2 - (y + y) - c.h1 * z;
    t2 = y - c.h2 * z;
    acc += z * z;
}

// The samples of both channels go in as pairs, converted exactly on the way.
v2 k_weight_generic(const Coefs &c, Lanes &st, const int16_t *l, const int16_t *r, int n) {
    v2 s1 = st.s1, s2 = st.s2, t1 = st.t1, t2 = st.t2, acc = {0, 0};
    for (int i = 0; i < n; ++i)
        k_step(c, v2{static_cast<double>(l[i]), static_cast<double>(r[i])}, s1, s2, t1, t2, acc);
    st = {s1, s2, t1, t2};
    return acc;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MP3ENC_KW_AVX 1
// Three-operand instructions save the register copies the recursion needs
// in SSE2's two-operand form, and four pairs are converted at once.
__attribute__((target("avx"))) v2 k_weight_avx(const Coefs &c, Lanes &st, const int16_t *l, const int16_t *r,
                                               int n) {
    v2 s1 = st.s1, s2 = st.s2, t1 = st.t1, t2 = st.t2, acc = {0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i lr = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(l + i)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r + i)));
        const __m128i w0 = _mm_cvtepi16_epi32(lr), w1 = _mm_cvtepi16_epi32(_mm_unpackhi_epi64(lr, lr));
        k_step(c, _mm_cvtepi32_pd(w0), s1, s2, t1, t2, acc);
        k_step(c, _mm_cvtepi32_pd(_mm_unpackhi_epi64(w0, w0)), s1, s2, t1, t2, acc);
        k_step(c, _mm_cvtepi32_pd(w1), s1, s2, t1, t2, acc);
        k_step(c, _mm_cvtepi32_pd(_mm_unpackhi_epi64(w1, w1)), s1, s2, t1, t2, acc);
    }
    for (; i < n; ++i) k_step(c, v2{static_cast<double>(l[i]), static_cast<double>(r[i])}, s1, s2, t1, t2, acc);
    st = {s1, s2, t1, t2};
    return acc;
}
#endif

std::atomic<bool> g_generic{false};

v2 k_weight(const Coefs &c, Lanes &st, const int16_t *l, const int16_t *r, int n) {
#ifdef MP3ENC_KW_AVX
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx && !g_generic.load(std::memory_order_relaxed)) return k_weight_avx(c, st, l, r, n);
#endif
    return k_weight_generic(c, st, l, r, n);
}

}  // namespace

// One run within a 100 ms step. A channel's recursions are serial, so the
// two channels of a stereo input share the lanes of one vector; a mono
// input runs in both lanes and counts one.
void KLoudness::run(const int16_t *const *planes, int from, int n) {
    const Coefs c = {{b0_, b0_}, {b1_, b1_}, {b2_, b2_}, {a1_, a1_}, {a2_, a2_}, {h1_, h1_}, {h2_, h2_}};
    Lanes st = {{st_[0].s1, st_[1].s1}, {st_[0].s2, st_[1].s2}, {st_[0].t1, st_[1].t1}, {st_[0].t2, st_[1].t2}};
    v2 acc = {0, 0};
    // Runs of 1024 samples summed on their own, then added: the order of
    // the sums fixes how the energies round.
    for (int at = 0; at < n; at += 1024)
        acc += k_weight(c, st, planes[0] + from + at, planes[channels_ - 1] + from + at, std::min(1024, n - at));
    st_[0] = {st.s1[0], st.s2[0], st.t1[0], st.t2[0]};
    st_[1] = {st.s1[1], st.s2[1], st.t1[1], st.t2[1]};
    acc_ += channels_ == 2 ? acc[0] + acc[1] : acc[0];
}

void KLoudness::add(const int16_t *const *planes, int n) {
    int at = 0;
    while (at < n) {
        const int take = std::min(n - at, step_len_ - in_step_);
        run(planes, at, take);
        at += take;
        in_step_ += take;
        if (in_step_ == step_len_) end_step();
    }
}

// Every 100 ms, the block of the last 400 ms.
void KLoudness::end_step() {
    step_[steps_ % 4] = acc_;
    ++steps_;
    acc_ = 0;
    in_step_ = 0;
    if (steps_ < 4) return;
    const double z = (step_[0] + step_[1] + step_[2] + step_[3]) / (4.0 * step_len_);
    if (z <= 0) return;
    const double l = lufs_of(z);
    if (l < kFloorLufs) return;
    int i = static_cast<int>((l - kFloorLufs) / kBinLu);
    i = i < kBins ? i : kBins - 1;
    hist_[static_cast<size_t>(i)].blocks++;
    hist_[static_cast<size_t>(i)].energy += z;
}

void KLoudness::force_generic(bool on) { g_generic.store(on); }

double KLoudness::integrated() const { return gated({&hist_}); }

double KLoudness::integrated(const std::vector<const KLoudness *> &parts) {
    std::vector<const std::vector<Bin> *> hists;
    for (const KLoudness *p : parts) hists.push_back(&p->hist_);
    return gated(hists);
}

}  // namespace mp3enc
