#!/usr/bin/env bash
# Fails when the disassembly of the given binary contains a floating-point
# instruction: x87, or SSE/AVX scalar or packed arithmetic, comparison or
# conversion on single or double precision. Integer SIMD and plain register
# moves are allowed.
#
# It also fails when there is nothing to judge: a missing or empty file, one
# objdump cannot disassemble, or a binary that lacks the encoder's code (no
# MP3_ENC_EncoderProcess), so that a broken build can never pass as clean.
set -euo pipefail
bin=${1:?usage: check_no_float.sh LIBRARY}
if [ ! -s "$bin" ]; then
  echo "check_no_float: $bin is missing or empty" >&2
  exit 2
fi
if ! dis=$(objdump -d --no-show-raw-insn "$bin"); then
  echo "check_no_float: objdump could not disassemble $bin" >&2
  exit 2
fi
if ! grep -q '<MP3_ENC_EncoderProcess>:$' <<<"$dis"; then
  echo "check_no_float: $bin holds no MP3_ENC_EncoderProcess; not the encoder library" >&2
  exit 2
fi
fp='^(f[a-z0-9]+|v?movs[sd]|v?(add|sub|mul|div|sqrt|max|min|rcp|rsqrt|round|cmp[a-z]*|u?comi|hadd|hsub|addsub|dp|fn?m(add|sub)[0-9]*|blendv?)(ss|sd|ps|pd)|v?cvt[a-z0-9]*|v?(ldmxcsr|stmxcsr))$'
hits=$(awk -F'\t' 'NF>=2 {split($2, a, " "); print a[1]}' <<<"$dis" |
       grep -E "$fp" | grep -v -E '^(fwait|fxsave|fxrstor)$' | sort | uniq -c || true)
if [ -n "$hits" ]; then
  echo "floating-point instructions in $bin:"
  echo "$hits"
  awk -v re="$fp" '/^[0-9a-f]+ <.*>:$/ {fn=$2} NF>=2 {split($0,t,"\t"); split(t[2],a," "); if (a[1] ~ re) print fn, a[1]}' <<<"$dis" | sort -u | head -20
  exit 1
fi
echo "no floating-point instructions in $bin"
