#!/usr/bin/env bash
# Checks the built driver module with objdump.
#
#   check-module.sh DLL OBJDUMP FORMAT    FORMAT: pei-x86-64 or pei-i386
set -euo pipefail
dll="$1"
objdump="$2"
format="$3"
fail() { echo "FAIL: $*"; exit 1; }

grep -q "file format $format\$" <<<"$("$objdump" -f "$dll")" || fail "not $format: $("$objdump" -f "$dll" | grep format)"
dump="$("$objdump" -p "$dll")"

# The whole names, so that a decorated one (name@N) shows.
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/^\t\[/ { print $3 }' | sort | tr '\n' ' ')"
[ "$exports" = "ZELMAVRODriverProc ZELMAVROwidMessage ZELMAVROwodMessage " ] || fail "exports: $exports"

# An import by ordinal has the top bit of its thunk set: bit 31 of a 32-bit
# thunk, bit 63 of a 64-bit one.
if [ "$format" = pei-i386 ]; then thunk_digits=8; else thunk_digits=16; fi

imports="$(sed -n '/DLL Name: XZELLOG.dll/,/^$/p' <<<"$dump" | tail -n +3 | grep -v '^\s*$' || true)"
[ -n "$imports" ] || fail "no import of XZELLOG.dll"
while read -r vma ordinal name _; do
  [[ ${#vma} -eq $thunk_digits && "$vma" == 8000* && $((16#${vma:4})) -eq $((10#$ordinal)) ]] ||
    fail "import by name: $vma $ordinal $name"
  [ "$name" = "<none>" ] || fail "import carries a name: $name"
  (( 10#$ordinal >= 2 && 10#$ordinal <= 8 )) || fail "ordinal outside 2..8: $ordinal"
done <<<"$imports"

sections="$("$objdump" -h "$dll")"
grep -A1 ' \.indata ' <<<"$sections" | grep -q SHARED || fail ".indata is not shared"
size="$(awk '$2 == ".indata" { print $3 }' <<<"$sections")"
[ "$((16#$size))" = 8 ] || fail ".indata holds $((16#$size)) bytes, not speed and tone alone"

# Other processes read the speed at the section's start. Where the module keeps
# its symbol table, the object there is the shared block (or the speed itself),
# and the tone, if it has a symbol of its own, follows at 4.
symbols="$("$objdump" -t "$dll" |
  sed -n 's/^\[ *[0-9]*\](sec *\([0-9]*\)).* 0x\([0-9a-f]*\) \(.*\)$/\1 \2 \3/p')"
indata="$(awk '$3 == ".indata" { print $1; exit }' <<<"$symbols")"
if [ -n "$indata" ]; then
  placed="$(awk -v sec="$indata" '$1 == sec && $3 != ".indata" { print $2, $3 }' <<<"$symbols" |
    while read -r offset name; do
      # C symbols of an x86 image carry a leading underscore.
      [ "$format" = pei-i386 ] && name="${name#_}"
      echo "$((16#$offset)) $name"
    done | sort -n)"
  first="$(head -n 1 <<<"$placed")"
  [ "$first" = "0 zelSharedBlock" ] || [ "$first" = "0 dwGblSpeedPct" ] || fail ".indata starts with: ${first:-nothing}"
  tone="$(awk '$2 == "dwGblTonePct" { print $1 }' <<<"$placed")"
  [ -z "$tone" ] || [ "$tone" = 4 ] || fail "dwGblTonePct at $tone of .indata"
fi
grep -q 'vdp_rdpvcbridge' <<<"$(sed -n '/DLL Name:/p' <<<"$dump")" && fail "import-time dependency on the bridge"
echo "module ok: $format, exports $exports; XZELLOG.dll by ordinal only; .indata shared, 8 bytes, speed first"
