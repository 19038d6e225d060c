// VBR's least and greatest frame rates (min_bit_rate, max_bit_rate): every
// audio frame's bitrate index, read back by a stream walk, lies within them,
// the stream still decodes whole, and the bounds that cannot hold are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mp3_stream.h"
#include "stream/stream_support.h"
#include "support/decoder.h"

namespace {

using namespace streamtest;

struct Range {
    int least = 15, greatest = 0;
};

// The audio frames' index range (the first frame is the Info frame).
Range index_range(const Bytes &mp3) {
    mp3test::StreamWalk w = mp3test::walk_stream(mp3);
    EXPECT_TRUE(w.ok()) << w.report();
    Range r;
    for (size_t i = 1; i < w.frames.size(); ++i) {
        r.least = std::min(r.least, w.frames[i].bitrate_index);
        r.greatest = std::max(r.greatest, w.frames[i].bitrate_index);
    }
    return r;
}

}  // namespace

TEST(StreamBounds, FramesStayWithinTheLeastAndGreatestRate) {
    const std::vector<int16_t> loud = make_pcm(44100, 2, 44100 * 2, 3, 12000);
    // Half of it silent: the frames there want the least rate.
    std::vector<int16_t> mixed = loud;
    std::fill(mixed.begin() + static_cast<std::ptrdiff_t>(mixed.size() / 2), mixed.end(), int16_t{0});
    const struct Case {
        int vbr, quality, kbps, min_kbps, max_kbps;
        int least, greatest;  // indexes at 44.1 kHz
    } cases[] = {
        {MP3_STREAM_VBR, 0, 0, 0, 128, 1, 9},      // a cap on the best level
        {MP3_STREAM_VBR, 9, 0, 160, 0, 10, 14},    // a floor under the smallest
        {MP3_STREAM_VBR, 4, 0, 96, 192, 7, 11},
        {MP3_STREAM_ABR, 0, 192, 0, 160, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "vbr " << c.vbr << " min " << c.min_kbps << " max " << c.max_kbps);
        mp3_stream_config cfg = config(44100, 2, c.vbr);
        cfg.quality = c.quality;
        cfg.bit_rate = c.kbps * 1000;
        cfg.min_bit_rate = c.min_kbps * 1000;
        cfg.max_bit_rate = c.max_kbps * 1000;
        const Bytes mp3 = encode(cfg, mixed, {1152});
        const Range r = index_range(mp3);
        EXPECT_GE(r.least, c.least);
        EXPECT_LE(r.greatest, c.greatest);
        // Unbounded, the same input leaves the range: the bounds did the work.
        cfg.min_bit_rate = cfg.max_bit_rate = 0;
        const Range free = index_range(encode(cfg, mixed, {1152}));
        EXPECT_TRUE(free.least < c.least || free.greatest > c.greatest) << free.least << "-" << free.greatest;
        Pcm d = decode_gapless(mp3);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.s.size(), mixed.size());
        check_info(mp3, true);
    }
}

TEST(StreamBounds, BoundsThatCannotHoldAreRefused) {
    const struct Case {
        int vbr, min_kbps, max_kbps, rate;
    } bad[] = {
        {MP3_STREAM_CBR, 64, 0, 44100},   // a constant rate has no range
        {MP3_STREAM_VBR, 192, 128, 44100}, // least above greatest
        {MP3_STREAM_VBR, 0, 100, 44100},  // not a rate of the version
        {MP3_STREAM_VBR, 0, 192, 22050},  // MPEG-2 ends at 160
    };
    for (const Case &c : bad) {
        mp3_stream_config cfg = config(c.rate, 2, c.vbr);
        cfg.min_bit_rate = c.min_kbps * 1000;
        cfg.max_bit_rate = c.max_kbps * 1000;
        mp3_stream *s = nullptr;
        EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_ERR_BIT_RATE) << c.min_kbps << " " << c.max_kbps;
        EXPECT_EQ(s, nullptr);
    }
}
