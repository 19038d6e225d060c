// Where the input sits in the coded stream: the silence fed before it, the
// decoded position of its first sample, and the frames needed to cover it.
#include "stream/stream.h"

namespace mp3stream {

namespace {

// Synthesis delay that decoders reading the Info-tag extension add to the
// recorded encoder delay themselves.
constexpr int32_t kDecoderDelay = 529;

// Decoded position of the first sample fed to the frame encoder: the
// analysis and synthesis filterbanks' 481 samples, plus a granule for the
// one-granule frames of MPEG-2 and 2.5, whose MDCT runs a granule behind.
// Measured with libmpg123 (the stream tests check it).
int32_t encoder_delay(int32_t rate) { return mpeg_version(rate) == 1 ? 481 : 481 + 576; }

}  // namespace

Priming priming(int32_t rate) {
    Priming pr;
    // The first granule a decoder receives has no predecessor to overlap
    // with, and the synthesis of its first half reaches about 1088 samples
    // into the decoded stream: input placed earlier decodes distorted. Nor
    // may that granule be short, so an attack at the first sample needs one
    // granule more to get its start block. Two granules after the decoder's
    // own delay code the first sample like any later one, at every rate.
    pr.stream_delay = kDecoderDelay + 1152;
    pr.lead_in = pr.stream_delay - encoder_delay(rate);
    pr.info_delay = pr.stream_delay - kDecoderDelay;
    return pr;
}

Priming chained_priming(int32_t rate, int32_t fill) {
    // The frame the encoder codes at its next call is the next track's
    // first; its samples start spf + the encoder's delay before the block
    // being collected, which holds `fill` samples of the ended track. That
    // is at least 1633 samples: past the decoder's 529 and the first
    // granule, which a decoder starting on this track cannot overlap.
    Priming pr;
    pr.lead_in = 0;
    pr.stream_delay = fill + samples_per_frame(rate) + encoder_delay(rate);
    pr.info_delay = pr.stream_delay - kDecoderDelay;
    return pr;
}

uint64_t frames_for(const Priming &pr, int32_t spf, uint64_t samples) {
    const uint64_t n = (static_cast<uint64_t>(pr.stream_delay) + samples + static_cast<uint64_t>(spf) - 1) /
                       static_cast<uint64_t>(spf);
    // A floor for tiny inputs: ffmpeg's probe is sure of a stream only from
    // seven frames on (the Info frame counts), and a shorter one can tie
    // with another format and be refused. Six frames of 576 samples; of
    // 1152, as many as keep the padding inside the Info frame's 12 bits.
    const uint64_t least = spf == 576 ? 6 : 4;
    return n < least ? least : n;
}

}  // namespace mp3stream
