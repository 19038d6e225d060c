/*
 * libomx_mp3enc_tavo stream API: whole MP3 streams from PCM of any length,
 * on top of the frame calls of mp3_enc.h. Input: 16-bit interleaved or
 * planar, 32-bit, 24-bit packed, and IEEE-754 binary32 interleaved or
 * planar, all converted without floating-point instructions. The library
 * does not resample: the input must be at one of the nine MPEG rates.
 *
 *   mp3_stream_config cfg;
 *   mp3_stream_config_default(&cfg);          then set sample_rate, channels ...
 *   mp3_stream_open(&s, &cfg);
 *   mp3_stream_info_frame(s, ...)             placeholder: write it first
 *   mp3_stream_encode(s, pcm, frames, ...)    any number of times, any length
 *                                             (or another input form)
 *   [mp3_stream_next_track(s, ...)            gapless chaining: ends a track,
 *                                             then the next track's calls]
 *   mp3_stream_finish(s, ...)                 the rest of the stream
 *   mp3_stream_info_frame(s, ...)             the final frame: write it over
 *                                             the placeholder (same size)
 *   mp3_stream_close(s);
 *
 * The output does not depend on how the input is cut into calls. The first
 * frame of the file is an Info (CBR) or Xing (ABR, VBR) frame carrying the
 * frame and byte counts, a seek table, and the encoder delay and padding, so
 * that decoders that read it give back exactly the input samples. A stream
 * written without it still decodes, with the delay and padding in place.
 *
 * Counts of input are in sample frames: samples per channel. Every call
 * returns 0 or an mp3_stream_error. No call allocates memory after
 * mp3_stream_open; mp3_stream_open_in places the stream in the caller's
 * memory and allocates nothing at all. A stream must be used by one thread at a time; different
 * streams may be used from different threads at once.
 */
#ifndef MP3_STREAM_H
#define MP3_STREAM_H

#include <stddef.h>
#include <stdint.h>

/* MP3_ENC_VERSION_MAJOR, _MINOR, _PATCH, _STRING and _NUMBER of these
 * headers; mp3_enc_version() gives the loaded library's. */
#include "mp3_enc_version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mp3_stream mp3_stream;

/* Alignment, in bytes, of a block given to mp3_stream_open_in. */
#define MP3_STREAM_MEMORY_ALIGN 16

/* Size of the largest Info/Xing frame. */
#define MP3_STREAM_INFO_FRAME_MAX 1441

enum mp3_stream_mode { MP3_STREAM_JOINT = 0, MP3_STREAM_STEREO = 1, MP3_STREAM_MONO = 2 };
enum mp3_stream_vbr { MP3_STREAM_CBR = 0, MP3_STREAM_ABR = 1, MP3_STREAM_VBR = 2 };

typedef struct {
    int32_t sample_rate; /* Hz: 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 */
    int32_t channels;    /* of the input: 1 or 2 */
    int32_t bit_rate;    /* bit/s: the fixed rate (CBR, one of the version's), the mean (ABR,
                            any value from the version's lowest to its highest rate: 32000 ..
                            320000 at 32-48 kHz, 8000 .. 160000 at 8-24 kHz); 0: the default
                            for the rate and channels (128 kbit/s stereo at 32-48 kHz, 64 at
                            16-24, 32 at 8-12, half of that for mono); not read for VBR */
    int32_t mode;        /* mp3_stream_mode; MONO downmixes two input channels; one input
                            channel always gives a mono stream */
    int32_t vbr;         /* mp3_stream_vbr */
    int32_t quality;     /* read only with MP3_STREAM_VBR: level 0 (best) .. 9; each frame
                            takes the rate its content needs at the level */
    int32_t lowpass_hz;  /* -1: chosen from the bit rate per channel; 0: none */
    int32_t profile;     /* the frame encoder's profile (MP3_ENC_SetProfile): 1 (the default
                            here) spends the bits where they are heard; 0 is the reference,
                            whose output is fixed, and the frame API's default for callers
                            that rely on those bytes */
    int32_t source_rate; /* Hz of the original signal, when the caller resampled it to
                            sample_rate (players show it); recorded in the Info frame as up
                            to 32, 44.1, 48 or above 48 kHz; 0: sample_rate */
    int32_t crc;         /* 1: every frame carries the 16-bit CRC of its header and side
                            information (protection bit 0); 0 (the default): none */
    int32_t tracks;      /* 1: tracks may be chained with mp3_stream_next_track (the stream
                            keeps a second encoder state, about 64 KiB); 0: one */
    int64_t input_frames;/* sample frames of input when known in advance (0: unknown): the seek
                            table then keeps the 100 frame starts the Info frame needs instead
                            of 16384 (exact when the input has that length; a stream of
                            another length is sought by proportion) */
    int32_t min_bit_rate; /* bit/s, VBR and ABR: the least rate a frame takes, one of the
                             version's rates; 0 (the default): the version's least */
    int32_t max_bit_rate; /* bit/s, VBR and ABR: the greatest rate a frame takes; 0 (the
                             default): the version's greatest */
    int32_t threads;      /* 0 or 1 (the default): the stream codes on the caller's thread
                             alone; 2 or more: the analysis (filterbank, transform, masking
                             model) runs up to seven frames ahead on a second thread that
                             mp3_stream_open starts and mp3_stream_finish or
                             mp3_stream_close joins, with the same bytes. Each call's
                             output then lags by seven frames (mp3_stream_max_output allows
                             for it). The second encoder state and the thread's record are
                             part of the block; mp3_stream_open_in starts no thread and
                             refuses threads > 1; streams with tracks = 1, and targets
                             without threads, run on one thread. Negative: refused */
} mp3_stream_config;

typedef enum {
    MP3_STREAM_OK = 0,
    MP3_STREAM_ERR_ARGUMENT,    /* a required pointer is NULL; crc or tracks neither 0 nor 1;
                                   input_frames or threads negative; a block too small or
                                   misaligned; threads > 1 with mp3_stream_open_in */
    MP3_STREAM_ERR_SAMPLE_RATE, /* not one of the nine rates */
    MP3_STREAM_ERR_CHANNELS,    /* not 1 or 2 */
    MP3_STREAM_ERR_BIT_RATE,    /* not a bit rate of the rate's MPEG version (CBR) or outside
                                   its range (ABR); min_bit_rate or max_bit_rate not one of
                                   the version's rates, set with CBR, or the least above the
                                   greatest */
    MP3_STREAM_ERR_MODE,
    MP3_STREAM_ERR_VBR,         /* unknown, or quality VBR with profile 0 */
    MP3_STREAM_ERR_QUALITY,     /* outside 0..9 */
    MP3_STREAM_ERR_LOWPASS,     /* below -1 */
    MP3_STREAM_ERR_PROFILE,     /* unknown, or not available in this build */
    MP3_STREAM_ERR_NO_MEMORY,
    MP3_STREAM_ERR_BUFFER,      /* cap below mp3_stream_max_output; nothing was consumed */
    MP3_STREAM_ERR_STATE,       /* encode, finish or next_track after finish; next_track
                                   on a stream of one track */
    MP3_STREAM_ERR_ENCODER      /* the frame encoder failed; the stream is unusable */
} mp3_stream_error;

/* 44.1 kHz stereo, 128 kbit/s joint-stereo CBR, quality 4, default lowpass,
 * profile 1. */
void mp3_stream_config_default(mp3_stream_config *cfg);

/* Checks the configuration and allocates everything the stream needs.
 * *s = NULL on failure. */
int mp3_stream_open(mp3_stream **s, const mp3_stream_config *cfg);

/* Bytes of the block mp3_stream_open_in needs for the configuration (one
 * encoder state, two with tracks = 1, and the seek table: 64 KiB for an
 * unknown length, 400 bytes with input_frames set); 0 for a configuration
 * mp3_stream_open refuses. */
size_t mp3_stream_memory_size(const mp3_stream_config *cfg);

/* mp3_stream_open in the caller's memory (a static buffer, an arena):
 * block holds size >= mp3_stream_memory_size(cfg) bytes aligned to
 * MP3_STREAM_MEMORY_ALIGN. No call allocates anything, this one
 * included; mp3_stream_close leaves the block to the caller, who may reuse
 * it afterwards. MP3_STREAM_ERR_ARGUMENT for a NULL, short or misaligned
 * block. */
int mp3_stream_open_in(mp3_stream **s, void *block, size_t size, const mp3_stream_config *cfg);

/* Encodes `frames` sample frames (samples per channel: frames * channels
 * interleaved samples; 0 allowed) and writes the frames completed so far to
 * out. Input that does not fill a whole MP3 frame is kept for the next call.
 * cap must be at least mp3_stream_max_output(s, frames). *written: bytes
 * written. */
int mp3_stream_encode(mp3_stream *s, const int16_t *interleaved, size_t frames, uint8_t *out, size_t cap,
                      size_t *written);

/* The other input forms, each like mp3_stream_encode and giving the same
 * bytes for the same signal; calls of different forms may follow each
 * other. Wider samples are rounded to the nearest 16-bit value (ties to
 * even) and held to full scale; samples held are counted (mp3_stream_clipped).
 *   _planar:       16-bit, planes[c] holds channel c (one plane per input channel)
 *   _int32:        interleaved 32-bit, full scale 2^31
 *   _s24:          interleaved 24-bit packed, 3 bytes little-endian each,
 *                  full scale 2^23
 *   _float:        interleaved IEEE-754 binary32 in host byte order (C's
 *                  32-bit floating type converts to the const void pointer),
 *                  full scale +-1.0: values beyond are held, NaN is 0
 *   _float_planar: the same, planes[c] holds channel c
 * The binary32 forms read the bit patterns with integer operations, so they
 * need no floating-point unit. */
int mp3_stream_encode_planar(mp3_stream *s, const int16_t *const *planes, size_t frames, uint8_t *out, size_t cap,
                             size_t *written);
int mp3_stream_encode_int32(mp3_stream *s, const int32_t *interleaved, size_t frames, uint8_t *out, size_t cap,
                            size_t *written);
int mp3_stream_encode_s24(mp3_stream *s, const uint8_t *interleaved, size_t frames, uint8_t *out, size_t cap,
                          size_t *written);
int mp3_stream_encode_float(mp3_stream *s, const void *interleaved, size_t frames, uint8_t *out, size_t cap,
                            size_t *written);
int mp3_stream_encode_float_planar(mp3_stream *s, const void *const *planes, size_t frames, uint8_t *out,
                                   size_t cap, size_t *written);

/* Input samples held at full scale so far by the wider input forms (all
 * tracks); 0 for a NULL stream. */
uint64_t mp3_stream_clipped(const mp3_stream *s);

/* Pads the kept input with silence and writes the rest of the stream; cap at
 * least mp3_stream_max_output(s, 0). Later encode or finish calls fail. */
int mp3_stream_finish(mp3_stream *s, uint8_t *out, size_t cap, size_t *written);

/* The Info/Xing frame. Before finish: a placeholder of the final frame's
 * size; after finish: the final frame. cap at least its size (the same at
 * every call of a stream, at most MP3_STREAM_INFO_FRAME_MAX); *written is
 * that size. Its byte count covers the Info frame and the audio frames and
 * its seek table counts from the Info frame's start, so both stay valid
 * with an ID3v2 tag written before it. */
int mp3_stream_info_frame(mp3_stream *s, uint8_t *out, size_t cap, size_t *written);

/* For an output that cannot seek back: the Info/Xing frame, to be written
 * first, of a stream whose input will be exactly input_frames sample frames
 * long. It carries the frame count, delay and padding, but neither byte
 * count nor seek table. Same size as mp3_stream_info_frame's. */
int mp3_stream_info_frame_for_length(mp3_stream *s, uint64_t input_frames, uint8_t *out, size_t cap,
                                     size_t *written);

/* Records the track's ReplayGain in the final Info frame: gain in 0.1 dB
 * (held to -51.1 .. +51.1 dB), the change that brings the track to
 * ReplayGain's reference loudness of 89 dB SPL, and peak, the largest
 * sample magnitude as a fraction of full scale in units of 2^-23 (full
 * scale, 1.0, is 1 << 23; a 16-bit sample x gives |x| << 8). For a caller
 * that measures loudness while encoding; call before the final
 * mp3_stream_info_frame (before mp3_stream_next_track for a chained
 * track). */
int mp3_stream_set_replay_gain(mp3_stream *s, int32_t gain_tenths_db, uint32_t peak);

/* Gapless chaining (a stream opened with tracks = 1): ends the current
 * track so that its last sample decodes exactly where the next track's
 * first follows, and starts the next track, which continues the analysis
 * of this one. Each track is a complete stream of its own, with its own
 * Info frame: out receives the rest of the ended track (cap at least
 * mp3_stream_max_output(s, 0)), info its final Info frame (info_cap at
 * least mp3_stream_info_frame's size), to be written over its placeholder.
 * Call mp3_stream_set_replay_gain for the ended track before. After it,
 * every call concerns the new track: mp3_stream_info_frame gives its
 * placeholder, encode its input; the delay of a chained track differs from
 * the first's (mp3_stream_delay). MP3_STREAM_ERR_STATE on a stream opened
 * with tracks = 0 or after finish; on a BUFFER error nothing changes. */
int mp3_stream_next_track(mp3_stream *s, uint8_t *out, size_t cap, size_t *written, uint8_t *info,
                          size_t info_cap);

/* MP3 frames of the current track written so far by encode, finish and
 * next_track (the Info frame not counted). 0 for a NULL stream. */
uint64_t mp3_stream_frame_count(const mp3_stream *s);

/* The current track's encoder delay as its Info frame records it: decoded
 * samples before the first input sample, less the 529 that decoders add
 * themselves. Known from mp3_stream_open (and mp3_stream_next_track). */
int32_t mp3_stream_delay(const mp3_stream *s);

/* The current track's padding as its Info frame records it: samples after
 * the last input sample. Final after mp3_stream_finish; before, the value
 * if the track ended after the input given so far. */
int32_t mp3_stream_padding(const mp3_stream *s);

/* Audio frames (the Info frame not counted) the current track will have
 * for an input of input_frames sample frames: exact, the count
 * mp3_stream_info_frame_for_length records. 0 beyond 2^50. */
uint64_t mp3_stream_total_frames(const mp3_stream *s, uint64_t input_frames);

/* Bytes of a CBR stream's audio frame without the padding byte (at 44.1,
 * 22.05 and 11.025 kHz some frames carry one more, so that the rate holds);
 * 0 for ABR and VBR, whose frames vary. */
int32_t mp3_stream_frame_size(const mp3_stream *s);

/* Bytes that mp3_stream_encode of `frames` sample frames may write at most;
 * never below what mp3_stream_finish may write. It depends only on the
 * configuration and `frames`, so one buffer of mp3_stream_max_output(s, n)
 * bytes serves every encode call of up to n frames and the finish call.
 * 0 for a NULL stream. */
size_t mp3_stream_max_output(const mp3_stream *s, size_t frames);

/* A short English text for an mp3_stream_error; "unknown error" otherwise. */
const char *mp3_stream_strerror(int err);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char *mp3_enc_version(void);

/* Releases the stream (a block of mp3_stream_open_in stays the caller's);
 * NULL is a no-op. */
void mp3_stream_close(mp3_stream *s);

#ifdef __cplusplus
}
#endif

#endif
