#!/usr/bin/env bash
# Checks the built driver module with objdump.
set -euo pipefail
dll="$1"
dump="$(x86_64-w64-mingw32-objdump -p "$dll")"
fail() { echo "FAIL: $*"; exit 1; }

exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -o 'ZELMAVRO[A-Za-z]*' | sort | tr '\n' ' ')"
[ "$exports" = "ZELMAVRODriverProc ZELMAVROwidMessage ZELMAVROwodMessage " ] || fail "exports: $exports"

imports="$(sed -n '/DLL Name: XZELLOG.dll/,/^$/p' <<<"$dump" | tail -n +3 | grep -v '^\s*$' || true)"
[ -n "$imports" ] || fail "no import of XZELLOG.dll"
while read -r vma ordinal name _; do
  [[ "$vma" == 8000000000000* ]] || fail "import by name: $vma $ordinal $name"
  [ "$name" = "<none>" ] || fail "import carries a name: $name"
  (( 10#$ordinal >= 2 && 10#$ordinal <= 8 )) || fail "ordinal outside 2..8: $ordinal"
done <<<"$imports"

x86_64-w64-mingw32-objdump -h "$dll" | grep -A1 ' \.indata ' | grep -q SHARED || fail ".indata is not shared"
grep -q 'vdp_rdpvcbridge' <<<"$(sed -n '/DLL Name:/p' <<<"$dump")" && fail "import-time dependency on the bridge"
echo "module ok: exports $exports; XZELLOG.dll by ordinal only; .indata shared"
