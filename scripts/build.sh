#!/usr/bin/env bash
# Configures (once) and builds both trees incrementally:
#   build/win     Windows x86-64 DLLs and executables (mingw-w64), run under Wine
#   build/native  the byte-level code under AddressSanitizer/UBSan and libFuzzer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ZEL_JOBS:-$(nproc)}"

configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  fi
}

configure "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
configure "$root/build/native" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

cmake --build "$root/build/win" -j "$jobs"
cmake --build "$root/build/native" -j "$jobs"
"$root/tools/wine-run" --prefix-only
