// The memory a stream needs, by configuration, and the seek table of a
// declared length: exact for a stream of that length, by proportion for
// one of another.
#include <gtest/gtest.h>

#include "mp3_enc.h"
#include "mp3_stream.h"
#include "stream/stream_support.h"
#include "support/decoder.h"

namespace {

using namespace streamtest;

TEST(StreamMemory, SizeFollowsTheConfiguration) {
    mp3_stream_config cfg = config(44100, 2);
    const size_t plain = mp3_stream_memory_size(&cfg);
    cfg.input_frames = 441000;
    const size_t known = mp3_stream_memory_size(&cfg);
    cfg.tracks = 1;
    const size_t chained = mp3_stream_memory_size(&cfg);
    // The 16384-entry table gives way to 100 entries; tracks add a context.
    EXPECT_EQ(plain - known, (16384 - 100) * 4u);
    EXPECT_GE(chained - known, MP3_ENC_MemorySize());
    EXPECT_LT(known, MP3_ENC_MemorySize() + 16384u);
    cfg.sample_rate = 44000;
    EXPECT_EQ(mp3_stream_memory_size(&cfg), 0u);
    EXPECT_EQ(mp3_stream_memory_size(nullptr), 0u);
    cfg = config(44100, 2);
    cfg.input_frames = -1;
    mp3_stream *s = nullptr;
    EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_ERR_ARGUMENT);
}

TEST(StreamMemory, DeclaredLengthSeekTable) {
    for (int vbr : {MP3_STREAM_VBR, MP3_STREAM_ABR}) {
        SCOPED_TRACE(testing::Message() << "vbr " << vbr);
        mp3_stream_config cfg = config(44100, 2, vbr);
        const std::vector<int16_t> pcm = make_pcm(44100, 2, 44100 * 3 + 5);
        cfg.input_frames = static_cast<int64_t>(pcm.size() / 2);
        // The frames the Info frame's table points at, recorded exactly.
        const Bytes exact = encode(cfg, pcm, {4096});
        check_info(exact, true);
        EXPECT_EQ(exact, encode(config(44100, 2, vbr), pcm, {4096}));
        // Another length: still a valid stream, sought by proportion.
        cfg.input_frames /= 2;
        const Bytes other = encode(cfg, pcm, {4096});
        const mp3test::StreamWalk w = mp3test::walk_stream(other);
        ASSERT_TRUE(w.ok()) << w.report();
        const Tag t = read_tag(other);
        ASSERT_TRUE(t.flags & 4u);
        for (int i = 1; i < 100; ++i) EXPECT_LE(t.toc[i - 1], t.toc[i]);
        const Pcm d = decode_gapless(other);
        EXPECT_EQ(d.s.size(), pcm.size());
    }
}

}  // namespace
