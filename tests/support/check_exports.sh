#!/usr/bin/env bash
# Checks the dynamic symbol table of the library: the expected C names are
# there and no C++ (mangled) symbol is exported.
set -euo pipefail
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
fail=0
for name in MP3_ENC_MemoryAlloc MP3_ENC_Init MP3_ENC_SetOutput MP3_ENC_EncoderProcess \
            MP3_ENC_ExitEncoder MP3_ENC_MemoryFree MP3_ENC_SetProfile MP3_ENC_SetVbrQuality MP3_ENC_SetCrc MP3_ENC_MemorySize MP3_ENC_MemoryInit MP3_ENC_NextStream int_log2 int_exp2 int_vector_log2 \
            int_vector_exp2 fast_log2 fast_log2_18 fast_vector_log2_18 \
            mp3_stream_config_default mp3_stream_open mp3_stream_encode mp3_stream_finish \
            mp3_stream_info_frame mp3_stream_info_frame_for_length mp3_stream_frame_count \
            mp3_stream_set_replay_gain mp3_stream_max_output mp3_stream_strerror mp3_enc_version \
            mp3_stream_close mp3_stream_next_track mp3_stream_delay mp3_stream_padding mp3_stream_total_frames mp3_stream_frame_size; do
  if ! grep -qx "$name" <<<"$syms"; then echo "missing export: $name"; fail=1; fi
done
mangled=$(grep -E '^_Z' <<<"$syms" || true)
if [ -n "$mangled" ]; then echo "C++ symbols exported:"; echo "$mangled" | head -20; fail=1; fi
exit $fail
