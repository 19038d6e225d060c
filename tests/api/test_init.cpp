/*
 * Checks the state that MP3_ENC_Init derives from a configuration, and how a context behaves from
 * allocation to release. Most tests build a fresh context through a small owning wrapper,
 * initialise it with one configuration and read the derived fields straight out of the internal
 * state, so they depend on the private layout as well as on the public calls. Expected values are
 * worked out from the MPEG frame arithmetic and band tables or written as literals. The later
 * tests cover refused configurations, zeroed memory, repeated release and the order Init,
 * SetProfile, first frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "psy/psy.h"

namespace {

struct Ctx {
    mp3_enc_context *c = nullptr;
    Ctx() { EXPECT_EQ(MP3_ENC_MemoryAlloc(&c), 0); }
    ~Ctx() { MP3_ENC_MemoryFree(&c); }
    // Passes Init's return code through instead of asserting it, so the refusal tests can use the
    // same helper. The mid/side flag is fixed at 1 here, even for mono.
    int init(int32_t rate, int32_t bitrate, uint16_t ch = 2, uint16_t vbr = 0, int32_t bw = 20000) {
        mp3_enc_config cfg{rate, bitrate, ch, 1, vbr, bw};
        return MP3_ENC_Init(&cfg, c);
    }
};

}  // namespace

TEST(Init, Stereo48k128) {
    Ctx x;
    ASSERT_EQ(x.init(48000, 128000), 0);
    const FrameState &fs = x.c->fs;
    EXPECT_EQ(fs.version_id, 3);
    EXPECT_EQ(fs.sampling_frequency, 1);
    EXPECT_EQ(fs.fixed_bitrate_index, 9);
    EXPECT_EQ(fs.granules, 2);
    // 32 header bits plus the 32 bytes of side information of an MPEG-1 stereo frame: 32 + 256 =
    // 288.
    EXPECT_EQ(fs.side_info_bits, 288);
    // 144 * 128000 / 48000 = 384 bytes, or 3072 bits. The budget and average fields below must
    // start from this same figure, while the reservoir starts empty.
    EXPECT_EQ(fs.frame_bits_by_index[9], 3072);
    for (int i = 0; i < 15; i++) EXPECT_EQ(fs.padding_by_index[i], 0);
    EXPECT_EQ(fs.nominal_bits, 3072);
    EXPECT_EQ(fs.target_bits, 3072);
    EXPECT_EQ(fs.avg_spent_bits, 3072);
    EXPECT_EQ(fs.avg_target_bits, 3072);
    EXPECT_EQ(fs.spent_bits, 3072);
    EXPECT_EQ(fs.reservoir_bits, 0);
    EXPECT_EQ(fs.mask_offset, 0x180000);
    // The unqualified name is a separate object from the field above; the two must agree.
    EXPECT_EQ(mask_offset, 0x180000);
    EXPECT_EQ(x.c->bp.bits_left, 8);
    EXPECT_EQ(x.c->bp.out_len, nullptr);
}

TEST(Init, FrameBytesAndPadding) {
    struct Row {
        int32_t rate;
        std::vector<std::pair<int, int>> bytes_pad;  // index 1..14
    };
    // Sizes are rounded to the nearest byte, and the padding flag is 1 exactly when that rounds
    // up. At 44100 Hz, 32 kbit/s gives 104.49, so {104, 0}; 40 kbit/s gives 130.6, so {131, 1}.
    const Row rows[] = {
        {44100, {{104, 0}, {131, 1}, {157, 1}, {183, 1}, {209, 1}, {261, 0}, {313, 0}, {366, 1}, {418, 1},
                 {522, 0}, {627, 1}, {731, 0}, {836, 1}, {1045, 1}}},
        {22050, {{26, 0}, {52, 0}, {78, 0}, {104, 0}, {131, 1}, {157, 1}, {183, 1}, {209, 1}, {261, 0},
                 {313, 0}, {366, 1}, {418, 1}, {470, 0}, {522, 0}}},
        {11025, {{52, 0}, {104, 0}, {157, 1}, {209, 1}, {261, 0}, {313, 0}, {366, 1}, {418, 1}, {522, 0},
                 {627, 1}, {731, 0}, {836, 1}, {940, 0}, {1045, 1}}},
    };
    for (const Row &r : rows) {
        Ctx x;
        ASSERT_EQ(x.init(r.rate, 64000), 0);
        EXPECT_EQ(x.c->fs.frame_bits_by_index[0], 0);
        EXPECT_EQ(x.c->fs.padding_by_index[0], 0);
        for (int i = 1; i <= 14; i++) {
            EXPECT_EQ(x.c->fs.frame_bits_by_index[i], r.bytes_pad[i - 1].first * 8) << r.rate << " " << i;
            EXPECT_EQ(x.c->fs.padding_by_index[i], r.bytes_pad[i - 1].second) << r.rate << " " << i;
        }
    }
    // The rates that divide evenly: K * rate / sample_rate exactly, never padded.
    for (int32_t rate : {48000, 32000, 24000, 16000, 12000, 8000}) {
        Ctx x;
        ASSERT_EQ(x.init(rate, 64000), 0);
        // Samples per frame divided by 8 bits: 1152 / 8 for MPEG-1, 576 / 8 for the lower rates.
        const int K = rate >= 32000 ? 144 : 72;
        for (int i = 1; i <= 14; i++) {
            const int64_t exact = static_cast<int64_t>(K) * x.c->fs.bitrate_table[i] / rate;
            EXPECT_EQ(x.c->fs.frame_bits_by_index[i], exact * 8) << rate << " " << i;
            EXPECT_EQ(x.c->fs.padding_by_index[i], 0);
        }
    }
    Ctx x48;
    ASSERT_EQ(x48.init(48000, 64000), 0);
    EXPECT_EQ(x48.c->fs.frame_bits_by_index[1], 96 * 8);
    EXPECT_EQ(x48.c->fs.frame_bits_by_index[14], 960 * 8);
    Ctx x8;
    ASSERT_EQ(x8.init(8000, 8000), 0);
    EXPECT_EQ(x8.c->fs.frame_bits_by_index[1], 72 * 8);
    EXPECT_EQ(x8.c->fs.frame_bits_by_index[14], 1440 * 8);
}

TEST(Init, BitrateIndexSelection) {
    {
        Ctx x;
        ASSERT_EQ(x.init(44100, 128000), 0);
        EXPECT_EQ(x.c->fs.frame_bits_by_index[9], 3344);
        EXPECT_EQ(x.c->fs.padding_by_index[9], 1);
    }
    {
        Ctx x;
        ASSERT_EQ(x.init(44100, 100000), 0);
        // 100 kbit/s is not a table rate, so the index moves up to 112 kbit/s. The nominal size
        // still follows the requested rate: 327 bytes, not the 366 of index 8.
        EXPECT_EQ(x.c->fs.fixed_bitrate_index, 8);
        EXPECT_EQ(x.c->fs.nominal_bits, 327 * 8);  // 144 * 100000 / 44100 = 326.5 -> 327 bytes
    }
    {
        Ctx x;
        ASSERT_EQ(x.init(44100, 400000), 0);
        // A request above the highest table rate, 320 kbit/s, is accepted and held at the last
        // index.
        EXPECT_EQ(x.c->fs.fixed_bitrate_index, 14);
    }
    {
        Ctx x;
        ASSERT_EQ(x.init(44100, 128000, 2, 1), 0);
        // With the VBR flag set no fixed index is chosen, and 0 marks that.
        EXPECT_EQ(x.c->fs.fixed_bitrate_index, 0);
    }
}

TEST(Init, ShortLineLimit) {
    // The limit is close to bandwidth / (rate / 2) * 192 short lines: 16000 / 22050 * 192 = 139.3,
    // giving 139. The 48 kHz row expects 63 where exact arithmetic gives 64, so a change of
    // rounding shows up here. Zero and negative bandwidths give 0, and anything at or above half
    // the rate gives 192; 1 << 30 also catches a 32-bit overflow in the scaling.
    const struct {
        int32_t rate, bw, limit;
    } cases[] = {{44100, 16000, 139}, {48000, 8000, 63}, {44100, 0, 0}, {44100, -500, 0},
                 {44100, 22050, 192}, {8000, 4000, 192}, {8000, 1 << 30, 192}};
    for (auto c : cases) {
        Ctx x;
        ASSERT_EQ(x.init(c.rate, 64000, 2, 0, c.bw), 0);
        EXPECT_EQ(x.c->fs.short_line_limit, c.limit) << c.rate << " " << c.bw;
    }
}

TEST(Init, BandTables) {
    Ctx a;
    ASSERT_EQ(a.init(44100, 128000), 0);
    const SfbTables &t = a.c->sfb;
    // Reciprocals are 4096 / width rounded to nearest: 4096 / 6 = 682.7 becomes 683, and 4096 /
    // 158 = 25.9 becomes 26.
    EXPECT_EQ(t.sfb_recip_long[0], 1024);   // width 4
    EXPECT_EQ(t.sfb_recip_long[6], 683);    // width 6
    EXPECT_EQ(t.sfb_recip_long[21], 26);    // width 158
    int sum = 0;
    for (int k = 0; k < 22; k++) sum += t.sfb_width_long[k];
    EXPECT_EQ(sum, 576);
    sum = 0;
    // Short widths are stored per window, 13 bands times 3 windows, with the three equal entries
    // of a band side by side. Hence the 3 * k indexing below.
    for (int k = 0; k < 39; k++) sum += t.sfb_width_short[k];
    EXPECT_EQ(sum, 3 * 192);
    for (int k = 0; k < 13; k++)
        EXPECT_TRUE(t.sfb_width_short[3 * k] == t.sfb_width_short[3 * k + 1] &&
                    t.sfb_width_short[3 * k] == t.sfb_width_short[3 * k + 2]);

    // 16, 11.025 and 12 kHz share one short table.
    Ctx b16, b11, b12;
    ASSERT_EQ(b16.init(16000, 32000), 0);
    ASSERT_EQ(b11.init(11025, 32000), 0);
    ASSERT_EQ(b12.init(12000, 32000), 0);
    const int16_t expect16[13] = {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18};
    for (int k = 0; k < 13; k++) {
        EXPECT_EQ(b16.c->sfb.sfb_width_short[3 * k], expect16[k]);
        EXPECT_EQ(b11.c->sfb.sfb_width_short[3 * k], expect16[k]);
        EXPECT_EQ(b12.c->sfb.sfb_width_short[3 * k], expect16[k]);
    }
    // These are the version codes of the frame header: 0 is MPEG-2.5, 2 is MPEG-2 and 3 is MPEG-1.
    EXPECT_EQ(b11.c->fs.version_id, 0);
    EXPECT_EQ(b16.c->fs.version_id, 2);
    EXPECT_EQ(b16.c->fs.granules, 1);
    // MPEG-2 stereo has 17 bytes of side information: 32 + 136 = 168. The mono case below has 9
    // bytes: 32 + 72 = 104.
    EXPECT_EQ(b16.c->fs.side_info_bits, 168);

    Ctx m8;
    ASSERT_EQ(m8.init(8000, 16000, 1), 0);
    for (int k = 17; k < 22; k++) EXPECT_EQ(m8.c->sfb.sfb_width_long[k], 2);
    EXPECT_EQ(m8.c->fs.side_info_bits, 104);
    EXPECT_EQ(m8.c->fs.sampling_frequency, 2);

    // The 24 kHz long table as decoders read it.
    Ctx b24;
    ASSERT_EQ(b24.init(24000, 64000), 0);
    EXPECT_EQ(b24.c->sfb.sfb_width_long[17], 54);
    EXPECT_EQ(b24.c->sfb.sfb_width_long[18], 62);
    EXPECT_EQ(b24.c->sfb.sfb_width_long[20], 76);
    EXPECT_EQ(b24.c->sfb.sfb_width_long[21], 36);
}

TEST(Init, RefusesWhatCannotBeEncoded) {
    // Besides bad rates and channel counts, the last rows probe size arithmetic. INT32_MAX
    // overflows a 32-bit product with 144, while 72 * 20000000 still fits but asks for a frame of
    // 180000 bytes.
    const struct {
        int32_t rate, bitrate;
        uint16_t ch;
    } bad[] = {{96000, 128000, 2}, {44100, 128000, 0}, {44100, 128000, 3}, {0, 128000, 2},
               {-44100, 128000, 2}, {44100, 0, 2}, {44100, -1, 2}, {44100, INT32_MAX, 2},
               {8000, 20000000, 1}};
    for (auto b : bad) {
        Ctx x;
        EXPECT_NE(x.init(b.rate, b.bitrate, b.ch), 0) << b.rate << " " << b.bitrate << " " << b.ch;
        // An unusable context refuses work and never writes output.
        uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
        // A sentinel rather than 0, so that even a write of zero by a refused call or by
        // ExitEncoder would be noticed.
        uint32_t len = 12345;
        MP3_ENC_SetOutput(x.c, buf, &len);
        std::vector<int16_t> pcm(2304, 0);
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, x.c), 2);
        MP3_ENC_ExitEncoder(x.c);
        EXPECT_EQ(len, 12345u);
    }
    EXPECT_NE(MP3_ENC_Init(nullptr, nullptr), 0);
}

// The whole state of a stream fits 64 KiB: the inverse path's state lives
// outside it, and the short-block MDCT output shares the quantization
// buffers.
TEST(Lifecycle, ContextFitsSixtyFourKiB) {
    EXPECT_LT(sizeof(mp3_enc_context), 65536u);
    const SpectralArea sp{};
    // The two views start at the same address and have equal total size, so writing short_scratch
    // overwrites both quantization arrays. Its contents must be used up before those are filled.
    EXPECT_EQ((const void *)sp.short_scratch, (const void *)sp.quant_mag);
    EXPECT_EQ(sizeof sp.short_scratch, sizeof sp.quant_mag + sizeof sp.quant_sign);
}

TEST(Lifecycle, AllocAndFree) {
    mp3_enc_context *c = nullptr;
    ASSERT_EQ(MP3_ENC_MemoryAlloc(&c), 0);
    ASSERT_NE(c, nullptr);
    const auto *bytes = reinterpret_cast<const unsigned char *>(c);
    // Allocation must hand back memory that is zero in each byte, padding included.
    for (size_t i = 0; i < sizeof(mp3_enc_context); i++) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(MP3_ENC_MemoryFree(&c), 0);
    // Free takes the address of the pointer and clears it, which is what makes the second call
    // harmless.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(MP3_ENC_MemoryFree(&c), 0);
    EXPECT_EQ(MP3_ENC_MemoryFree(nullptr), 0);
    EXPECT_NE(MP3_ENC_MemoryAlloc(nullptr), 0);
}

// The profile is chosen between Init and the first frame, and only then.
TEST(Init, SetProfileOrderAndValues) {
    Ctx x;
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 1), 2);  // before Init: unusable
    EXPECT_EQ(MP3_ENC_SetProfile(nullptr, 1), 2);
    ASSERT_EQ(x.init(44100, 128000), 0);
    EXPECT_EQ(x.c->fs.profile, 0);
    // A bad value returns 1 and keeps the current profile; 2 is reserved for a context in the
    // wrong state.
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 2), 1);
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, -1), 1);
    EXPECT_EQ(x.c->fs.profile, 0);
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 1), 0);
    EXPECT_EQ(x.c->fs.profile, 1);
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 0), 0);
    EXPECT_EQ(x.c->fs.profile, 0);
    // Leaves the profile at 1, so the late call with 0 below would show if it took effect.
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 1), 0);

    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(x.c, out.data(), &len);
    std::vector<int16_t> pcm(2304, 0);
    ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, x.c), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 0), 2);  // late
    EXPECT_EQ(x.c->fs.profile, 1);

    // A failed Init leaves the context unusable.
    mp3_enc_config bad{44100, 0, 2, 1, 0, 20000};
    // This context has already encoded a frame, so the failed Init must also withdraw a state that
    // was usable.
    EXPECT_NE(MP3_ENC_Init(&bad, x.c), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(x.c, 1), 2);
}
