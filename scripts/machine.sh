#!/usr/bin/env bash
# The line a benchmark or soak prints first: the machine its figures are of.
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -r), $("${WINE:-/usr/lib/wine/wine64}" --version 2>/dev/null || echo wine)"
