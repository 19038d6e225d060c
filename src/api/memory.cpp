// Contexts in the caller's memory, and a context continued as a new stream.
#include <cstring>

#include "state/context.h"
#include "state/export.h"
#include "bitstream/bitstream.h"

// A multiple of the alignment, so that the size can go straight to
// aligned_alloc, which requires one.
MP3_EXPORT uint32_t MP3_ENC_MemorySize(void) {
    constexpr size_t a = MP3_ENC_MEMORY_ALIGN;
    return static_cast<uint32_t>((sizeof(mp3_enc_context) + a - 1) / a * a);
}

MP3_EXPORT int MP3_ENC_MemoryInit(void *block, uint32_t size, mp3_enc_context **handle) {
    if (handle == nullptr) return 1;
    *handle = nullptr;
    if (block == nullptr || size < MP3_ENC_MemorySize() ||
        reinterpret_cast<uintptr_t>(block) % MP3_ENC_MEMORY_ALIGN != 0)
        return 1;
    std::memset(block, 0, sizeof(mp3_enc_context));
    mp3_enc_context *ctx = static_cast<mp3_enc_context *>(block);
    ctx->caller_block = 1;
    *handle = ctx;
    return 0;
}

namespace {

// A pointer of `from` into its own block, moved to the same place in `to`.
template <typename T>
void rebase(T **p, const mp3_enc_context *from, mp3_enc_context *to) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(*p), base = reinterpret_cast<uintptr_t>(from);
    if (at >= base && at < base + sizeof(mp3_enc_context))
        *p = reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(to) + (at - base));
}

}  // namespace

MP3_EXPORT int MP3_ENC_NextStream(const mp3_enc_context *from, mp3_enc_context *to) {
    if (from == nullptr || to == nullptr || from == to || !from->usable) return 2;
    const int32_t caller_block = to->caller_block;
    std::memcpy(to, from, sizeof(mp3_enc_context));
    to->caller_block = caller_block;
    // The band layouts point at tables inside the context.
    for (auto &row : to->sp.layout)
        for (GranuleLayout &lay : row) {
            rebase(&lay.width, from, to);
            rebase(&lay.recip, from, to);
            rebase(&lay.psy_band, from, to);
        }
    rebase(&to->sfb.sfb_width_long, from, to);
    to->fb.inverse = nullptr;
    // Nothing of from's stream goes along: no frame pending, no reservoir.
    uint8_t *out = to->bp.out_buf;
    uint32_t *len = to->bp.out_len;
    bit_open(&to->bp);
    to->bp.out_buf = out;
    to->bp.out_len = len;
    to->fs.reservoir_bits = 0;
    to->fs.main_data_begin = 0;
    to->fs.header_written = 0;
    return 0;
}
