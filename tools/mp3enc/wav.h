// The RIFF structure of a WAV file or stream, checked for the faults of
// damaged and hostile files before anything is allocated from its sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "pcm.h"

namespace mp3enc {

struct WavLayout {
    std::vector<uint8_t> fmt;  // the format chunk's body
    int format_tag = 0;        // after resolving WAVE_FORMAT_EXTENSIBLE
    bool extensible = false;
    int rate = 0;
    PcmFormat pcm;             // when plain PCM or float (pcm_readable)
    bool pcm_readable = false;
    int64_t data_offset = 0;
    int64_t data_bytes = -1;   // -1: to the end of the input
    std::string note;          // why the sizes were not taken as written
    int64_t missing_bytes = 0; // a file cut short: what its header claims beyond its end
    bool needs_seek = false;   // a stream whose data precedes its format: spool it
};

// Reads the header from the start of in, leaving it at the first data byte.
// Throws ToolError(kExitInput) with the reason.
// ignore_length: the data runs to the end whatever the header says.
WavLayout read_wav_layout(ByteStream *in, bool ignore_length = false);

// The largest format chunk taken; WAVE_FORMAT_EXTENSIBLE needs 40 bytes.
constexpr uint32_t kMaxFmtChunk = 4096;

}  // namespace mp3enc
