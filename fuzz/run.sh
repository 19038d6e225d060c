#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a fixed time each:
#   fuzz/run.sh <seconds> [fuzz_wav fuzz_cli_input fuzz_cli_pipe fuzz_encoder]
# Builds build-fuzz/ first (FUZZ_BUILD overrides), seeds each target's corpus
# from fuzz/make_corpus.py and keeps what the fuzzer adds in
# build-fuzz/corpus/<target>, so that later runs start from there. Crashes
# go to build-fuzz/artifacts/. FUZZ_PARALLEL=1 runs the targets at the same
# time (one process each); logs are build-fuzz/logs/<target>.log.
# FUZZ_KEEP_GOING=1 keeps fuzzing after a fault (libFuzzer's fork mode with
# FUZZ_FORK workers, default 1), so that a long run reports all it finds.
# Exits nonzero if any target finds a fault.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:?usage: fuzz/run.sh <seconds> [target...]}"
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_wav fuzz_cli_input fuzz_cli_pipe fuzz_encoder)
out="${FUZZ_BUILD:-$root/build-fuzz}"

"$root/fuzz/build.sh" "$out" >/dev/null
python3 "$root/fuzz/make_corpus.py" "$out/seeds"
mkdir -p "$out/artifacts" "$out/logs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

run_one() {
    local t="$1" seeds max_len
    case "$t" in
        fuzz_wav) seeds=wav; max_len=65536 ;;
        fuzz_cli_input) seeds=cli_input; max_len=65536 ;;
        fuzz_cli_pipe) seeds=cli_input; max_len=65536 ;;
        fuzz_encoder) seeds=encoder; max_len=16384 ;;
        *) echo "unknown target $t" >&2; return 2 ;;
    esac
    mkdir -p "$out/corpus/$t"
    local dict=() keep=()
    [ "$t" != fuzz_encoder ] && dict=(-dict="$root/fuzz/audio.dict")
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] &&
        keep=(-fork="${FUZZ_FORK:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    "$out/$t" "$out/corpus/$t" "$out/seeds/$seeds" "${dict[@]}" "${keep[@]}" \
        -max_total_time="$secs" -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" >"$out/logs/$t.log" 2>&1
}

summary() {
    local t="$1" log="$out/logs/$1.log"
    local last
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    local crashes
    crashes=$(ls "$out/artifacts" 2>/dev/null | grep -c "^$1-" || true)
    local runs cov
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    echo "$t: ${runs:-?} executions, $crashes artifacts; last status: ${last:-none}"
}

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    pids=()
    for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then echo "${targets[$i]}: FAILED (see $out/logs/${targets[$i]}.log)"; status=1; fi
    done
else
    for t in "${targets[@]}"; do
        if ! run_one "$t"; then echo "$t: FAILED (see $out/logs/$t.log)"; status=1; fi
    done
fi
for t in "${targets[@]}"; do summary "$t"; done
if [ $status -ne 0 ]; then
    for t in "${targets[@]}"; do grep -E -A30 'ERROR|fuzz_encoder:|SUMMARY' "$out/logs/$t.log" | head -60 || true; done
fi
exit $status
