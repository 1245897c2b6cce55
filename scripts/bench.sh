#!/usr/bin/env bash
# Builds what the benchmarks need and runs them once: channelbench (the raw
# channel against the driver, log at error and trace, logbench's figures) under
# Wine. Arguments go to channelbench (--quick, --paced-seconds=N, ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "$root/build/native" --target benchpeer zelclient
cmake --build "$root/build/win" --target channelbench logbench
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $("${WINE:-/usr/lib/wine/wine64}" --version 2>/dev/null || echo wine)"
exec "$root/tools/wine-run" "$root/build/win/bin/channelbench.exe" "$@"
