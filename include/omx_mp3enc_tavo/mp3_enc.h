/*
 * libomx_mp3enc_tavo: integer-only MPEG-1/2/2.5 Layer III encoder.
 *
 * Calling order:
 *   MP3_ENC_MemoryAlloc (or MP3_ENC_MemoryInit) -> MP3_ENC_Init [-> MP3_ENC_SetProfile [-> MP3_ENC_SetVbrQuality]]
 *   [-> MP3_ENC_SetCrc]
 *   -> MP3_ENC_SetOutput
 *   -> MP3_ENC_EncoderProcess (once per frame) -> MP3_ENC_ExitEncoder
 *   -> MP3_ENC_MemoryFree
 *
 * PCM input is signed 16-bit and channel-planar: channel c starts at sample
 * 1152*c of the buffer for every version, granule g of a channel 576*g
 * samples later. An MPEG-1 frame (32, 44.1, 48 kHz) takes 1152 samples per
 * channel, an MPEG-2/2.5 frame (8..24 kHz) 576.
 *
 * The encoder codes one frame behind its input: the first accepted call
 * delivers nothing, and MP3_ENC_ExitEncoder delivers the last frame. Every
 * call delivers whole frames, never more than MP3_ENC_OUT_BUF_BYTES bytes.
 * Profile 0 delivers a frame once the next frame's main data has filled it,
 * so each later call delivers one frame (occasionally none or two). In
 * profile 1 the reservoir may span several frames: a frame leaves once main
 * data has filled all of it, so a call delivers 0, 1 or several frames, and
 * MP3_ENC_ExitEncoder delivers every frame still pending. The frames a
 * context holds after a call never exceed MP3_ENC_OUT_BUF_BYTES bytes.
 *
 * Thread safety: one context must be used by one thread at a time; different
 * contexts may be used from different threads at once without locking, and
 * an encoder's output never depends on what other contexts do.
 *
 * This frame API and the stream API of mp3_stream.h differ on purpose. This
 * one is the reference encoder's interface: its default profile is 0, whose
 * output is fixed, so that callers relying on those bytes keep them; a
 * bit_rate that is no bitrate of the version is coded at the smallest one
 * above it (the largest when none is), as the reference does. The stream
 * API is the product: profile 1 by default, and it refuses a fixed rate the
 * version does not have rather than choose another.
 *
 * Results: the calls that return an int give 0 (MP3_ENC_OK) on success and
 * otherwise one of the mp3_enc_result values below, as each call says.
 */
#ifndef MP3_ENC_H
#define MP3_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the int calls (the same numbers for every call). */
enum mp3_enc_result {
    MP3_ENC_OK = 0,
    MP3_ENC_ERR_VALUE = 1, /* an argument outside its range (profile, level, sample count, index) */
    MP3_ENC_ERR_STATE = 2, /* a null or unusable context, no output set, or a call after the first frame */
    MP3_ENC_ERR_MODE = 3   /* the call does not apply to the context's rate mode or profile */
};

/* Output buffer size the caller must provide to MP3_ENC_SetOutput. A call
 * delivers every frame it completes, back to back: profile 0 at most two,
 * profile 1 possibly several, never more than this many bytes in all. */
#define MP3_ENC_OUT_BUF_BYTES 2880

typedef struct mp3_enc_config {
    int32_t  sample_rate; /* 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 */
    int32_t  bit_rate;    /* bit/s: the fixed rate (CBR) or the long-term mean (vbr != 0) */
    uint16_t channels;    /* 1 or 2 */
    uint16_t ms_enabled;  /* 1 allows mid/side stereo, chosen per frame; every frame of the
                             stream then says joint stereo (mode 1, mode_extension 2 on
                             mid/side frames, 0 on the others). Otherwise plain stereo. */
    uint16_t vbr;         /* nonzero: bitrate index chosen per frame around bit_rate */
    int32_t  bandwidth;   /* highest audio frequency to code, Hz (negative counts as 0) */
} mp3_enc_config;

typedef struct mp3_enc_context mp3_enc_context;

/* Bytes of a context: the size of the block MP3_ENC_MemoryInit takes, a
 * multiple of MP3_ENC_MEMORY_ALIGN (so aligned_alloc accepts it). */
uint32_t MP3_ENC_MemorySize(void);

/* Alignment, in bytes, of a block given to MP3_ENC_MemoryInit. */
#define MP3_ENC_MEMORY_ALIGN 16

/* A context in the caller's memory (a static buffer, an arena): block holds
 * at least MP3_ENC_MemorySize() bytes aligned to MP3_ENC_MEMORY_ALIGN. 0 and
 * *handle = the zero-filled context at block; nonzero and *handle = NULL for
 * a NULL, short or misaligned block or a NULL handle. Then as from
 * MP3_ENC_MemoryAlloc; MP3_ENC_MemoryFree only forgets the handle, the
 * block stays the caller's. Nothing in the library allocates memory. */
int MP3_ENC_MemoryInit(void *block, uint32_t size, mp3_enc_context **handle);

/* MP3_ENC_OK and *handle = a zero-filled context; nonzero and *handle = NULL
 * when the allocation fails or handle is NULL. */
int MP3_ENC_MemoryAlloc(mp3_enc_context **handle);

/* MP3_ENC_OK on success. Nonzero (MP3_ENC_ERR_VALUE), leaving the context
 * unusable, for a NULL argument, an unsupported sample_rate, channels other
 * than 1 or 2, or a bit_rate that is not positive or too large to derive the
 * frame geometry. Sets profile 0 and no CRC. */
int MP3_ENC_Init(const mp3_enc_config *cfg, mp3_enc_context *context);

/* Chooses the rate-control and block-switching behaviour. 0 (the default
 * after MP3_ENC_Init, kept for callers that rely on its bytes): the
 * reference behaviour, whose output is fixed. 1 (the stream API's and
 * mp3enc's default): spends the bits where they are heard: targets only for
 * bands that can be heard and coded, the bits really written fed back, the
 * bit reservoir lent to onsets and short blocks and refilled by steady
 * frames, and a transient decision that ignores steady tones. Call after
 * MP3_ENC_Init and before the first MP3_ENC_EncoderProcess. Returns
 * MP3_ENC_OK, MP3_ENC_ERR_VALUE for an unknown profile, MP3_ENC_ERR_STATE
 * when called later or on a context whose Init failed (nothing changes
 * then). */
int MP3_ENC_SetProfile(mp3_enc_context *context, int profile);

/* Protected frames: 1 writes protection_bit 0 and, after each header, the
 * 16-bit CRC of the header's last two bytes and the side information, which
 * the frame's budget accounts for; 0 (the default after MP3_ENC_Init): no
 * check. Call after MP3_ENC_Init and before the first MP3_ENC_EncoderProcess,
 * in either order with MP3_ENC_SetProfile. Returns MP3_ENC_OK,
 * MP3_ENC_ERR_VALUE for a value other than 0 or 1, MP3_ENC_ERR_STATE when
 * called later or on a context whose Init failed (nothing changes then). */
int MP3_ENC_SetCrc(mp3_enc_context *context, int on);

/* Stores the caller's output buffer (MP3_ENC_OUT_BUF_BYTES bytes) and the
 * location that receives the byte count of each call's output. */
void MP3_ENC_SetOutput(mp3_enc_context *context, uint8_t *out_buf, uint32_t *out_len);

/* VBR by quality instead of by mean rate: every frame takes the bitrate
 * index that its content needs at the level's allowed noise, 0 (least noise,
 * largest files) to 9. Call after MP3_ENC_Init and MP3_ENC_SetProfile(1),
 * before the first frame, on a context configured with vbr != 0; bit_rate
 * then only sets the defaults derived from it. MP3_ENC_OK on success;
 * MP3_ENC_ERR_VALUE for a level outside 0..9; MP3_ENC_ERR_STATE for a null
 * or unusable context or a call after the first frame; MP3_ENC_ERR_MODE when
 * the context codes a constant bit rate or uses profile 0 (nothing changes
 * then). Choosing profile 0 afterwards ends VBR by quality. */
int MP3_ENC_SetVbrQuality(mp3_enc_context *context, int level);

/* VBR (by quality or by mean rate): every frame's bitrate index lies in
 * least_index .. greatest_index (1 .. 14 of the rate's version); a frame
 * whose content needs more is coded coarser to fit the greatest, one that
 * needs less is filled to the least. Call after MP3_ENC_Init, before the
 * first frame. MP3_ENC_OK on success; MP3_ENC_ERR_VALUE for indexes outside
 * 1..14 or the least above the greatest; MP3_ENC_ERR_STATE for a null or
 * unusable context or a call after the first frame; MP3_ENC_ERR_MODE when
 * the context codes a constant bit rate. */
int MP3_ENC_SetVbrBounds(mp3_enc_context *context, int least_index, int greatest_index);

/* Encodes one frame. MP3_ENC_OK when accepted (bytes, if any, are at the
 * start of out_buf and *out_len holds their count); MP3_ENC_ERR_VALUE when
 * nsamples is not the frame length of the version; MP3_ENC_ERR_STATE for a
 * null pointer, a context whose Init failed, or no output set. */
int MP3_ENC_EncoderProcess(const int16_t *pcm, int16_t nsamples, mp3_enc_context *context);

/* Completes and delivers the last frame (in profile 1 every pending frame).
 * Does nothing on an unusable context. */
void MP3_ENC_ExitEncoder(mp3_enc_context *context);

/* Gapless track chaining: makes `to` (any context block, usable or not) the
 * continuation of `from` as the start of a new stream. The analysis history
 * goes along, so the next frame of `to` continues from's signal without a
 * seam; nothing of from's stream does: no frame pending, no bit reservoir
 * (the first frame of `to` has main_data_begin 0, so the new stream decodes
 * on its own). from is not changed: MP3_ENC_ExitEncoder on it ends its
 * stream. The output is from's until MP3_ENC_SetOutput. The frame `to`
 * codes next is the one from would code next, so its samples start where
 * from's next frame's do. MP3_ENC_OK on success; MP3_ENC_ERR_STATE for a
 * null, equal or unusable context. */
int MP3_ENC_NextStream(const mp3_enc_context *from, mp3_enc_context *to);

/* Releases the context and sets *handle = NULL; NULL handle or *handle is a
 * no-op. A context of MP3_ENC_MemoryInit is only forgotten. */
int MP3_ENC_MemoryFree(mp3_enc_context **handle);

#ifdef __cplusplus
}
#endif

#endif
