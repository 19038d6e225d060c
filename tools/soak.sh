#!/usr/bin/env bash
# Soak test (not part of CI): every configuration class (MPEG-1, MPEG-2 and
# MPEG-2.5; mono and stereo; fixed and variable rate) encodes hours of
# generated audio through the library, the classes in parallel.
#   tools/soak.sh [seconds per class, default 7200]
# SOAK_BUILD (default build-soak) is the build directory, SOAK_JOBS the
# classes run at once (default: the number of cores). Each class prints one
# line; the script fails if any class does. Logs: $SOAK_BUILD/soak-logs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-7200}"
build="${SOAK_BUILD:-$root/build-soak}"
jobs="${SOAK_JOBS:-$(nproc 2>/dev/null || echo 2)}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP3_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target mp3_soak -j"$jobs" >/dev/null
bin="$build/tools/soak/mp3_soak"
logs="$build/soak-logs"
rm -rf "$logs" && mkdir -p "$logs"

# rate channels bit_rate mode seed
classes=(
  "44100 1 64000 cbr 11"  "44100 2 128000 cbr 12" "44100 1 64000 vbr 13"  "48000 2 160000 vbr 14"
  "22050 1 32000 cbr 21"  "24000 2 64000 cbr 22"  "22050 1 32000 vbr 23"  "16000 2 48000 vbr 24"
  "11025 1 16000 cbr 31"  "8000 2 24000 cbr 32"   "12000 1 24000 vbr 33"  "11025 2 32000 vbr 34"
)
run_class() {
    set -- $1
    local vbr=()
    [ "$4" = vbr ] && vbr=(--vbr)
    "$bin" --rate "$1" --channels "$2" --bitrate "$3" "${vbr[@]}" --seed "$5" --seconds "$secs" \
        >"$logs/$1-$2-$3-$4.log" 2>&1
}
export -f run_class
export bin secs logs
status=0
printf '%s\n' "${classes[@]}" | xargs -P "$jobs" -I{} bash -c 'run_class "{}"' || status=1
cat "$logs"/*.log
exit $status
