#!/bin/sh
# run_fuzzer.sh <fuzzer> <seed dir or -> <work dir> [libFuzzer options...]
# Fuzzes from a fresh copy of the seeds, so the committed corpus is never
# written to; whatever crashes lands in the work dir.
set -eu
fuzzer=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
if [ "$seeds" != - ]; then cp "$seeds"/* "$work/corpus/"; fi
exec "$fuzzer" "$work/corpus" -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@"
