#!/usr/bin/env bash
# Audio quality of the two encoding profiles against lame, all figures from
# one run:
#   - PEAQ basic ODG per item at 96, 128, 192, 256 and 320 kbit/s: profile 0,
#     profile 1 and lame -b (the quality kit's compare.sh, run once per
#     profile), the medians, and per rate the median and the worst of profile
#     1's per-item differences against lame;
#   - quality VBR at -V 0..9 against lame -V (bench/quality_vbr.sh): ODG and
#     mean rate per item and level, medians, mean rates, worst item;
#   - share of the main-data capacity carried by coded bits (bits_used.py),
#     per 44.1 kHz item at 128 kbit/s;
#   - the tonal items' mean step and top-of-range scalefactors per band at
#     128 kbit/s, profile 1 and lame (band_view.py steps);
#   - tones: a -3 dBFS 997 Hz sine and a two-tone (700 + 3100 Hz, -12 dBFS
#     each) at 320 kbit/s and -V 0: SNR, the largest spurious line against
#     the tone, and the coded share of the capacity;
#   - pre-echo: error in the 5 ms before onsets against the onset's energy, dB
#     (transient items at 128 kbit/s), and from the streams' side information
#     the coded bits of frames with a short block against the mean and the
#     reservoir (main_data_begin) at the first frame of each short-block run;
#   - two-tone sidebands: largest line 15..300 Hz beside two steady tones
#     against the tone, dB, at 128 kbit/s;
#   - the items below 32 kHz (16, 22.05 kHz, and 24 kHz made from a 44.1 kHz
#     item): SNR and ODG against lame at a low rate each;
#   - sweeps, linear and exponential, at 128..320 kbit/s and two rates below
#     32 kHz: ODG with and without the default low-pass, beside lame's;
#   - settlement passes per frame at 32..320 kbit/s (bench/quality/settle_passes
#     reads the encoder's own count), and the mean coded bits of frames with
#     a short block against all frames;
#   - callgrind instructions per second of audio at 64 kbit/s, both profiles.
#
# usage: bench/quality.sh [CORPUS]   (default ./corpus, made by the kit's
#        make-dev-corpus.sh)
#   BUILD=dir      a release build with mp3enc and bench/settle_passes
#                  (default build/ of the checkout; built when missing)
#   KIT=dir        the quality kit (default ../shared/quality beside the checkout)
#   JOBS=n         parallel encodes (default 6)
#   KEEP=dir       keep the MP3s, logs and tables
#   KBPS, LEVELS   the fixed rates and the quality levels measured
#   NO_CALLGRIND=1 leaves out the instruction counts
#   ONLY=transients  only the transients' pre-echo, short-block bits and
#                  reservoir at 128 kbit/s (no PEAQ; a few seconds)
# Needs: the kit's PEAQ meter (build-peaq.sh), lame, mpg123, sox, python3 with
# numpy, valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(cd "${1:-corpus}" && pwd)
kit=$(cd "${KIT:-$root/../shared/quality}" && pwd)
build=${BUILD:-$root/build}
jobs=${JOBS:-6}
here=$root/bench/quality
export QUALITY_KIT=$kit  # signal_metrics.py imports the kit's align.py

if [ ! -x "$build/mp3enc" ] || [ ! -x "$build/bench/settle_passes" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP3_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j4 --target mp3enc settle_passes >/dev/null
fi
py=
for c in ${PYTHON:-} python3 /usr/bin/python3; do
    if "$c" -c 'import numpy' 2>/dev/null; then py=$c; break; fi
done
[ -n "$py" ] || { echo "quality.sh: no python3 with numpy" >&2; exit 2; }
for t in lame mpg123 sox valgrind; do command -v $t >/dev/null || { echo "quality.sh: $t not found" >&2; exit 2; }; done

if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP"; w=$(cd "$KEEP" && pwd); else
    w=$(mktemp -d -t quality.XXXXXX); trap 'rm -rf "$w"' EXIT; fi
enc=$build/mp3enc
dec() { mpg123 -q -w "$2" "$1"; }
# The transient items' streams at 128 kbit/s, where the ODG runs did not
# make them (ONLY=transients, or KBPS without 128).
transient_items="syn_claps m_drums sp_scottish_44k_st m_northerners syn_bells"
transient_mp3() { if [ "$1" = lame ]; then echo "$w/odg1/${2}_lame_128.mp3"; else echo "$w/odg$1/${2}_proj_128.mp3"; fi; }
transient_streams() {
    mkdir -p "$w/odg0" "$w/odg1"
    for item in $transient_items; do
        for which in 0 1 lame; do
            mp3=$(transient_mp3 $which $item)
            [ -s "$mp3" ] && continue
            if [ $which = lame ]; then lame --quiet -b 128 "$corpus/$item.wav" "$mp3"
            else "$enc" -q --profile $which -b 128 "$corpus/$item.wav" "$mp3"; fi
        done
    done
}
transients() {
    echo
    echo "## transients at 128 kbit/s: pre-echo dB (lower is better), short-block frames' coded bits"
    echo "## against the mean (x), reservoir at the first short-block frame of each run (bits)"
    printf '%-22s %7s %7s %7s %6s %6s %6s %6s %6s %6s\n' item pe_p0 pe_p1 pe_lame x_p0 x_p1 x_lame res_p0 res_p1 res_lame
    for item in $transient_items; do
        pe= x= res=
        for which in 0 1 lame; do
            mp3=$(transient_mp3 $which $item)
            dec "$mp3" "$w/pe.wav"
            pe+=$(printf ' %7s' "$("$py" "$here/signal_metrics.py" preecho "$corpus/$item.wav" "$w/pe.wav")")
            read -r _ ratio _ onset _ < <("$py" "$here/stream_stats.py" "$mp3")
            x+=$(printf ' %6s' "$ratio")
            res+=$(printf ' %6s' "$onset")
        done
        printf '%-22s%s%s%s\n' "$item" "$pe" "$x" "$res"
    done
}

echo "# quality.sh $(date -u +%Y-%m-%dT%H:%MZ), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"

if [ "${ONLY:-}" = transients ]; then transient_streams; transients; exit 0; fi

# --- ODG -----------------------------------------------------------------------
kbps=${KBPS:-96 128 192 256 320}
for p in 0 1; do
    KBPS=$kbps KEEP=$w/odg$p JOBS=$jobs PYTHON=$py "$kit/compare.sh" "$corpus" "$enc -q --profile $p -b {kbps} {in} {out}" \
        > "$w/odg$p.txt" 2> "$w/odg$p.err" || { cat "$w/odg$p.err" >&2; exit 1; }
done
echo
echo "## PEAQ basic ODG (p0 = profile 0, p1 = profile 1, lame = lame -b)"
"$py" - "$w/odg0/table.txt" "$w/odg1/table.txt" <<'EOF'
import statistics, sys
def table(path):
    rows = [l.split() for l in open(path) if l.strip()]
    head = rows[0][1:]
    return head, {r[0]: dict(zip(head, r[1:])) for r in rows[1:]}
head, t0 = table(sys.argv[1])
_, t1 = table(sys.argv[2])
rates = [h[4:] for h in head if h.startswith("proj")]
print("%-22s" % "item" + "".join(" %7s %7s %7s" % ("p0_" + k, "p1_" + k, "lame" + k) for k in rates))
cols = {k: ([], [], []) for k in rates}
for item in t0:
    line = "%-22s" % item
    for k in rates:
        v = (t0[item]["proj" + k], t1[item]["proj" + k], t1[item]["lame" + k])
        line += " %7s %7s %7s" % v
        for c, x in zip(cols[k], v):
            if x != "fail": c.append(float(x))
    print(line)
print("%-22s" % "median" + "".join(" %7.3f %7.3f %7.3f" % tuple(statistics.median(c) for c in cols[k]) for k in rates))
for k in rates:
    d = {i: float(t1[i]["proj" + k]) - float(t1[i]["lame" + k]) for i in t0
         if "fail" not in (t1[i]["proj" + k], t1[i]["lame" + k])}
    worst = min(d, key=d.get)
    print("p1 - lame at %s: median %+.3f, worst %s %+.3f" % (k, statistics.median(d.values()), worst, d[worst]))
EOF

# --- quality VBR ------------------------------------------------------------------
echo
echo "## quality VBR: mp3enc -V (profile 1) and lame -V"
MP3ENC=$enc KIT=$kit JOBS=$jobs LEVELS="${LEVELS:-0 1 2 3 4 5 6 7 8 9}" KEEP=$w/vbr "$root/bench/quality_vbr.sh" "$corpus"

# --- bits used -------------------------------------------------------------------
echo
echo "## coded share of main-data capacity at 128 kbit/s, % (bits_used.py)"
printf '%-22s %7s %7s %7s\n' item p0 p1 lame
for f in "$w"/odg1/*_proj_128.mp3; do
    item=$(basename "$f" _proj_128.mp3)
    u() { "$py" "$kit/bits_used.py" "$1" | awk '{print $3}'; }
    printf '%-22s %7s %7s %7s\n' "$item" "$(u "$w/odg0/${item}_proj_128.mp3")" "$(u "$f")" "$(u "$w/odg1/${item}_lame_128.mp3")"
done

# --- band steps ------------------------------------------------------------------
echo
echo "## steps per long band at 128 kbit/s, tonal items: profile 1, lame (band_view.py steps)"
for item in syn_bells syn_pluck; do
    [ -f "$w/odg1/${item}_proj_128.mp3" ] || continue
    "$py" "$here/band_view.py" steps "$w/odg1/${item}_proj_128.mp3" "$w/odg1/${item}_lame_128.mp3"
done

# --- tones ----------------------------------------------------------------------------
"$py" "$here/signal_metrics.py" tones "$w/tones.wav"
"$py" "$here/signal_metrics.py" sine "$w/sine.wav"
echo
echo "## tones: SNR dB / largest spurious line dB against the tone / coded share of the capacity %"
printf '%-14s %22s %22s %22s\n' "" p0 p1 lame
for sig in sine tones; do
    for mode in "-b 320" "-V 0"; do
        row=
        for which in 0 1 lame; do
            if [ $which = 0 ] && [ "$mode" = "-V 0" ]; then row+=$(printf ' %22s' -); continue; fi
            if [ $which = lame ]; then lame --quiet $mode "$w/$sig.wav" "$w/t.mp3"
            else "$enc" -q --profile $which $mode "$w/$sig.wav" "$w/t.mp3"; fi
            dec "$w/t.mp3" "$w/t.wav"
            read -r snr spur < <("$py" "$here/signal_metrics.py" snr "$w/$sig.wav" "$w/t.wav")
            used=$("$py" "$kit/bits_used.py" "$w/t.mp3" | awk '{print $3}')
            row+=$(printf ' %22s' "$snr / $spur / $used")
        done
        printf '%-14s%s\n' "$sig $mode" "$row"
    done
done

# --- pre-echo, short blocks and sidebands -----------------------------------------------
transient_streams
transients
echo
echo "## two-tone sidebands at 128 kbit/s (700 + 3100 Hz), dB against the tone"
row=
for which in 0 1 lame; do
    if [ $which = lame ]; then lame --quiet -b 128 "$w/tones.wav" "$w/tones.mp3"
    else "$enc" -q --profile $which -b 128 "$w/tones.wav" "$w/tones.mp3"; fi
    dec "$w/tones.mp3" "$w/tones.dec.wav"
    row+=$(printf ' %s=%s' "$([ $which = lame ] && echo lame || echo p$which)" \
        "$("$py" "$here/signal_metrics.py" sidebands "$w/tones.wav" "$w/tones.dec.wav")")
done
echo "$row"

# --- rates below 32 kHz --------------------------------------------------------------------
# PEAQ is defined for wideband audio at 48 kHz; odg.sh resamples, and its
# figures here compare the encoders with each other only.
echo
echo "## items below 32 kHz: SNR dB / ODG"
sox "$corpus/m_minstrels.wav" -r 24000 "$w/m_minstrels_24k.wav"
printf '%-34s %16s %16s %16s\n' item p0 p1 lame
for row in "$corpus/sp_french_16k_mono.wav:24" "$corpus/sp_german_22k_mono.wav:32" \
           "$corpus/r22050_minstrels_st.wav:64" "$w/m_minstrels_24k.wav:64"; do
    src=${row%%:*} k=${row##*:}
    line=
    for which in 0 1 lame; do
        if [ $which = lame ]; then lame --quiet -b "$k" "$src" "$w/lr.mp3"
        else "$enc" -q --profile $which -b "$k" "$src" "$w/lr.mp3"; fi
        dec "$w/lr.mp3" "$w/lr.wav"
        snr=$("$py" "$here/signal_metrics.py" snr "$src" "$w/lr.wav" | awk '{print $1}')
        odg=$(PYTHON=$py "$kit/odg.sh" "$src" "$w/lr.wav" 2>/dev/null | tail -n 1)
        line+=$(printf ' %16s' "$snr / $odg")
    done
    printf '%-34s%s\n' "$(basename "$src" .wav) $k kbit/s" "$line"
done

# --- sweeps ----------------------------------------------------------------------------
# What the default low-pass costs a sweep: ODG with it and without (--lowpass
# 0; lame --lowpass at half the rate), at 44.1 kHz stereo and at two rates
# below 32 kHz.
echo
echo "## sweeps (20 Hz to the top of the band, faded): ODG p1 / p1 --lowpass 0 / lame / lame without low-pass"
printf '%-22s %8s %8s %8s %8s\n' "" p1 p1_lp0 lame lame_lp0
for row in 44100:128 44100:192 44100:256 44100:320 22050:64 24000:64; do
    r=${row%%:*} k=${row##*:}
    for kind in lin log; do
        "$py" "$here/signal_metrics.py" sweep "$w/sw.wav" "$r" "$kind"
        line=
        for which in p1 p1_lp0 lame lame_lp0; do
            case $which in
                p1) "$enc" -q -b "$k" "$w/sw.wav" "$w/sw.mp3" ;;
                p1_lp0) "$enc" -q --lowpass 0 -b "$k" "$w/sw.wav" "$w/sw.mp3" ;;
                lame) lame --quiet -b "$k" "$w/sw.wav" "$w/sw.mp3" ;;
                lame_lp0) lame --quiet --lowpass "$(awk -v r="$r" 'BEGIN {print r / 2000}')" -b "$k" "$w/sw.wav" "$w/sw.mp3" ;;
            esac
            dec "$w/sw.mp3" "$w/sw.dec.wav"
            line+=$(printf ' %8s' "$(PYTHON=$py "$kit/odg.sh" "$w/sw.wav" "$w/sw.dec.wav" 2>/dev/null | tail -n 1)")
        done
        printf '%-22s%s\n' "$kind $r Hz $k kbit/s" "$line"
    done
done

# --- settlement passes ----------------------------------------------------------------
# The low-pass mp3enc chooses for a stereo stream of the rate.
lowpass() {
    local per=$(( $1 / 2 ))
    for row in 8:3000 12:4500 16:5500 20:7000 24:8000 32:11000 40:13500 48:15000 56:16000 64:17000 80:18500 96:19500; do
        if [ "$per" -le "${row%%:*}" ]; then echo "${row##*:}"; return; fi
    done
    echo 20000
}
echo
echo "## settlement passes per frame, and short-block frames' coded bits against the mean"
echo "(p1_recode: granule-channels coded again over their ceiling, in whole frames per frame)"
printf '%-6s %-22s %9s %9s %9s %9s %9s\n' kbps item p0_passes p1_passes p1_recode p0_short p1_short
for k in 32 48 64 96 128 160 192 256 320; do
    for item in m_minstrels m_drums sp_scottish_44k_st syn_pluck; do
        r0=$("$build/bench/settle_passes" 0 $k "$(lowpass $k)" "$corpus/$item.wav")
        r1=$("$build/bench/settle_passes" 1 $k "$(lowpass $k)" "$corpus/$item.wav")
        g() { echo "$1" | awk -v k="$2" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
        printf '%-6s %-22s %9s %9s %9s %9s %9s\n' $k $item "$(g "$r0" passes_per_frame)" "$(g "$r1" passes_per_frame)" \
            "$(g "$r1" granule_recodes_per_frame)" "$(g "$r0" short_vs_mean)" "$(g "$r1" short_vs_mean)"
    done
done

# --- instructions ----------------------------------------------------------------------
[ -n "${NO_CALLGRIND:-}" ] && exit 0
echo
echo "## callgrind at 64 kbit/s, M instructions per second of audio (m_minstrels, 12 s, mp3enc --noreplaygain)"
echo "(all: the whole mp3enc process; library: the functions of libomx_mp3enc_tavo alone)"
secs=$(soxi -D "$corpus/m_minstrels.wav")
for p in 0 1; do
    valgrind --tool=callgrind --callgrind-out-file="$w/cg$p.out" "$enc" -q --noreplaygain --profile $p -b 64 \
        "$corpus/m_minstrels.wav" "$w/cg.mp3" >/dev/null 2>&1
    callgrind_annotate --inclusive=no --threshold=100 "$w/cg$p.out" 2>/dev/null |
        awk -v s="$secs" -v p=$p '/PROGRAM TOTALS/ {gsub(",", "", $1); all = $1}
             /libomx_mp3enc_tavo/ && $1 ~ /^[0-9,]+$/ {gsub(",", "", $1); lib += $1}
             END {printf "p%d all %.1f library %.1f\n", p, all / s / 1e6, lib / s / 1e6}'
done
