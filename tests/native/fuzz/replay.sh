#!/bin/sh
# replay.sh <fuzzer> <dir>...: runs every input of the folders once.
set -eu
fuzzer=$1
shift
files=
for dir in "$@"; do
  for f in "$dir"/*; do
    [ -f "$f" ] && files="$files $f"
  done
done
[ -n "$files" ] || { echo "no inputs"; exit 1; }
# shellcheck disable=SC2086
exec "$fuzzer" -runs=1 $files
