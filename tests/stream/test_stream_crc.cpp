// Protected streams (crc = 1): every audio frame carries the check of its
// header and side information. libmpg123 splits the frames and says which
// are protected; the check is recomputed here from the standard definition.
// ffmpeg (-err_detect crccheck) and mp3val verify it as well, and all three
// catch a flipped side-information bit.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "mp3_stream.h"
#include "stream/stream_support.h"
#include "support/decoder.h"

namespace {

using namespace streamtest;

// MPEG audio's CRC-16: polynomial 0x8005, register 0xFFFF, bits most
// significant first.
uint16_t mpeg_crc(uint16_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const bool top = ((crc >> 15) & 1) != ((p[i] >> b) & 1);
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= 0x8005;
        }
    return crc;
}

struct CrcScan {
    size_t frames = 0, protected_frames = 0;
    std::vector<size_t> bad;  // frames whose check does not match
};

// Walks the frames with libmpg123 and checks every protected one.
CrcScan scan_crc(const Bytes &mp3) {
    mpg123_init();
    CrcScan r;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_open_feed(h);
    mpg123_feed(h, mp3.data(), mp3.size());
    for (;;) {
        const int e = mpg123_framebyframe_next(h);
        if (e != MPG123_OK && e != MPG123_NEW_FORMAT) break;
        mpg123_frameinfo fi;
        unsigned long head = 0;
        unsigned char *body = nullptr;
        size_t n = 0;
        if (mpg123_info(h, &fi) != MPG123_OK || mpg123_framedata(h, &head, &body, &n) != MPG123_OK) break;
        ++r.frames;
        if (!(fi.flags & MPG123_CRC)) continue;
        ++r.protected_frames;
        const bool mono = fi.mode == MPG123_M_MONO;
        const size_t side = fi.version == MPG123_1_0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const uint8_t h23[2] = {static_cast<uint8_t>(head >> 8), static_cast<uint8_t>(head)};
        const uint16_t want = mpeg_crc(mpeg_crc(0xFFFF, h23, 2), body + 2, side);
        if (n < side + 2 || (body[0] << 8 | body[1]) != want) r.bad.push_back(r.frames - 1);
    }
    mpg123_delete(h);
    return r;
}

bool have(const char *tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// What the two peers say about the stream's checks: ffmpeg's CRC messages
// and mp3val's warnings (empty when both are content).
std::string peer_complaints(const Bytes &mp3, const std::string &name) {
    const std::string path = testing::TempDir() + "crc_" + std::to_string(getpid()) + "_" + name + ".mp3";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    std::string says;
    if (have("ffmpeg")) says += run("ffmpeg -nostdin -v error -err_detect crccheck -i '" + path + "' -f null -");
    if (have("mp3val")) {
        const std::string v = run("mp3val '" + path + "'");
        for (size_t at = v.find("WARNING"); at != std::string::npos; at = v.find("WARNING", at + 1)) {
            const std::string line = v.substr(at, v.find('\n', at) - at);
            if (line.find("No supported tags") == std::string::npos) says += line + "\n";
        }
    }
    std::remove(path.c_str());
    return says;
}

struct CrcCase {
    int rate, channels, vbr, profile;
};

TEST(StreamCrc, ProtectedFramesCarryTheRightCheckAndDecode) {
    const CrcCase cases[] = {{44100, 2, MP3_STREAM_CBR, 1}, {48000, 2, MP3_STREAM_CBR, 0},
                             {32000, 1, MP3_STREAM_CBR, 1}, {22050, 1, MP3_STREAM_ABR, 1},
                             {8000, 2, MP3_STREAM_VBR, 1}};
    for (const CrcCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, vbr " << c.vbr << ", profile "
                                        << c.profile);
        mp3_stream_config cfg = config(c.rate, c.channels, c.vbr);
        cfg.profile = c.profile;
        cfg.crc = 1;
        const std::vector<int16_t> pcm = make_pcm(c.rate, c.channels, static_cast<size_t>(c.rate) + 123);
        const Bytes mp3 = encode(cfg, pcm, {3000});
        // Our own parser: frames chain, main data fits beside the check word.
        const mp3test::StreamWalk w = mp3test::walk_stream(mp3);
        ASSERT_TRUE(w.ok()) << w.report();
        for (size_t i = 1; i < w.frames.size(); ++i) ASSERT_EQ(w.frames[i].protection, 0) << "frame " << i;
        check_info(mp3, c.vbr != MP3_STREAM_CBR);
        const CrcScan scan = scan_crc(mp3);
        EXPECT_EQ(scan.frames, w.frames.size());
        EXPECT_EQ(scan.protected_frames, w.frames.size() - 1);  // the Info frame is not protected
        EXPECT_TRUE(scan.bad.empty()) << scan.bad.size() << " bad checks, first in frame " << scan.bad[0];
        const Pcm d = decode_gapless(mp3);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.s.size(), pcm.size());
        EXPECT_GT(snr_db(pcm, d.s, c.channels, 0), 10.0);
        EXPECT_EQ(peer_complaints(mp3, std::to_string(c.rate)), "");
    }
}

TEST(StreamCrc, AFlippedSideInformationBitIsCaught) {
    mp3_stream_config cfg = config(44100, 2);
    cfg.crc = 1;
    const Bytes mp3 = encode(cfg, make_pcm(44100, 2, 44100), {44100});
    const mp3test::StreamWalk w = mp3test::walk_stream(mp3);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_GT(w.frames.size(), 20u);
    Bytes bad = mp3;
    bad[w.frames[10].offset + 4 + 2 + 5] ^= 0x08;  // a big_values bit of granule 0
    const CrcScan scan = scan_crc(bad);
    ASSERT_EQ(scan.bad.size(), 1u);
    EXPECT_EQ(scan.bad[0], 10u);
    if (!have("ffmpeg") || !have("mp3val")) GTEST_SKIP() << "ffmpeg or mp3val not installed";
    const std::string says = peer_complaints(bad, "flipped");
    EXPECT_NE(says.find("CRC mismatch"), std::string::npos) << says;
    EXPECT_NE(says.find("Wrong CRC in 1 frames"), std::string::npos) << says;
}

TEST(StreamCrc, FrameApiCallOrderAndValues) {
    mp3_enc_context *ctx = nullptr;
    ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config ec{44100, 128000, 2, 1, 0, 16000};
    EXPECT_EQ(MP3_ENC_SetCrc(ctx, 1), 2);  // before Init
    ASSERT_EQ(MP3_ENC_Init(&ec, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetCrc(ctx, 2), 1);
    EXPECT_EQ(MP3_ENC_SetCrc(ctx, 1), 0);
    EXPECT_EQ(MP3_ENC_SetCrc(ctx, 0), 0);
    uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out, &len);
    const int16_t pcm[2304] = {};
    ASSERT_EQ(MP3_ENC_EncoderProcess(pcm, 1152, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetCrc(ctx, 1), 2);  // after the first frame
    MP3_ENC_MemoryFree(&ctx);
}

}  // namespace
