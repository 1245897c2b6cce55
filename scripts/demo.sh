#!/usr/bin/env bash
# Sets up the machine (once), builds, and runs the main job: the driver loaded
# by the host stand-in, showing what DRV_LOAD did.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
export ZEL_BUILD_DIR="$root/build"
cd "$root/build/win/bin"
"$root/tools/wine-run" zelhost.exe load
