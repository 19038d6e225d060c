#!/usr/bin/env bash
# Compares the dynamic symbol table of the library with the committed list of
# exported names (src/exports.txt): every listed name is defined and exported,
# nothing else is, and every function the public headers declare is listed
# (a public call missing from the list would be hidden by the version script).
# Usage: check_exports.sh LIBRARY LIST PUBLIC_HEADER...
set -euo pipefail
lib=$1 list=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$tmp/exported"
grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$list" | sort -u >"$tmp/listed"
# Declared functions: identifiers before "(" once comments, preprocessor lines
# and the bodies of function-like macros are gone.
perl -0777 -pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g; s{^\s*#(?:[^\n]*\\\n)*[^\n]*}{}gm' "$@" |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' | tr -d ' \t(' | grep -vxE 'sizeof|defined' | sort -u >"$tmp/declared"
fail=0
report() {
  if [ -n "$2" ]; then echo "$1"; echo "$2" | head -40; fail=1; fi
}
report "listed but not exported:" "$(comm -13 "$tmp/exported" "$tmp/listed")"
report "exported but not listed in $list:" "$(comm -23 "$tmp/exported" "$tmp/listed")"
report "declared in a public header but not listed in $list:" "$(comm -23 "$tmp/declared" "$tmp/listed")"
[ $fail = 1 ] || echo "$(wc -l <"$tmp/listed") names exported, as listed"
exit $fail
