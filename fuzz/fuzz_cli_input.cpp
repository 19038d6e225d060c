// mp3enc's input path fed arbitrary bytes: the WAV structure checks and
// reader, every format libsndfile recognises, downmix and resampling to the encoder's rate,
// and the 16-bit planar blocks handed to the encoder. Faults of the input
// must surface as ToolError; the blocks must stay inside their buffer and
// never claim more samples than a frame holds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mp3enc/common.h"
#include "mp3enc/input.h"
#include "mp3enc/source.h"

namespace {

// Bounds the work per input: a few seconds of output at most.
constexpr int kMaxBlocks = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mp3enc;
    try {
        Input in;
        in.open_memory(std::vector<uint8_t>(data, data + size));
        if (in.channels() <= 0 || in.channels() > kMaxInputChannels) std::abort();
        if (in.rate() < kMinInputRate || in.rate() > kMaxInputRate) std::abort();
        const int channels = in.channels() == 1 ? 1 : 2;
        const int rate = supported_rate(in.rate()) ? in.rate() : nearest_supported_rate(in.rate());
        if (!supported_rate(rate)) std::abort();
        // The input refuses rates outside 1 to 768 kHz; the ratios within
        // that still cost the fuzzer more memory than it should spend.
        if (in.rate() != rate && (in.rate() < rate / 64 || in.rate() > rate * 64)) return 0;
        const int spf = rate >= 32000 ? 1152 : 576;
        auto pcm = std::make_unique<int16_t[]>(2304);
        PcmSource src(&in, channels, rate, 576);
        int64_t got = 0;
        for (int k = 0; k < kMaxBlocks; ++k) {
            const int n = src.next_block(pcm.get(), spf);
            if (n < 0 || n > spf) std::abort();
            got += n;
            if (n == 0) break;
        }
        if (src.delivered() != got) std::abort();
        if (src.total() >= 0 && got > src.total()) std::abort();
    } catch (const ToolError &e) {
        if (e.code != kExitInput) std::abort();
    }
    return 0;
}
