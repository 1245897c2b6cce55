#!/usr/bin/env bash
# Sets up the machine (once), builds both trees and runs every test: the
# Windows tests under Wine and the native tests under the sanitizers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

cores="$(nproc)"
jobs="${ZEL_TEST_JOBS:-$(( cores < 2 ? 4 : cores * 2 ))}"
export ZEL_BUILD_DIR="$root/build"
status=0
wineserver="$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)"
# One wineserver for the whole run: started by a Wine process, then kept
# alive, so no test process pays for starting it again.
"$root/tools/wine-run" cmd /c exit
WINEPREFIX="$root/build/wineprefix" "$wineserver" -p || true  # answers 2 when it found the running server

echo "== native tests (AddressSanitizer, UBSan) =="
ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure || status=1
echo "== Windows tests (Wine) =="
ctest --test-dir "$root/build/win" -j "$jobs" --output-on-failure || status=1

# No Wine process of the run outlives it.
WINEPREFIX="$root/build/wineprefix" "$wineserver" -k 2>/dev/null || true
exit $status
