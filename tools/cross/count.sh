#!/bin/sh
# Instructions a program executes under qemu-user, and the functions that
# execute them: qemu logs each translated block's instructions once (in_asm)
# and each execution of a block (exec, with chaining off so that every one
# is logged); the count is the sum over executions of the block's size.
#
#   tools/cross/count.sh QEMU [--top N] PROGRAM ARGS...
#
# Prints "instructions N", then with --top the N functions with the most.
set -eu
qemu=$1
shift
top=0
if [ "$1" = --top ]; then top=$2; shift 2; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
$qemu -d in_asm,exec,nochain -D "$log" "$@" >/dev/null
awk -v top="$top" '
    /^IN:/ { inblk = 1; first = ""; next }
    inblk && /^0x[0-9a-f]+:/ { a = substr($1, 1, length($1) - 1); sub(/^0x0*/, "", a); if (first == "") first = a; size[first]++; next }
    inblk && /^$/ { inblk = 0; next }
    /^Trace/ {
        split($0, f, "/"); pc = f[2]; sub(/^0*/, "", pc)
        n = size[pc]; total += n; fn = $NF; byfn[fn] += n
    }
    END {
        printf "instructions %d\n", total
        if (top > 0) for (k in byfn) printf "%12d %s\n", byfn[k], k | "sort -rn | head -" top
    }' "$log"
