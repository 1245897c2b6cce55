#!/usr/bin/env bash
# Configures (once) and builds the trees incrementally:
#   build/win     Windows x86-64 DLLs and executables (mingw-w64), run under Wine
#   build/win32   the same DLLs and stand-ins for 32-bit (x86) processes, and the
#                 tests that run against them
#   build/native  the byte-level code under AddressSanitizer/UBSan and libFuzzer
#
#   build.sh [--quiet] [dictation | dictation-x86]
#
# Without a set it builds everything (what the tests need). `dictation`
# builds only what a dictation runs: the driver, the log library, the bridge
# and the host tool in build/win, the client stand-in in build/native;
# `dictation-x86` the same with build/win32 in place of build/win.
# --quiet sends the output of CMake and Ninja to build/build.log and shows
# it only when something fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ZEL_JOBS:-$(nproc)}"
quiet=0
trees=(win win32 native)
win_targets=()
native_targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quiet) quiet=1 ;;
    dictation | dictation-x86)
      if [ "$1" = dictation ]; then trees=(win native); else trees=(win32 native); fi
      win_targets=(--target ZELMAVROVMWareHorizonSrv XZELLOG vdp_rdpvcbridge zelhost)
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
  local tree
  for tree in "${trees[@]}"; do
    case "$tree" in
      win) configure "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" ;;
      win32) configure "$root/build/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" ;;
      native) configure "$root/build/native" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 ;;
    esac
  done
  for tree in "${trees[@]}"; do
    case "$tree" in
      win | win32) cmake --build "$root/build/$tree" -j "$jobs" "${win_targets[@]}" ;;
      native) cmake --build "$root/build/native" -j "$jobs" "${native_targets[@]}" ;;
    esac
  done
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
