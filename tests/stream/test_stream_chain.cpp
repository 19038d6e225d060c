// Gapless track chaining: a signal cut into tracks at odd samples and
// chained with mp3_stream_next_track gives one complete stream per track;
// libmpg123, decoding each on its own with gapless trimming, gives back
// exactly the input when the tracks are joined, with no seam at the cuts
// (tracks encoded apart show errors six to eight times those elsewhere
// within a few samples of a cut at MPEG-1 rates, and so does a track ended
// by silence instead of its mirror image).
// Also the delay, padding and frame getters against the Info frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "mp3_stream.h"
#include "stream/stream_support.h"
#include "support/decoder.h"

namespace {

using namespace streamtest;

// The input cut at `cuts` (sample frames) into tracks, each a whole file.
std::vector<Bytes> encode_tracks(const mp3_stream_config &cfg, const std::vector<int16_t> &pcm,
                                 const std::vector<size_t> &cuts) {
    mp3_stream *s = nullptr;
    EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    if (s == nullptr) return {};
    const size_t ch = static_cast<size_t>(cfg.channels), total = pcm.size() / ch;
    std::vector<Bytes> files;
    for (size_t t = 0, at = 0; t <= cuts.size(); ++t) {
        const size_t end = t < cuts.size() ? cuts[t] : total;
        Bytes file(MP3_STREAM_INFO_FRAME_MAX);
        size_t n = 0;
        EXPECT_EQ(mp3_stream_info_frame(s, file.data(), file.size(), &n), MP3_STREAM_OK);
        file.resize(n);
        const size_t info = n;
        // Odd chunks, so that the cuts fall inside a call's input too.
        for (; at < end;) {
            const size_t len = std::min<size_t>(1001, end - at);
            Bytes buf(mp3_stream_max_output(s, len));
            EXPECT_EQ(mp3_stream_encode(s, pcm.data() + at * ch, len, buf.data(), buf.size(), &n), MP3_STREAM_OK);
            file.insert(file.end(), buf.begin(), buf.begin() + static_cast<long>(n));
            at += len;
        }
        // The getters before the track ends predict its Info frame.
        const int32_t delay = mp3_stream_delay(s), padding = mp3_stream_padding(s);
        const uint64_t frames = mp3_stream_total_frames(s, end - (t ? cuts[t - 1] : 0));
        Bytes buf(mp3_stream_max_output(s, 0));
        if (t < cuts.size()) {
            Bytes final_info(info);
            EXPECT_EQ(mp3_stream_next_track(s, buf.data(), buf.size(), &n, final_info.data(), final_info.size()),
                      MP3_STREAM_OK);
            std::copy(final_info.begin(), final_info.end(), file.begin());
        } else {
            EXPECT_EQ(mp3_stream_finish(s, buf.data(), buf.size(), &n), MP3_STREAM_OK);
            EXPECT_EQ(mp3_stream_padding(s), padding);
            EXPECT_EQ(mp3_stream_frame_count(s), frames);
        }
        file.insert(file.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        if (t == cuts.size()) {
            EXPECT_EQ(mp3_stream_info_frame(s, file.data(), info, &n), MP3_STREAM_OK);
        }
        const Tag tag = read_tag(file);
        EXPECT_EQ(tag.delay, delay) << "track " << t;
        EXPECT_EQ(tag.padding, padding) << "track " << t;
        EXPECT_EQ(tag.frames, frames) << "track " << t;
        files.push_back(std::move(file));
    }
    mp3_stream_close(s);
    return files;
}

struct ChainCase {
    int rate, channels, vbr, profile, kbps;
};

TEST(StreamChain, TracksJoinWithoutSeam) {
    const ChainCase cases[] = {{44100, 2, MP3_STREAM_CBR, 1, 256}, {48000, 2, MP3_STREAM_CBR, 0, 320},
                               {22050, 1, MP3_STREAM_VBR, 1, 0}, {8000, 2, MP3_STREAM_ABR, 1, 64}};
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, vbr " << c.vbr << ", profile "
                                        << c.profile);
        mp3_stream_config cfg = config(c.rate, c.channels, c.vbr);
        cfg.profile = c.profile;
        cfg.bit_rate = c.kbps * 1000;
        cfg.quality = 0;
        cfg.tracks = 1;
        // Pure tones at high rates: the coding noise is low, so a seam shows.
        const size_t n = static_cast<size_t>(c.rate) * 2 + 1;
        const std::vector<int16_t> pcm = make_pcm(c.rate, c.channels, n, 5, 0);
        const std::vector<size_t> cuts = {static_cast<size_t>(c.rate) / 2 + 333, static_cast<size_t>(c.rate) + 777};
        const std::vector<Bytes> files = encode_tracks(cfg, pcm, cuts);
        ASSERT_EQ(files.size(), 3u);
        std::vector<int16_t> joined;
        for (const Bytes &f : files) {
            check_info(f, c.vbr != MP3_STREAM_CBR);
            const Pcm d = decode_gapless(f);
            ASSERT_EQ(d.error, "");
            joined.insert(joined.end(), d.s.begin(), d.s.end());
        }
        ASSERT_EQ(joined.size(), pcm.size());
        // Largest error near a cut against the largest elsewhere.
        int near = 0, away = 0;
        for (size_t i = 0; i < n; ++i) {
            bool close = false;
            for (size_t cut : cuts) close |= i + 300 >= cut && i < cut + 300;
            for (size_t k = 0; k < static_cast<size_t>(c.channels); ++k) {
                const size_t j = i * static_cast<size_t>(c.channels) + k;
                const int e = std::abs(joined[j] - pcm[j]);
                (close ? near : away) = std::max(close ? near : away, e);
            }
        }
        EXPECT_LE(near, 2 * away) << "near the cuts " << near << ", elsewhere " << away;
        EXPECT_GT(snr_db(pcm, joined, c.channels, 0), 10.0);
    }
}

TEST(StreamChain, RefusedWithoutTracksAndAfterFinish) {
    mp3_stream_config cfg = config(44100, 2);
    mp3_stream *s = nullptr;
    ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    Bytes out(mp3_stream_max_output(s, 0)), info(MP3_STREAM_INFO_FRAME_MAX);
    size_t n = 0;
    EXPECT_EQ(mp3_stream_next_track(s, out.data(), out.size(), &n, info.data(), info.size()), MP3_STREAM_ERR_STATE);
    mp3_stream_close(s);
    cfg.tracks = 1;
    ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    EXPECT_EQ(mp3_stream_next_track(s, out.data(), out.size(), &n, info.data(), 10), MP3_STREAM_ERR_BUFFER);
    EXPECT_EQ(mp3_stream_next_track(s, out.data(), out.size(), &n, nullptr, 0), MP3_STREAM_ERR_ARGUMENT);
    // An empty track is a valid stream of silence.
    ASSERT_EQ(mp3_stream_next_track(s, out.data(), out.size(), &n, info.data(), info.size()), MP3_STREAM_OK);
    ASSERT_EQ(mp3_stream_finish(s, out.data(), out.size(), &n), MP3_STREAM_OK);
    EXPECT_EQ(mp3_stream_next_track(s, out.data(), out.size(), &n, info.data(), info.size()), MP3_STREAM_ERR_STATE);
    mp3_stream_close(s);
}

TEST(StreamChain, FrameSizeOfCbrStreams) {
    // 144 * bit rate / sample rate bytes (72 at 8-24 kHz), rounded down.
    const struct {
        int rate, kbps, vbr, bytes;
    } cases[] = {{44100, 128, MP3_STREAM_CBR, 417}, {48000, 320, MP3_STREAM_CBR, 960},
                 {8000, 8, MP3_STREAM_CBR, 72},     {22050, 64, MP3_STREAM_CBR, 208},
                 {44100, 128, MP3_STREAM_ABR, 0}};
    for (const auto &c : cases) {
        mp3_stream_config cfg = config(c.rate, 2, c.vbr);
        cfg.bit_rate = c.kbps * 1000;
        mp3_stream *s = nullptr;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
        EXPECT_EQ(mp3_stream_frame_size(s), c.bytes) << c.rate << " Hz " << c.kbps << " kbit/s";
        mp3_stream_close(s);
    }
}

}  // namespace
