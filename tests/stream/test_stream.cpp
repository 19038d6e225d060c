// The stream API: output independent of how the input is cut, streams that
// libmpg123 decodes gaplessly to exactly the input, the configuration rules,
// the output bound, and independence across threads.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mp3_stream.h"
#include "stream/stream_support.h"
#include "support/decoder.h"

namespace {

using namespace streamtest;

TEST(Stream, OutputDoesNotDependOnHowTheInputIsCut) {
    struct Case {
        int rate, channels, vbr;
    } cases[] = {{44100, 2, MP3_STREAM_CBR}, {22050, 1, MP3_STREAM_ABR}, {8000, 2, MP3_STREAM_CBR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, vbr " << c.vbr);
        const mp3_stream_config cfg = config(c.rate, c.channels, c.vbr);
        // One and a half seconds plus 77 samples is not a whole number of frames at any of the
        // three rates: at 44100 Hz it is 66227 samples, or 57 frames of 1152 and 563 over. The
        // final partial frame is thus part of the comparison.
        const std::vector<int16_t> pcm = make_pcm(c.rate, c.channels, static_cast<size_t>(c.rate) * 3 / 2 + 77);
        // pcm.size() counts the values of all channels, so for stereo it is twice the length;
        // encode() cuts it down, and the input goes in as one call.
        const Bytes whole = encode(cfg, pcm, {pcm.size()});
        // A fixed seed per rate makes a failing list of chunks come up again on the next run.
        std::mt19937 rng(static_cast<uint32_t>(c.rate));
        std::uniform_int_distribution<size_t> len(1, 5000);
        std::vector<size_t> chunks(400);
        for (size_t &k : chunks) k = len(rng);
        EXPECT_EQ(encode(cfg, pcm, chunks), whole);
        // Empty calls, single samples, and sizes next to 576 and 1152, the Layer III frame lengths
        // of MPEG-2 and MPEG-1, so that the cuts fall just before, on and just after a frame's end
        // and then drift against it.
        EXPECT_EQ(encode(cfg, pcm, {1, 0, 1151, 1152, 1153, 0, 575, 577}), whole);
    }
}


// The Info frame says each stream mode: in its header, as the audio frames,
// and in the extension's stereo bits (check_info derives both from the audio
// frames' headers).
TEST(Stream, InfoFrameSaysTheStreamMode) {
    for (int mode : {MP3_STREAM_JOINT, MP3_STREAM_STEREO, MP3_STREAM_MONO}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        mp3_stream_config cfg = config(44100, 2, MP3_STREAM_ABR);
        cfg.mode = mode;
        check_info(encode(cfg, make_pcm(44100, 2, 20000), {4096}), true);
    }
}

// A stream of more than 2 * 16384 frames: the seek table has kept every
// second, then every fourth frame start and interpolates the rest, and every
// entry still lies within one 256th of the file of the frame it names. The
// signal, a click every 0.3 s over silence, gives frames of several lengths,
// so that a start taken from the wrong frame shows.
TEST(Stream, SeekTableHoldsPastTwoHalvings) {
    const int rate = 8000;
    const size_t frames = 2 * 16384 + 700;
    std::vector<int16_t> pcm(frames * 576);
    for (size_t i = 0; i < pcm.size(); i += 2400)
        for (size_t k = 0; k < 40 && i + k < pcm.size(); ++k) pcm[i + k] = static_cast<int16_t>(k & 1 ? 12000 : -12000);
    const Bytes mp3 = encode(config(rate, 1, MP3_STREAM_VBR), pcm, {1 << 16});
    const mp3test::StreamWalk w = mp3test::walk_stream(mp3);
    ASSERT_GT(w.frames.size(), 2 * 16384u + 1);
    check_info(mp3, true, 1);
}

struct GaplessCase {
    int rate, channels, vbr;
};

class Gapless : public testing::TestWithParam<GaplessCase> {};

TEST_P(Gapless, DecodesExactlyTheInput) {
    const GaplessCase &c = GetParam();
    // The bit rate is left at its default, so the cases differ only in rate, channels and rate
    // control.
    const mp3_stream_config cfg = config(c.rate, c.channels, c.vbr);
    // An odd length, so that the last frame is partly padding.
    const std::vector<int16_t> pcm = make_pcm(c.rate, c.channels, static_cast<size_t>(c.rate) * 7 / 10 + 333, 3, 0);
    const Bytes mp3 = encode(cfg, pcm, {4000});
    check_info(mp3, c.vbr != MP3_STREAM_CBR);
    // The frame an output that cannot seek writes first, from the length
    // alone, has the final frame's count, delay and padding.
    mp3_stream *s = nullptr;
    // A second stream that is never given audio, so whatever the frame says can come only from the
    // configuration and the length.
    ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    // This stays at the maximum size and is not cut to n, which does no harm, as read_tag() looks
    // only at the frame at its start.
    Bytes ahead(MP3_STREAM_INFO_FRAME_MAX);
    size_t n = 0;
    ASSERT_EQ(mp3_stream_info_frame_for_length(s, pcm.size() / static_cast<size_t>(c.channels), ahead.data(),
                                               ahead.size(), &n),
              MP3_STREAM_OK);
    mp3_stream_close(s);
    const Tag final_tag = read_tag(mp3), ahead_tag = read_tag(ahead);
    // Only the frame count may be announced: the byte count and the seek table are not known
    // before the audio is encoded.
    EXPECT_EQ(ahead_tag.flags & 7u, 1u);
    EXPECT_EQ(ahead_tag.frames, final_tag.frames);
    EXPECT_EQ(ahead_tag.delay, final_tag.delay);
    EXPECT_EQ(ahead_tag.padding, final_tag.padding);
    const Pcm d = decode_gapless(mp3);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    // Both a failed trim at the start and one at the end show up here as a wrong length. It has to
    // be an ASSERT, since snr_db() indexes the decoded samples by the input's length.
    ASSERT_EQ(d.s.size(), pcm.size());
    // Aligned: a sample off either way is clearly worse.
    const double snr = snr_db(pcm, d.s, c.channels, 0);
    EXPECT_GT(snr, 10.0);
    // The length alone would not notice a delay that is too large and a padding too small by the
    // same amount. Shifting by one or two samples must cost more than 3 dB, which shows that lag 0
    // is the true position.
    for (long lag : {-2L, -1L, 1L, 2L}) EXPECT_GT(snr, snr_db(pcm, d.s, c.channels, lag) + 3) << "lag " << lag;
}

std::vector<GaplessCase> gapless_cases() {
    // Nine rates, two channel counts and three kinds of rate control make 54 cases.
    std::vector<GaplessCase> v;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        for (int ch : {1, 2})
            for (int vbr : {MP3_STREAM_CBR, MP3_STREAM_ABR, MP3_STREAM_VBR}) v.push_back({rate, ch, vbr});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllRates, Gapless, testing::ValuesIn(gapless_cases()),
                         [](const testing::TestParamInfo<GaplessCase> &i) {
                             // Gives names such as 44100_stereo_cbr. gtest wants them unique and
                             // made of letters, digits and underscores, so a new parameter that
                             // tells cases apart must go into the name too.
                             return std::to_string(i.param.rate) + (i.param.channels == 1 ? "_mono" : "_stereo") +
                                    (i.param.vbr == MP3_STREAM_CBR   ? "_cbr"
                                     : i.param.vbr == MP3_STREAM_ABR ? "_abr"
                                                                     : "_vbr");
                         });

TEST(Stream, BadConfigurationsAreRefusedWithTheirError) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing. Each one changes
        // a default configuration, so the error can come only from the values it sets.
        void (*set)(mp3_stream_config *);
        int err;
    } cases[] = {
        {"rate 44000", [](mp3_stream_config *c) { c->sample_rate = 44000; }, MP3_STREAM_ERR_SAMPLE_RATE},
        {"rate 0", [](mp3_stream_config *c) { c->sample_rate = 0; }, MP3_STREAM_ERR_SAMPLE_RATE},
        {"no channels", [](mp3_stream_config *c) { c->channels = 0; }, MP3_STREAM_ERR_CHANNELS},
        {"three channels", [](mp3_stream_config *c) { c->channels = 3; }, MP3_STREAM_ERR_CHANNELS},
        {"128 meant as kbit/s", [](mp3_stream_config *c) { c->bit_rate = 128; }, MP3_STREAM_ERR_BIT_RATE},
        {"500 kbit/s", [](mp3_stream_config *c) { c->bit_rate = 500000; }, MP3_STREAM_ERR_BIT_RATE},
        {"negative rate", [](mp3_stream_config *c) { c->bit_rate = -128000; }, MP3_STREAM_ERR_BIT_RATE},
        {"MPEG-2 rate at 44.1 kHz", [](mp3_stream_config *c) { c->bit_rate = 144000; }, MP3_STREAM_ERR_BIT_RATE},
        {"MPEG-1 rate at 22.05 kHz",
         [](mp3_stream_config *c) {
             c->sample_rate = 22050;
             c->bit_rate = 192000;
         },
         MP3_STREAM_ERR_BIT_RATE},
        {"ABR mean above 320k",
         [](mp3_stream_config *c) {
             c->vbr = MP3_STREAM_ABR;
             c->bit_rate = 330000;
         },
         MP3_STREAM_ERR_BIT_RATE},
        {"ABR mean below 8k at 8 kHz",
         [](mp3_stream_config *c) {
             c->sample_rate = 8000;
             c->vbr = MP3_STREAM_ABR;
             c->bit_rate = 7000;
         },
         MP3_STREAM_ERR_BIT_RATE},
        {"mode 3", [](mp3_stream_config *c) { c->mode = 3; }, MP3_STREAM_ERR_MODE},
        {"vbr 3", [](mp3_stream_config *c) { c->vbr = 3; }, MP3_STREAM_ERR_VBR},
        {"quality VBR on profile 0",
         [](mp3_stream_config *c) {
             c->vbr = MP3_STREAM_VBR;
             c->profile = 0;
         },
         MP3_STREAM_ERR_VBR},
        {"quality -1", [](mp3_stream_config *c) { c->quality = -1; }, MP3_STREAM_ERR_QUALITY},
        {"quality 10", [](mp3_stream_config *c) { c->quality = 10; }, MP3_STREAM_ERR_QUALITY},
        {"lowpass -2", [](mp3_stream_config *c) { c->lowpass_hz = -2; }, MP3_STREAM_ERR_LOWPASS},
        {"profile -1", [](mp3_stream_config *c) { c->profile = -1; }, MP3_STREAM_ERR_PROFILE},
        {"profile 99", [](mp3_stream_config *c) { c->profile = 99; }, MP3_STREAM_ERR_PROFILE},
    };
    std::vector<std::string> texts;
    for (const Case &c : cases) {
        mp3_stream_config cfg;
        mp3_stream_config_default(&cfg);
        c.set(&cfg);
        // The pointer starts out non-null on purpose: only then does the nullptr check below prove
        // that a failed open clears it. It is never dereferenced here.
        mp3_stream *s = reinterpret_cast<mp3_stream *>(&cfg);
        EXPECT_EQ(mp3_stream_open(&s, &cfg), c.err) << c.what;
        EXPECT_EQ(s, nullptr) << c.what;
        texts.push_back(mp3_stream_strerror(c.err));
    }
    mp3_stream *s = nullptr;
    EXPECT_EQ(mp3_stream_open(&s, nullptr), MP3_STREAM_ERR_ARGUMENT);
    EXPECT_EQ(mp3_stream_open(nullptr, nullptr), MP3_STREAM_ERR_ARGUMENT);
    // Rates that the version has are accepted, the lowest and highest too.
    for (auto [rate, bit_rate] : {std::pair{8000, 8000}, {8000, 160000}, {48000, 32000}, {32000, 320000}}) {
        mp3_stream_config cfg = config(rate, 2);
        cfg.bit_rate = bit_rate;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK) << rate << " " << bit_rate;
        // The largest Info frames (at the stream's own rate) fit the maximum.
        uint8_t info[MP3_STREAM_INFO_FRAME_MAX];
        size_t n = 0;
        EXPECT_EQ(mp3_stream_info_frame(s, info, sizeof info, &n), MP3_STREAM_OK);
        mp3_stream_close(s);
    }
    // One text for each error, none of them the fallback.
    for (int e = MP3_STREAM_OK; e <= MP3_STREAM_ERR_ENCODER; ++e) texts.push_back(mp3_stream_strerror(e));
    // The texts from the refused cases are in the list a second time, so duplicates are removed
    // before counting. Two codes that shared a text would leave fewer entries than there are
    // codes.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_EQ(texts.size(), static_cast<size_t>(MP3_STREAM_ERR_ENCODER + 1));
    EXPECT_STREQ(mp3_stream_strerror(-1), "unknown error");
    EXPECT_STREQ(mp3_stream_strerror(MP3_STREAM_ERR_ENCODER + 1), "unknown error");
}

TEST(Stream, MaxOutputIsNeverExceeded) {
    // The largest frames: ABR at the top mean, and 8 kHz where a frame is
    // 1441 bytes; a signal that needs them (full-scale noise).
    for (auto [rate, bit_rate] : {std::pair{32000, 320000}, {8000, 160000}}) {
        mp3_stream_config cfg = config(rate, 2, MP3_STREAM_ABR);
        cfg.bit_rate = bit_rate;
        std::vector<int16_t> pcm(static_cast<size_t>(rate) * 2 * 2);
        uint32_t r = 5;
        // The upper 16 bits of the generator cover the whole int16_t range, which makes the signal
        // hard to compress and drives the frames towards their largest size.
        for (int16_t &x : pcm) x = static_cast<int16_t>((r = r * 1664525u + 1013904223u) >> 16);
        mp3_stream *s = nullptr;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
        // Lengths on and around 576, 1152 and 2304 samples, one or two frames, where the number of
        // frames that a call completes changes. The loop's modulo 12 is this array's length and
        // must be changed with it.
        const size_t sweep[] = {1, 575, 576, 577, 1151, 1152, 1153, 2303, 2304, 2305, 4999, 5000};
        Bytes buf(1 << 16);
        size_t n = 0, at = 0, total = pcm.size() / 2;
        for (size_t k = 0; at < total; ++k) {
            const size_t len = std::min(sweep[k % 12], total - at);
            // The bound is asked for again before each call, with the stream as it then stands. It
            // can be 0, and bound - 1 would then wrap around, hence the test below.
            const size_t bound = mp3_stream_max_output(s, len);
            ASSERT_LE(bound, buf.size());
            // One byte short is refused and consumes nothing.
            if (bound > 0) {
                ASSERT_EQ(mp3_stream_encode(s, pcm.data() + 2 * at, len, buf.data(), bound - 1, &n),
                          MP3_STREAM_ERR_BUFFER);
            }
            // The same samples go in again after the refusal, as `at` has not moved. The capacity
            // passed is the bound and not the size of buf, so a bound that is too small shows up
            // as an error.
            ASSERT_EQ(mp3_stream_encode(s, pcm.data() + 2 * at, len, buf.data(), bound, &n), MP3_STREAM_OK);
            ASSERT_LE(n, bound);
            at += len;
        }
        const size_t bound = mp3_stream_max_output(s, 0);
        ASSERT_EQ(mp3_stream_finish(s, buf.data(), bound, &n), MP3_STREAM_OK);
        EXPECT_LE(n, bound);
        EXPECT_GT(n, 0u);
        // Finished: no more input, no second finish; the Info frame still.
        EXPECT_EQ(mp3_stream_encode(s, pcm.data(), 1, buf.data(), buf.size(), &n), MP3_STREAM_ERR_STATE);
        EXPECT_EQ(mp3_stream_finish(s, buf.data(), buf.size(), &n), MP3_STREAM_ERR_STATE);
        // Ten bytes are too few for the frame. The refusal must not spoil the stream, since the
        // next call with enough room has to succeed.
        EXPECT_EQ(mp3_stream_info_frame(s, buf.data(), 10, &n), MP3_STREAM_ERR_BUFFER);
        EXPECT_EQ(mp3_stream_info_frame(s, buf.data(), buf.size(), &n), MP3_STREAM_OK);
        mp3_stream_close(s);
    }
}

TEST(Stream, EmptyAndTinyInputsGiveValidStreams) {
    for (int rate : {44100, 22050, 8000})
        for (size_t frames : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frames << " samples");
            // With 0 frames encode() makes no encode call at all, so the file is the Info frame
            // and whatever finish writes.
            const std::vector<int16_t> pcm = make_pcm(rate, 2, frames);
            const Bytes mp3 = encode(config(rate, 2), pcm, {1});
            check_info(mp3, false);
            const Pcm d = decode_gapless(mp3);
            EXPECT_EQ(d.error, "");
            // The padding must trim everything but the input: no values for the empty stream, two
            // for a single stereo sample.
            EXPECT_EQ(d.s.size(), pcm.size());
        }
}

TEST(Stream, MonoModeDownmixesTwoChannels) {
    std::vector<int16_t> stereo = make_pcm(44100, 2, 30000);
    // Odd sums of both signs, and the extremes.
    const int16_t edge[][2] = {{1, 2}, {-1, -2}, {-32768, -32767}, {32767, 32766}, {-32768, 32767}, {3, -6}};
    // The pairs replace frames 1000 to 1005. Their means 1.5, -1.5, -32767.5, 32766.5, -0.5 and
    // -1.5 must become 2, -2, -32768, 32767, -1 and -2, which truncation or an arithmetic shift
    // would get wrong.
    for (size_t i = 0; i < 6; ++i) {
        stereo[2 * (1000 + i)] = edge[i][0];
        stereo[2 * (1000 + i) + 1] = edge[i][1];
    }
    std::vector<int16_t> mono(stereo.size() / 2);
    // The mean, rounded half away from zero, as a float downmix would.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int16_t>(std::lround((stereo[2 * i] + stereo[2 * i + 1]) / 2.0));
    // The input stays two-channel and only the coded mode is mono. The result must equal that of a
    // one-channel stream byte for byte, Info frame included.
    mp3_stream_config two = config(44100, 2);
    two.mode = MP3_STREAM_MONO;
    EXPECT_EQ(encode(two, stereo, {1000}), encode(config(44100, 1), mono, {1000}));
}

TEST(Stream, StreamsInParallelThreadsGiveTheSequentialBytes) {
    const mp3_stream_config cfgs[] = {config(44100, 2), config(22050, 1, MP3_STREAM_ABR),
                                      config(48000, 2, MP3_STREAM_ABR), config(8000, 1)};
    std::vector<std::vector<int16_t>> pcm;
    // Sized before the threads start, so that each one assigns only its own element and the vector
    // itself is never changed while they run.
    std::vector<Bytes> alone, together(4);
    for (const auto &c : cfgs) {
        pcm.push_back(make_pcm(c.sample_rate, c.channels, 40000, static_cast<uint32_t>(c.sample_rate)));
        // Encoded with chunks of 3000 here and 777 in the threads, so the comparison also leans on
        // the output not depending on the cuts.
        alone.push_back(encode(c, pcm.back(), {3000}));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { together[static_cast<size_t>(i)] = encode(cfgs[i], pcm[static_cast<size_t>(i)], {777}); });
    // All threads must be joined before `together` is read, and before the vectors they refer to
    // go out of scope.
    for (auto &t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(together[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]) << i;
}

TEST(Stream, ReplayGainGoesIntoTheFinalInfoFrame) {
    const std::vector<int16_t> pcm = make_pcm(44100, 2, 5000);
    struct Case {
        int32_t gain;
        uint32_t peak;
        // The gain is in tenths of a decibel, stored as sign and magnitude. -73 gives 0x2C00 for
        // the two codes, 0x200 for the sign and 0x49 for 73, together 0x2E49. 600 does not fit
        // nine bits and is held at 511, giving 0x2DFF; -9999 likewise gives 0x2FFF.
        int field;  // name 001 (track), originator 011 (automatic), sign, 9 bits of 0.1 dB
    } cases[] = {{-73, 1u << 22, 0x2E49}, {125, 1u << 23, 0x2C7D}, {600, 3, 0x2DFF}, {-9999, 0, 0x2FFF}};
    for (const Case &c : cases) {
        const mp3_stream_config cfg = config(44100, 2);
        mp3_stream *s = nullptr;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
        Bytes mp3(MP3_STREAM_INFO_FRAME_MAX), buf(mp3_stream_max_output(s, pcm.size() / 2));
        size_t n = 0, info = 0;
        ASSERT_EQ(mp3_stream_info_frame(s, mp3.data(), mp3.size(), &info), MP3_STREAM_OK);
        mp3.resize(info);
        ASSERT_EQ(mp3_stream_encode(s, pcm.data(), pcm.size() / 2, buf.data(), buf.size(), &n), MP3_STREAM_OK);
        mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        ASSERT_EQ(mp3_stream_finish(s, buf.data(), buf.size(), &n), MP3_STREAM_OK);
        mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        // The gain is set when all audio is already encoded, so it can reach the file only through
        // the Info frame written next over the placeholder.
        ASSERT_EQ(mp3_stream_set_replay_gain(s, c.gain, c.peak), MP3_STREAM_OK);
        ASSERT_EQ(mp3_stream_info_frame(s, mp3.data(), info, &n), MP3_STREAM_OK);
        mp3_stream_close(s);
        const Tag t = read_tag(mp3);
        EXPECT_TRUE(t.crc_ok);
        EXPECT_EQ(t.radio_gain, c.field) << c.gain;
        // The peak goes through as the raw 32-bit number, with no scaling or limit.
        EXPECT_EQ(t.peak, c.peak);
    }
    EXPECT_EQ(mp3_stream_set_replay_gain(nullptr, 0, 0), MP3_STREAM_ERR_ARGUMENT);
}

// The default low-pass follows the rate per channel (8000 Hz at 24 kbit/s,
// 11000 at 32, 5500 at 16, cut to half the sample rate); profile 1 chooses a
// mono stream of at most 32 kbit/s at 16-24 kHz by two thirds of its rate
// (24 -> 16, 32 -> 21 kbit/s), and no other.
TEST(Stream, DefaultLowpassByRateChannelsAndProfile) {
    struct Case {
        int rate, channels, kbps, profile, lowpass;
    } cases[] = {
        {16000, 1, 24, 1, 5500},  {16000, 1, 24, 0, 8000},  {22050, 1, 32, 1, 8000},
        {22050, 1, 32, 0, 11000}, {22050, 2, 64, 1, 11000}, {24000, 1, 40, 1, 12000},
        {44100, 1, 32, 1, 11000}, {11025, 1, 16, 1, 5500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.kbps << " kbit/s p" << c.profile);
        mp3_stream_config cfg = config(c.rate, c.channels);
        cfg.bit_rate = c.kbps * 1000;
        cfg.profile = c.profile;
        mp3_stream *s = nullptr;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
        Bytes info(MP3_STREAM_INFO_FRAME_MAX);
        size_t n = 0;
        ASSERT_EQ(mp3_stream_info_frame(s, info.data(), info.size(), &n), MP3_STREAM_OK);
        mp3_stream_close(s);
        info.resize(n);
        EXPECT_EQ(read_tag(info).lowpass, c.lowpass);
    }
}

// The library and its headers carry the version the build was configured
// with (the project's, from CMake).
TEST(Stream, VersionIsTheProjects) {
    EXPECT_STREQ(mp3_enc_version(), MP3_PROJECT_VERSION);
    EXPECT_STREQ(MP3_ENC_VERSION_STRING, MP3_PROJECT_VERSION);
    const std::string number = std::to_string(MP3_ENC_VERSION_MAJOR) + "." + std::to_string(MP3_ENC_VERSION_MINOR) +
                               "." + std::to_string(MP3_ENC_VERSION_PATCH);
    EXPECT_EQ(number, MP3_PROJECT_VERSION);
    EXPECT_EQ(MP3_ENC_VERSION_NUMBER,
              MP3_ENC_VERSION_AT(MP3_ENC_VERSION_MAJOR, MP3_ENC_VERSION_MINOR, MP3_ENC_VERSION_PATCH));
}

}  // namespace
