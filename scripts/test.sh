#!/usr/bin/env bash
# Sets up the machine (once), builds the trees and runs every test: the
# Windows tests under Wine (those of the x64 tree and the x86 tree's cases,
# named x86.*, against the 32-bit driver in 32-bit processes, in one ctest)
# and the native tests under the sanitizers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cores="$(nproc)"
jobs="${ZEL_TEST_JOBS:-$(( cores < 2 ? 4 : cores * 2 ))}"
export ZEL_BUILD_DIR="$root/build"
status=0
wineserver="$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)"
# Each Windows test case runs in a prefix of its own slot (tools/wine-run
# --slot), as many slots as ctest runs cases at once. Every slot keeps one
# idle Wine process for the whole run, so its wineserver and Wine's own
# service processes start once: a case then starts in a fraction of a second
# and does not wait for those processes, which would hold its output open,
# to end after it. They read a pipe that only this script writes to, and end
# when it is closed; their output goes to a file.
slots="$root/build/wineprefixes"
mkdir -p "$slots"
for ((i = 0; i < jobs; i++)); do
  WINEPREFIX="$slots/$i" "$root/tools/wine-run" --prefix-only &
done
wait
rm -f "$slots/hold"
mkfifo "$slots/hold"
for ((i = 0; i < jobs; i++)); do
  WINEPREFIX="$slots/$i" "$root/tools/wine-run" cmd /c "echo ready&set /p line=" <"$slots/hold" >"$slots/$i.log" 2>&1 &
done
exec 7>"$slots/hold"
# A case must not be the one that starts its slot's wineserver or service
# processes: they would keep its output, and the slot, open after it.
for ((i = 0; i < jobs; i++)); do
  for ((tries = 0; tries < 600; tries++)); do
    grep -q ready "$slots/$i.log" 2>/dev/null && break
    sleep 0.1
  done
done
stop_slots() {
  exec 7>&-
  for ((i = 0; i < jobs; i++)); do WINEPREFIX="$slots/$i" "$wineserver" -k 2>/dev/null || true; done
  rm -f "$slots/hold"
}
trap stop_slots EXIT

echo "== native tests (AddressSanitizer, UBSan) =="
ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure 7>&- || status=1
# One ctest over both Windows trees: the x86 tree's cases take the same slots
# beside the x64 tree's, and the longest cases of both start first.
printf 'subdirs("win")\nsubdirs("win32")\n' >"$root/build/CTestTestfile.cmake"
echo "== Windows tests (Wine): x64, and x86 (x86.*, 32-bit processes) =="
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure 7>&- || status=1
exit $status
