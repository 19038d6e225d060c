// Instruction-count workload: `speed SECONDS [synth]` encodes SECONDS of the
// golden music signal, 44.1 kHz stereo at 128 kbit/s in profile 1, through
// the frame API; with "synth" it only makes the signal. The difference of
// the two runs' counts (qemu, tools/cross/count.sh) is the encoder's. On the
// bare-metal board (MP3_BARE_METAL) it encodes one second, the context in a
// static block, or with MP3_SPEED_SYNTH_ONLY makes the signal alone.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "golden_signal.h"
#include "mp3_enc.h"

void mark_stack();  // the board notes where the library's frames start

namespace {

int run(int seconds, bool encode) {
    const int frames = seconds * 44100 / 1152;
    static int16_t pcm[2 * 1152];
    static uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    alignas(MP3_ENC_MEMORY_ALIGN) static uint8_t block[80 * 1024];
    mp3_enc_context *ctx = nullptr;
    mp3_enc_config cfg{44100, 128000, 2, 1, 0, 16000};
    mark_stack();
    if (MP3_ENC_MemoryInit(block, sizeof block, &ctx) != 0 || MP3_ENC_Init(&cfg, ctx) != 0 ||
        MP3_ENC_SetProfile(ctx, 1) != 0)
        return 1;
    uint32_t len = 0, total = 0;
    MP3_ENC_SetOutput(ctx, out, &len);
    golden::Synth s0(golden::Kind::Music, 44100, 0), s1(golden::Kind::Music, 44100, 1);
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < 1152; i++) pcm[i] = s0.next();
        for (int i = 0; i < 1152; i++) pcm[1152 + i] = s1.next();
        if (!encode) continue;
        if (MP3_ENC_EncoderProcess(pcm, 1152, ctx) != 0) return 1;
        total += len;
    }
    MP3_ENC_ExitEncoder(ctx);
    MP3_ENC_MemoryFree(&ctx);
    return !encode || total + len > 0 ? 0 : 1;
}

}  // namespace

#if defined(MP3_BARE_METAL)
void out_text(const char *s);
void checkpoint(const char *label);

// MP3_SPEED_SYNTH_ONLY: the signal alone, for the difference of the counts.
int golden_main() {
#if defined(MP3_SPEED_SYNTH_ONLY)
    const int failed = run(1, false);
#else
    const int failed = run(1, true);
#endif
    checkpoint("encode");
    out_text(failed ? "FAILED" : "done");
    return failed;
}
#else
void mark_stack() {}

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 1;
    return run(seconds, !(argc > 2 && strcmp(argv[2], "synth") == 0));
}
#endif
