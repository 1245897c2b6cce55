#!/usr/bin/env bash
# Builds what the benchmarks need and runs them once: receivebench (the
# driver's own work per buffer, natively and under Wine, in a 64-bit and in a
# 32-bit process), then channelbench
# (the raw channel against the driver, log at error and trace, logbench's
# figures) under Wine. Arguments go to channelbench (--quick, --only=..., ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "$root/build/native" --target benchpeer zelclient receivebench
cmake --build "$root/build/win" --target channelbench logbench receivebench
cmake --build "$root/build/win32" --target receivebench
"$root/scripts/machine.sh"
buffers=200000
case " $* " in *" --quick "*) buffers=50000 ;; esac
echo "native:"
"$root/build/native/bench/native/receivebench" "$buffers"
echo "under Wine, log stand-in at error level:"
XZELLOG_LEVEL=error XZELLOG_FILE='C:\users\Public\receivebench.log' \
  "$root/tools/wine-run" "$root/build/win/bin/receivebench.exe" "$buffers"
echo "under Wine, x86 (a 32-bit process), log stand-in at error level:"
XZELLOG_LEVEL=error XZELLOG_FILE='C:\users\Public\receivebench.log' \
  "$root/tools/wine-run" "$root/build/win32/bin/receivebench.exe" "$buffers"
exec "$root/tools/wine-run" "$root/build/win/bin/channelbench.exe" "$@"
