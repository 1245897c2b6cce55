#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine; does
# nothing when everything is there already.
set -euo pipefail
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
          clang-14 libclang-rt-14-dev googletest libgtest-dev g++ python3 util-linux
          libsndfile1-dev libsamplerate0-dev nlohmann-json3-dev libcli11-dev espeak-ng
          iproute2 vde2 gnuplot-nox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
