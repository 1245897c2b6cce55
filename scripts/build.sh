#!/usr/bin/env bash
# Configures (once) and builds the trees incrementally:
#   build/win     Windows x86-64 DLLs and executables (mingw-w64), run under Wine
#   build/win32   the same DLLs and stand-ins for 32-bit (x86) processes, and the
#                 tests that run against them
#   build/native  the byte-level code under AddressSanitizer/UBSan and libFuzzer
#
#   build.sh [--quiet] [dictation]
#
# Without a set it builds everything (what the tests need). `dictation`
# builds only what a dictation runs: the driver, the log library, the bridge
# and the host tool in build/win and build/win32, the client stand-in in
# build/native.
# --quiet sends the output of CMake and Ninja to build/build.log and shows
# it only when something fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ZEL_JOBS:-$(nproc)}"
quiet=0
win_targets=()
win32_targets=()
native_targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quiet) quiet=1 ;;
    dictation)
      win_targets=(--target ZELMAVROVMWareHorizonSrv XZELLOG vdp_rdpvcbridge zelhost)
      win32_targets=("${win_targets[@]}")
      native_targets=(--target zelclient) ;;
    *) echo "build.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  fi
}

build() {
  configure "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  configure "$root/build/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake"
  configure "$root/build/native" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
  cmake --build "$root/build/win" -j "$jobs" "${win_targets[@]}"
  cmake --build "$root/build/win32" -j "$jobs" "${win32_targets[@]}"
  cmake --build "$root/build/native" -j "$jobs" "${native_targets[@]}"
  "$root/tools/wine-run" --prefix-only
}

if [ "$quiet" = 1 ]; then
  mkdir -p "$root/build"
  log="$root/build/build.log"
  if ! (build) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build.sh: the build failed; its whole output is in $log" >&2
    exit 1
  fi
else
  build
fi
