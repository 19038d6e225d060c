// Instruction-count workload: `speed SECONDS [synth]` encodes SECONDS of the
// golden music signal, 44.1 kHz stereo at 128 kbit/s in profile 1, through
// the frame API; with "synth" it only makes the signal. The difference of
// the two runs' counts (qemu, tools/cross/count.sh) is the encoder's.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "golden_signal.h"
#include "mp3_enc.h"

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 1;
    const bool encode = !(argc > 2 && strcmp(argv[2], "synth") == 0);
    const int frames = seconds * 44100 / 1152;
    static int16_t pcm[2 * 1152];
    static uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    mp3_enc_context *ctx = nullptr;
    mp3_enc_config cfg{44100, 128000, 2, 1, 0, 16000};
    if (MP3_ENC_MemoryAlloc(&ctx) != 0 || MP3_ENC_Init(&cfg, ctx) != 0 || MP3_ENC_SetProfile(ctx, 1) != 0) return 1;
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
    printf("%d frames, %u bytes\n", frames, (unsigned)(total + len));
    return 0;
}
