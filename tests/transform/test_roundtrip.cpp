// The whole analysis transform and its inverse: PCM through the filterbank,
// block switching, MDCT and alias reduction, then alias restoration, inverse
// MDCT and synthesis, comes back at four times its level, delayed by two
// granules and 481 samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "transform/filterbank.h"
#include "transform/transform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDelay = 2 * 576 + 481;

struct RateTables {
    std::vector<int16_t> long_w, short_w;
};

// Band widths of every rate from the standard's tables.
const std::map<int, RateTables> &band_tables() {
    static std::map<int, RateTables> t = [] {
        std::map<int, RateTables> m;
        std::ifstream f(std::string(MP3_SOURCE_DIR) + "/data/iso-tables/sfb_widths.txt");
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream is(line);
            int rate;
            std::string kind, origin;
            is >> rate >> kind >> origin;
            std::vector<int16_t> w;
            int v;
            while (is >> v) w.push_back((int16_t)v);
            if (kind == "long") m[rate].long_w = w;
            else m[rate].short_w = w;
        }
        return m;
    }();
    return t;
}

struct Result {
    int max_error = 0;       // against four times the delayed input
    int max_mdct_error = 0;  // against the filterbanks alone
    std::set<int32_t> block_types;
};

// The filterbanks alone (time_subbands = 16 times the subband samples): the
// polyphase pair does not reconstruct perfectly (its gain near 0.0123 fs is
// about 1.00009), which bounds what the whole path can reach.
std::vector<int16_t> filterbanks_only(const std::vector<int16_t> &in) {
    static FilterbankState fb;
    static InverseState inv;
    std::memset(&fb, 0, sizeof(fb));
    std::memset(&inv, 0, sizeof(inv));
    fb.inverse = &inv;
    initial_filter_bank(&fb);
    std::vector<int16_t> out(in.size());
    for (size_t g = 0; g + 576 <= in.size(); g += 576) {
        analysis_filter(in.data() + g, &fb, 1, 1);
        const int32_t *ring = &fb.subband_ring[0][(fb.ring_index[0] + 3) & 3][0][0];
        int32_t *ts = &inv.time_subbands[0][0][0][0];
        for (int i = 0; i < 576; ++i) ts[i] = 16 * ring[i];
        synthesis_filter(out.data() + g, &fb, 1, 1);
    }
    return out;
}

// Runs `frames` frames of the two channels' signals through both paths and
// compares the output with four times the delayed input from `skip` on.
Result round_trip(int rate, const std::vector<int16_t> (&in)[2], int channels) {
    static mp3_enc_context ctx;
    static InverseState inv;
    std::memset(&ctx, 0, sizeof(ctx));
    std::memset(&inv, 0, sizeof(inv));
    ctx.fb.inverse = &inv;
    const RateTables &t = band_tables().at(rate);
    EXPECT_EQ(t.long_w.size(), 22u);
    EXPECT_EQ(t.short_w.size(), 13u);
    static const int16_t psy[22] = {};
    ctx.sfb.sfb_width_long = t.long_w.data();
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) ctx.sfb.sfb_width_short[3 * b + w] = t.short_w[b];
    ctx.sfb.psy_band_long = psy;
    ctx.sfb.psy_band_short = psy;
    ctx.fs.channels = (int16_t)channels;
    ctx.fs.granules = rate >= 32000 ? 2 : 1;
    ctx.fs.short_line_limit = 192;
    initial_filter_bank(&ctx.fb);

    const int granules = ctx.fs.granules, per_frame = 576 * granules;
    const int frames = (int)in[0].size() / per_frame;
    std::vector<int16_t> out[2];
    Result r;
    for (int f = 0; f < frames; ++f) {
        int16_t pcm[2304] = {}, back[2304] = {};
        for (int c = 0; c < channels; ++c)
            std::memcpy(pcm + 1152 * c, in[c].data() + f * per_frame, sizeof(int16_t) * per_frame);
        pos_transform(pcm, &ctx.fs, &ctx.fb, &ctx.sp, &ctx);
        for (int c = 0; c < channels; ++c)
            for (int g = 0; g < granules; ++g) r.block_types.insert(ctx.fs.block_type[c][g]);
        inv_transform(back, &ctx.fs, &ctx.fb, &ctx.sp);
        for (int c = 0; c < channels; ++c) out[c].insert(out[c].end(), back + 1152 * c, back + 1152 * c + per_frame);
    }
    for (int c = 0; c < channels; ++c) {
        const auto ref = filterbanks_only(in[c]);
        for (size_t n = kDelay; n < out[c].size(); ++n) {
            r.max_error = std::max(r.max_error, std::abs(out[c][n] - 4 * in[c][n - kDelay]));
            r.max_mdct_error = std::max(r.max_mdct_error, std::abs(out[c][n] - ref[n - 2 * 576]));
        }
    }
    return r;
}

// A sine that fades in over 2304 samples, so that its onset is no attack.
std::vector<int16_t> sine(int n, double freq_over_fs, double amp) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i) {
        const double fade = i < 2304 ? 0.5 - 0.5 * std::cos(kPi * i / 2304) : 1;
        s[i] = (int16_t)std::lround(fade * amp * std::sin(2 * kPi * freq_over_fs * i));
    }
    return s;
}

TEST(RoundTrip, SinesComeBackAtFourTimesTheLevel) {
    for (int rate : {44100, 22050}) {
        const std::vector<int16_t> in[2] = {sine(1152 * 40, 0.0123, 3000), sine(1152 * 40, 0.05, 3000)};
        const Result r = round_trip(rate, in, 2);
        // The filterbanks alone are 2 units off; the MDCT, alias and inverse
        // stages flip the rounding of at most 2 more.
        EXPECT_LE(r.max_mdct_error, 2) << rate;
        EXPECT_LE(r.max_error, 3) << rate;
        EXPECT_EQ(r.block_types, std::set<int32_t>{0}) << rate;
        RecordProperty("sine_error_" + std::to_string(rate), r.max_error);
        RecordProperty("sine_mdct_error_" + std::to_string(rate), r.max_mdct_error);
    }
}

// Quiet noise, then a sharp attack: the block sequence runs through start,
// short and stop blocks, and the signal still comes back.
TEST(RoundTrip, AttackThroughShortBlocksAtEveryRate) {
    const int n = 1152 * 30;
    std::vector<int16_t> a(n), b(n);
    uint32_t seed = 1;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = (int)(seed >> 24) - 128;
        double v = noise / 8.0;
        if (i >= 12000) v += 7000 * std::exp(-(i - 12000) / 3000.0) * std::sin(2 * kPi * 0.031 * i);
        if (i >= 23000 && i < 23300) v += (i & 16) ? 5000 : -5000;
        a[i] = (int16_t)std::lround(v);
        b[i] = (int16_t)std::lround(i >= 17000 ? 6000 * std::sin(2 * kPi * 0.17 * i) : 0);
    }
    const std::vector<int16_t> in[2] = {a, b};
    for (int rate : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000}) {
        const Result r = round_trip(rate, in, 2);
        EXPECT_LE(r.max_mdct_error, 2) << rate;
        EXPECT_LE(r.max_error, 5) << rate;
        EXPECT_EQ(r.block_types, (std::set<int32_t>{0, 1, 2, 3})) << rate;
        RecordProperty("attack_error_" + std::to_string(rate), r.max_error);
        RecordProperty("attack_mdct_error_" + std::to_string(rate), r.max_mdct_error);
    }
}

}  // namespace
