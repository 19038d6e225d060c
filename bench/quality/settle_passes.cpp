// settle_passes PROFILE KBPS LOWPASS IN.wav [OUT.mp3]: encodes a 16-bit PCM WAV
// with the library and prints what the quality benchmark reads from the
// encoder's state: frames, settlement passes per frame, the share of
// main-data capacity carried by coded bits, granule-channels coded again
// over their ceiling (in whole frames' worth), the mean coded bits of frames
// with a short block against all frames, and the largest main_data_begin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"

namespace {

// Loads the whole file, then walks its RIFF chunks from offset 12. A data chunk counts only once a
// fmt chunk with 16 bits per sample has been seen; the first such chunk ends the walk. Without one
// the result is false. Samples are appended to pcm still interleaved.
bool read_wav(const char *path, std::vector<int16_t> *pcm, int *rate, int *channels) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0) return false;
    size_t p = 12;
    bool fmt = false;
    while (p + 8 <= d.size()) {
        uint32_t len = d[p + 4] | d[p + 5] << 8 | d[p + 6] << 16 | (uint32_t)d[p + 7] << 24;
        if (std::memcmp(&d[p], "fmt ", 4) == 0) {
            *channels = d[p + 10] | d[p + 11] << 8;
            *rate = (int)(d[p + 12] | d[p + 13] << 8 | d[p + 14] << 16 | (uint32_t)d[p + 15] << 24);
            fmt = (d[p + 22] | d[p + 23] << 8) == 16;
        } else if (std::memcmp(&d[p], "data", 4) == 0 && fmt) {
            // A data chunk that claims more than the file holds is cut at the file's end: with p =
            // 36, len = 1000 and 100 bytes in all, end is 100 and 28 samples are read. An odd last
            // byte is dropped.
            size_t end = p + 8 + len < d.size() ? p + 8 + len : d.size();
            for (size_t i = p + 8; i + 1 < end; i += 2) pcm->push_back((int16_t)(d[i] | d[i + 1] << 8));
            return true;
        }
        // Chunks are padded to an even size, so a len of 5 moves p by 8 + 5 + 1 = 14.
        p += 8 + len + (len & 1);
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: settle_passes PROFILE KBPS LOWPASS_HZ IN.wav [OUT.mp3] (LOWPASS_HZ 0: none)\n");
        return 2;
    }
    const int profile = std::atoi(argv[1]), kbps = std::atoi(argv[2]), lowpass = std::atoi(argv[3]);
    std::vector<int16_t> in;
    int rate = 0, ch = 0;
    if (!read_wav(argv[4], &in, &rate, &ch) || (ch != 1 && ch != 2)) {
        std::fprintf(stderr, "settle_passes: cannot read %s (16-bit PCM WAV)\n", argv[4]);
        return 2;
    }
    FILE *out = argc > 5 ? std::fopen(argv[5], "wb") : nullptr;
    mp3_enc_context *ctx = nullptr;
    // Joint stereo allowed, fixed bitrate. A LOWPASS of 0 becomes half the sample rate, e.g. 22050
    // at 44100 Hz.
    mp3_enc_config cfg{rate, kbps * 1000, (uint16_t)ch, 1, 0, lowpass > 0 ? lowpass : rate / 2};
    // The order matters: the profile can be set only after a successful Init and before the first
    // frame.
    if (MP3_ENC_MemoryAlloc(&ctx) != 0 || MP3_ENC_Init(&cfg, ctx) != 0 || MP3_ENC_SetProfile(ctx, profile) != 0) {
        std::fprintf(stderr, "settle_passes: the encoder refused the configuration\n");
        return 2;
    }
    std::vector<uint8_t> buf(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    // The encoder keeps both pointers, so buf and len must stay in place until MP3_ENC_ExitEncoder
    // has returned.
    MP3_ENC_SetOutput(ctx, buf.data(), &len);
    const int spf = ctx->fs.granules * 576;
    // Rounds down, so a partial last frame is not encoded: 3000 mono samples at 1152 per frame
    // give 2 frames.
    const size_t frames = in.size() / ((size_t)spf * ch);
    std::vector<int16_t> planar(2 * 1152);
    double coded = 0, capacity = 0, short_bits = 0, all_bits = 0;
    long short_frames = 0, coded_frames = 0;
    int max_mdb = 0;
    for (size_t f = 0; f < frames; f++) {
        // Channel c starts at 1152 * c even when a frame has only 576 samples per channel.
        for (int c = 0; c < ch; c++)
            for (int i = 0; i < spf; i++) planar[(size_t)1152 * c + i] = in[((size_t)f * spf + i) * ch + c];
        MP3_ENC_EncoderProcess(planar.data(), (int16_t)spf, ctx);
        if (out != nullptr) std::fwrite(buf.data(), 1, len, out);
        // The first call only fills the encoder's history and codes no frame, so it stays out of
        // the statistics.
        if (f == 0) continue;
        const FrameState &fs = ctx->fs;
        int32_t p = 0;
        bool has_short = false;
        for (int g = 0; g < fs.granules; g++)
            for (int c = 0; c < fs.channels; c++) {
                // Scale factor and Huffman bits, summed over the frame's granules and channels;
                // block type 2 below means short blocks.
                p += fs.part2_3_length[c][g];
                has_short = has_short || fs.block_type[c][g] == 2;
            }
        coded += p;
        capacity += fs.frame_bits - fs.side_info_bits;
        all_bits += p;
        coded_frames++;
        if (has_short) {
            short_bits += p;
            short_frames++;
        }
        if (fs.main_data_begin > max_mdb) max_mdb = fs.main_data_begin;
    }
    // Read while the context still exists, and before the final flush.
    const double repeats = ctx->work.quant_frame_repeats;
    const double recodes = ctx->work.quant_granule_repeats;
    // Turns granule-channels into whole frames: with 2 granules and 2 channels, 8 recodes count as
    // 2 frames.
    const double per_frame = (double)ctx->fs.granules * ctx->fs.channels;
    MP3_ENC_ExitEncoder(ctx);
    // ExitEncoder has put the last pending output in buf and its size in len.
    if (out != nullptr) {
        std::fwrite(buf.data(), 1, len, out);
        std::fclose(out);
    }
    MP3_ENC_MemoryFree(&ctx);
    // At least 1, so the divisions below hold when no frame was counted.
    const double n = coded_frames > 0 ? (double)coded_frames : 1.0;
    // Each frame has one pass plus its repeats: 100 frames with 25 repeats print 1.250.
    std::printf("frames %ld passes_per_frame %.3f granule_recodes_per_frame %.3f coded_share %.1f short_frames %ld short_vs_mean %.2f max_main_data_begin %d\n",
                coded_frames, (n + repeats) / n, recodes / per_frame / n, capacity > 0 ? 100.0 * coded / capacity : 0.0, short_frames,
                short_frames > 0 && all_bits > 0 ? (short_bits / short_frames) / (all_bits / n) : 0.0, max_mdb);
    return 0;
}
