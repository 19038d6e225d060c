/*
 * Sorts a sample rate into its MPEG version by thresholds alone (44100 gives 1, 22050 gives 2,
 * 11025 gives 3) and derives frame length and bit rates from that.
 */
#include "rates.h"

namespace mp3enc {

namespace {

const int kRatesV1[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kRatesV2[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

}  // namespace

int mpeg_version(int rate) { return rate >= 32000 ? 1 : rate >= 16000 ? 2 : 3; }
int samples_per_frame(int rate) { return mpeg_version(rate) == 1 ? 1152 : 576; }
const int *bitrate_table(int rate) { return mpeg_version(rate) == 1 ? kRatesV1 : kRatesV2; }

}  // namespace mp3enc
