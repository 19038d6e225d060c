#!/bin/bash
# quality_vbr.sh [CORPUS_DIR]
#
# Quality VBR side by side with lame's: every 44.1 kHz item of the development
# corpus coded with 'mp3enc -V N' and 'lame -V N', decoded with mpg123 and
# measured with the quality kit's odg.sh (PEAQ Basic ODG). Prints per item
# and level the ODG and the mean bit rate (kbit/s over the whole file) of
# each encoder, then the medians of the ODGs and the means of the rates, and
# whether ODG and size fall monotonically with the level.
#
# Environment: LEVELS (default "0 2 4 6"), ENCODERS (default "proj lame"),
# MP3ENC (default build/mp3enc of this tree), JOBS (default 6), KIT (the
# quality kit, default ../shared/quality), NO_ODG=1 (bit rates only),
# KEEP=DIR (keep MP3s and logs).

set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
die() { echo "quality_vbr.sh: $*" >&2; exit 2; }

# --- one job: ITEM LEVEL WHICH WORKDIR -> WORKDIR/res/ITEM_WHICH_LEVEL ---------
if [ "${1:-}" = --job ]; then
    item=$2 level=$3 which=$4 w=$5
    name=$(basename "$item" .wav)
    base=${name}_${which}_$level
    if [ "$which" = proj ]; then cmd=("$MP3ENC" --quiet -V "$level" "$item" "$w/$base.mp3")
    else cmd=(lame --quiet -V "$level" "$item" "$w/$base.mp3"); fi
    odg=fail kbps=fail
    {
        "${cmd[@]}" &&
        kbps=$(python3 -c "import sys; print('%.1f' % (int(sys.argv[1]) * 8 / float(sys.argv[2]) / 1000))" \
                   "$(stat -c %s "$w/$base.mp3")" "$(soxi -D "$item")") &&
        if [ -n "${NO_ODG:-}" ]; then odg=-; else
            mpg123 -q -w "$w/$base.dec.wav" "$w/$base.mp3" &&
            "$KIT/odg.sh" "$item" "$w/$base.dec.wav" > "$w/$base.odg" &&
            odg=$(tail -n 1 "$w/$base.odg"); fi
    } > "$w/$base.log" 2>&1 || true
    rm -f "$w/$base.dec.wav"
    echo "$odg $kbps" > "$w/res/$base"
    exit 0
fi

corpus=$(cd "${1:-corpus}" && pwd) || die "no corpus folder"
export MP3ENC=${MP3ENC:-$root/build/mp3enc}
export KIT=${KIT:-$(cd "$root/../shared/quality" && pwd)}
levels=${LEVELS:-0 2 4 6}
encoders=${ENCODERS:-proj lame}
[ -x "$MP3ENC" ] || die "no encoder at $MP3ENC (build first)"
for t in lame mpg123 sox soxi python3; do command -v "$t" >/dev/null || die "$t not found"; done

items=()
while IFS= read -r f; do
    [ "$(soxi -r "$corpus/$f")" = 44100 ] && items+=("$corpus/$f")
done < <(awk -F'\t' '!/^#/ { print $1 }' "$corpus/corpus.txt")
[ ${#items[@]} -gt 0 ] || die "no 44.1 kHz items in $corpus"

if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP"; w=$(cd "$KEEP" && pwd); else
    w=$(mktemp -d -t quality_vbr.XXXXXX); trap 'rm -rf "$w"' EXIT; fi
rm -rf "$w/res"; mkdir -p "$w/res"

for item in "${items[@]}"; do for l in $levels; do for e in $encoders; do
    printf '%s\0%s\0%s\0%s\0' "$item" "$l" "$e" "$w"
done; done; done | xargs -0 -n 4 -P "${JOBS:-6}" "$0" --job

# --- table: item, then per level and encoder "ODG kbps" --------------------------
echo "# proj: $MP3ENC --quiet -V N; lame: lame --quiet -V N; ODG = PEAQ Basic, kbps = file size / duration"
{
    printf 'item'; for l in $levels; do for e in $encoders; do printf '\t%s%s_odg\t%s%s_kbps' "$e" "$l" "$e" "$l"; done; done; echo
    for item in "${items[@]}"; do
        name=$(basename "$item" .wav)
        printf '%s' "$name"
        for l in $levels; do for e in $encoders; do
            read -r odg kbps < "$w/res/${name}_${e}_$l"
            printf '\t%s\t%s' "$odg" "$kbps"
        done; done
        echo
    done
} > "$w/table.tsv"
column -t -s $'\t' "$w/table.tsv"

python3 - "$w/table.tsv" <<'EOF'
import statistics, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1])]
head, body = rows[0], rows[1:]
def col(i):
    return [float(r[i]) for r in body if r[i] not in ('fail', '-')]
print('%-16s' % 'median ODG', end='')
for i in range(1, len(head), 2):
    v = col(i)
    print(' %s=%s' % (head[i][:-4], '%.3f' % statistics.median(v) if v else 'n/a'), end='')
print('\n%-16s' % 'mean kbps', end='')
for i in range(2, len(head), 2):
    v = col(i)
    print(' %s=%s' % (head[i][:-5], '%.1f' % statistics.mean(v) if v else 'n/a'), end='')
print()
# Per level, proj against lame item by item: the median and the worst difference.
for i in range(1, len(head), 2):
    if not head[i].startswith('proj'):
        continue
    j = head.index('lame' + head[i][4:]) if 'lame' + head[i][4:] in head else None
    if j is None:
        continue
    d = {r[0]: float(r[i]) - float(r[j]) for r in body if 'fail' not in (r[i], r[j]) and '-' not in (r[i], r[j])}
    if d:
        worst = min(d, key=d.get)
        print('proj - lame at -V %s: median %+.3f, worst %s %+.3f' %
              (head[i][4:-4], statistics.median(d.values()), worst, d[worst]))
# Monotone in the level: per encoder, the median ODG and the mean rate never
# rise from one level to the next, and neither does any item's rate.
encs = sorted({h.split('_')[0].rstrip('0123456789') for h in head[1:]})
for e in encs:
    idx = [i for i in range(1, len(head), 2) if head[i].rstrip('_odg').rstrip('0123456789') == e]
    if len(idx) < 2:
        continue
    odg_med = [statistics.median(col(i)) if col(i) else None for i in idx]
    rate_mean = [statistics.mean(col(i + 1)) for i in idx]
    rate_items = all(
        all(float(r[a + 1]) >= float(r[b + 1]) for a, b in zip(idx, idx[1:]) if 'fail' not in (r[a + 1], r[b + 1]))
        for r in body)
    odg_ok = None not in odg_med and all(a >= b for a, b in zip(odg_med, odg_med[1:]))
    print('%s: median ODG monotone %s, mean rate monotone %s, every item\'s rate monotone %s' %
          (e, 'n/a' if None in odg_med else 'yes' if odg_ok else 'NO',
           'yes' if all(a >= b for a, b in zip(rate_mean, rate_mean[1:])) else 'NO', 'yes' if rate_items else 'NO'))
EOF
