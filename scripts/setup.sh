#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine; does
# nothing when everything is there already.
#
#   setup.sh [--quiet]    --quiet: apt-get's output goes to build/setup.log
#                         and is shown only when it fails
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The x86 tree (32-bit processes under WOW64) needs the i686 compilers and
# Wine's 32-bit half, a package of Debian's i386 architecture.
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
          g++-mingw-w64-i686-posix mingw-w64-i686-dev wine32:i386
          clang-14 libclang-rt-14-dev googletest libgtest-dev g++ python3 util-linux
          libsndfile1-dev libsamplerate0-dev nlohmann-json3-dev libcli11-dev espeak-ng
          iproute2 vde2 gnuplot-nox
          pocketsphinx pocketsphinx-en-us pocketsphinx-testdata xvfb imagemagick
          clang-format-14 clang-tidy-14 cppcheck llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
install() {
  # The i386 packages are only listed once the architecture is added and the
  # lists are read again.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
}
if [ "${1:-}" = "--quiet" ]; then
  mkdir -p "$root/build"
  if ! install >"$root/build/setup.log" 2>&1; then
    tail -n 20 "$root/build/setup.log" >&2
    echo "setup.sh: the installation failed; its whole output is in $root/build/setup.log" >&2
    exit 1
  fi
else
  install
fi
