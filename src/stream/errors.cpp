// Error texts and the library version.
#include "state/export.h"
#include "stream/stream.h"

// Each path returns a string literal, so the result is never null, stays valid for the whole run
// and must not be freed.
MP3_EXPORT const char *mp3_stream_strerror(int err) {
    switch (err) {
        case MP3_STREAM_OK: return "no error";
        case MP3_STREAM_ERR_ARGUMENT: return "a required argument is missing";
        case MP3_STREAM_ERR_SAMPLE_RATE:
            return "unsupported sample rate (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz)";
        case MP3_STREAM_ERR_CHANNELS: return "unsupported channel count (1 or 2)";
        case MP3_STREAM_ERR_BIT_RATE: return "bit rate not available at this sample rate";
        case MP3_STREAM_ERR_MODE: return "unknown channel mode";
        // Also covers quality VBR asked for with profile 0, which resolve_config refuses.
        case MP3_STREAM_ERR_VBR: return "unknown or unavailable rate mode";
        case MP3_STREAM_ERR_QUALITY: return "VBR quality outside 0..9";
        case MP3_STREAM_ERR_LOWPASS: return "lowpass frequency below -1";
        case MP3_STREAM_ERR_PROFILE: return "unknown or unavailable encoding profile";
        case MP3_STREAM_ERR_NO_MEMORY: return "out of memory";
        case MP3_STREAM_ERR_BUFFER: return "output buffer smaller than mp3_stream_max_output";
        case MP3_STREAM_ERR_STATE: return "the stream is already finished";
        // Sticky: once a feed fails, later encode and finish calls return this code too.
        case MP3_STREAM_ERR_ENCODER: return "the frame encoder failed";
        default: return "unknown error";
    }
}

MP3_EXPORT const char *mp3_enc_version(void) { return MP3_ENC_VERSION_STRING; }
