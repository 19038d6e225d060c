#!/bin/bash
# abr_table.sh [CORPUS_DIR]
#
# Mean bit rate of 'mp3enc --abr N' against N: three music items of the
# development corpus joined (36 s), converted to each sample rate and to mono
# and stereo, coded at each requested mean. A mean below the MPEG-1 frames
# is coded at half the input rate (the last column gives the stream's rate);
# one above the MPEG-2 frames is refused.
# The measured mean counts every audio frame (file size less the ID3 tag and
# the Info frame, over the duration the frames cover).
#
# Environment: RATES (default "8000 22050 44100"), KBPS (default
# "8 16 32 64 128 192"), MP3ENC (default build/mp3enc of this tree),
# ITEMS (default "m_minstrels m_drums syn_claps"), JOBS (default 6).

set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
corpus=$(cd "${1:-corpus}" && pwd)
mp3enc=${MP3ENC:-$root/build/mp3enc}
rates=${RATES:-8000 22050 44100}
kbps_list=${KBPS:-8 16 32 64 128 192}
items=${ITEMS:-m_minstrels m_drums syn_claps}
w=$(mktemp -d -t abr_table.XXXXXX)
trap 'rm -rf "$w"' EXIT

srcs=()
for i in $items; do srcs+=("$corpus/$i.wav"); done
sox "${srcs[@]}" "$w/joined.wav"

jobs=()
for r in $rates; do
    for c in 1 2; do
        sox "$w/joined.wav" -r "$r" -c "$c" "$w/in_${r}_$c.wav"
        for k in $kbps_list; do jobs+=("$r $c $k"); done
    done
done

one() {
    read -r r c k <<< "$1"
    out="$w/out_${r}_${c}_$k.mp3"
    if ! "$MP3ENC" --quiet --abr "$k" "$w/in_${r}_$c.wav" "$out" 2> "$out.err"; then
        echo "$r $c $k - -"
        return
    fi
    # Audio frames only: the ID3v2 tag (size in its header) and the first frame
    # (the Info frame) are left out; frames cover 1152 or 576 samples.
    python3 - "$out" "$r" "$k" "$c" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
rate, kbps, ch = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
pos = 0
if data[:3] == b'ID3':
    s = data[6:10]
    pos = 10 + (s[0] << 21 | s[1] << 14 | s[2] << 7 | s[3])
v1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
v2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
rates = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
frames, total, stream_rate = 0, 0, rate
while pos + 4 <= len(data) and data[pos] == 0xFF:
    h = data[pos:pos + 4]
    vid = (h[1] >> 3) & 3
    mpeg1 = vid == 3
    stream_rate = rates[vid][(h[2] >> 2) & 3]
    br = (v1 if mpeg1 else v2)[h[2] >> 4]
    pad = (h[2] >> 1) & 1
    n = (144 if mpeg1 else 72) * br * 1000 // stream_rate + pad
    if frames > 0:
        total += n
    frames += 1
    pos += n
spf = 1152 if stream_rate >= 32000 else 576
seconds = (frames - 1) * spf / stream_rate
print('%d %d %d %.2f %d' % (rate, ch, kbps, total * 8 / seconds / 1000, stream_rate))
EOF
}
export -f one
export MP3ENC=$mp3enc w
printf '%s\n' "${jobs[@]}" | xargs -P "${JOBS:-6}" -I{} bash -c 'one "$@"' _ {} > "$w/res.txt"

echo "# mp3enc --abr N: requested and measured mean (kbit/s, audio frames), deviation; the stream's rate"
printf '%-6s %-4s %6s %9s %8s %7s\n' input ch kbps measured dev% stream
sort -n -k1,1 -k2,2 -k3,3 "$w/res.txt" | while read -r r c k m sr; do
    if [ "$m" = - ]; then printf '%-6s %-4s %6s %9s %8s %7s\n' "$r" "$c" "$k" "refused" "" ""; continue; fi
    printf '%-6s %-4s %6s %9s %8s %7s\n' "$r" "$c" "$k" "$m" "$(python3 -c "print('%+.1f' % (($m / $k - 1) * 100))")" "$sr"
done
