#!/usr/bin/env bash
# Encodes generated signals at every sample rate, mono and stereo, at a low,
# middle and high constant rate and in VBR, and requires that ffmpeg decodes
# each stream with no message and that mp3val finds no problem.
# usage: peer_check.sh <mp3enc> <workdir>
set -euo pipefail
enc=$1
work=$2
rm -rf "$work"; mkdir -p "$work"
command -v ffmpeg >/dev/null || { echo "ffmpeg missing"; exit 1; }
command -v mp3val >/dev/null || { echo "mp3val missing"; exit 1; }

python3 - "$work" <<'PY'
import math, random, struct, sys, wave
work = sys.argv[1]
random.seed(7)
for rate in (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000):
    for ch in (1, 2):
        n = int(rate * 2.5)
        frames = bytearray()
        for i in range(n):
            t = i / rate
            sweep = math.sin(2 * math.pi * (50 + 0.45 * rate * t / 2.5) * t)
            tone = math.sin(2 * math.pi * 997 * t)
            click = 1.0 if i % (rate // 3) < 3 else 0.0
            noise = random.uniform(-1, 1) if 1.2 < t < 1.6 else 0.0
            sq = 1.0 if (i // 40) % 2 else -1.0
            v = [0.3 * sweep + 0.2 * tone + 0.9 * click + 0.4 * noise + (0.5 * sq if t > 2.0 else 0)]
            if ch == 2:
                v.append(0.5 * tone - 0.3 * sweep + 0.4 * noise)
            for x in v:
                frames += struct.pack('<h', max(-32768, min(32767, int(x * 32767))))
        w = wave.open(f"{work}/sig_{rate}_{ch}.wav", "wb")
        w.setnchannels(ch); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(bytes(frames)); w.close()
PY

fail=0
for wav in "$work"/sig_*.wav; do
  base=${wav%.wav}
  rate=$(basename "$base" | cut -d_ -f2)
  if [ "$rate" -ge 32000 ]; then rates="32 128 320"; elif [ "$rate" -ge 16000 ]; then rates="8 64 160"; else rates="8 32 64"; fi
  for mode in $rates vbr; do
    out="${base}_${mode}.mp3"
    if [ "$mode" = vbr ]; then "$enc" -q --vbr "$wav" "$out"; else "$enc" -q -b "$mode" "$wav" "$out"; fi
    msg=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1 || echo "ffmpeg failed")
    if [ -n "$msg" ]; then echo "ffmpeg on $out: $msg"; fail=1; fi
    val=$(mp3val "$out" | grep -E 'WARNING|ERROR' || true)
    if [ -n "$val" ]; then echo "mp3val on $out: $val"; fail=1; fi
  done
done
[ $fail = 0 ] && echo "all streams clean"
exit $fail
