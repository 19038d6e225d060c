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
    const int32_t enc = encoder_delay(rate);
    // Silence before the input keeps the recorded delay from going negative.
    pr.lead_in = enc < kDecoderDelay ? kDecoderDelay - enc : 0;
    pr.stream_delay = enc + pr.lead_in;
    pr.info_delay = pr.stream_delay - kDecoderDelay;
    return pr;
}

uint64_t frames_for(const Priming &pr, int32_t spf, uint64_t samples) {
    const uint64_t n = (static_cast<uint64_t>(pr.stream_delay) + samples + static_cast<uint64_t>(spf) - 1) /
                       static_cast<uint64_t>(spf);
    // At least two: some demuxers do not recognise a stream of one frame.
    return n < 2 ? 2 : n;
}

}  // namespace mp3stream
