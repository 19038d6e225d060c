#!/usr/bin/env bash
# Instructions per second of audio (callgrind, whole process, all threads),
# one run per row: the library through the stream API (bench library_cost:
# profile 1 and profile 0 at 128 kbit/s, -V 2) and the whole default mp3enc
# run (ReplayGain on), per item, in M instructions per second of audio.
#
# usage: bench/library_cost.sh [-b BUILD]... ITEM.wav...
#   each -b names a release build with bench/library_cost and mp3enc (default
#   build/); with several, one column per build, e.g. before and after a change
#   or an -O2 build beside an -O3 one.
# Items: canonical 16-bit stereo 44.1 kHz WAVs (the quality corpus's music).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
while getopts b: o; do
    case $o in b) builds+=("$(cd "$OPTARG" && pwd)") ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
[ $# -gt 0 ] || { echo "usage: bench/library_cost.sh [-b BUILD]... ITEM.wav..." >&2; exit 2; }
command -v valgrind >/dev/null || { echo "library_cost.sh: valgrind not found" >&2; exit 2; }
w=$(mktemp -d -t libcost.XXXXXX)
trap 'rm -rf "$w"' EXIT

# M instructions per second of audio of one command.
count() {
    local secs=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$w/cg.out" "$@" >"$w/log" 2>&1 ||
        { cat "$w/log" >&2; exit 1; }
    local n
    n=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$w/log")
    awk -v n="$n" -v s="$secs" 'BEGIN { printf "%8.2f", n / s / 1e6 }'
}

i=0
for b in "${builds[@]}"; do i=$((i + 1)); echo "build $i: $b ($(git -C "$b/.." log -1 --format=%h 2>/dev/null || echo '?'))"; done
printf '%-24s' "item / run"
for ((i = 1; i <= ${#builds[@]}; i++)); do printf ' %8s' "build $i"; done
echo
for item in "$@"; do
    secs=$(( ($(stat -c %s "$item") - 44) / 4 ))
    secs=$(awk -v n="$secs" 'BEGIN { print n / 44100 }')
    name=$(basename "$item" .wav)
    for run in "p1 128" "p0 128" "V2" "mp3enc"; do
        printf '%-24s' "$name $run"
        for b in "${builds[@]}"; do
            case $run in
                "p1 128") count "$secs" "$b/bench/library_cost" "$item" 128 1 ;;
                "p0 128") count "$secs" "$b/bench/library_cost" "$item" 128 0 ;;
                V2) count "$secs" "$b/bench/library_cost" "$item" 0 1 2 ;;
                mp3enc) count "$secs" "$b/mp3enc" --quiet "$item" "$w/out.mp3" ;;
            esac
        done
        echo
    done
done
