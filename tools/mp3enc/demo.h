// The sample piece mp3enc encodes when asked for a demo: a melody, a chord,
// clicks and drums, made here so that the project needs no audio files.
#pragma once

#include <cstdint>
#include <vector>

namespace mp3enc {

constexpr int kDemoRate = 44100;

// The piece as a canonical 16-bit stereo WAV file.
std::vector<uint8_t> demo_wav();

}  // namespace mp3enc
