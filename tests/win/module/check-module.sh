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

sections="$(x86_64-w64-mingw32-objdump -h "$dll")"
grep -A1 ' \.indata ' <<<"$sections" | grep -q SHARED || fail ".indata is not shared"
size="$(awk '$2 == ".indata" { print $3 }' <<<"$sections")"
[ "$((16#$size))" = 8 ] || fail ".indata holds $((16#$size)) bytes, not speed and tone alone"

# Other processes read the speed at the section's start. Where the module keeps
# its symbol table, the object there is the shared block (or the speed itself),
# and the tone, if it has a symbol of its own, follows at 4.
symbols="$(x86_64-w64-mingw32-objdump -t "$dll" |
  sed -n 's/^\[ *[0-9]*\](sec *\([0-9]*\)).* 0x\([0-9a-f]*\) \(.*\)$/\1 \2 \3/p')"
indata="$(awk '$3 == ".indata" { print $1; exit }' <<<"$symbols")"
if [ -n "$indata" ]; then
  placed="$(awk -v sec="$indata" '$1 == sec && $3 != ".indata" { print $2, $3 }' <<<"$symbols" |
    while read -r offset name; do echo "$((16#$offset)) $name"; done | sort -n)"
  first="$(head -n 1 <<<"$placed")"
  [ "$first" = "0 zelSharedBlock" ] || [ "$first" = "0 dwGblSpeedPct" ] || fail ".indata starts with: ${first:-nothing}"
  tone="$(awk '$2 == "dwGblTonePct" { print $1 }' <<<"$placed")"
  [ -z "$tone" ] || [ "$tone" = 4 ] || fail "dwGblTonePct at $tone of .indata"
fi
grep -q 'vdp_rdpvcbridge' <<<"$(sed -n '/DLL Name:/p' <<<"$dump")" && fail "import-time dependency on the bridge"
echo "module ok: exports $exports; XZELLOG.dll by ordinal only; .indata shared, 8 bytes, speed first"
