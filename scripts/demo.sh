#!/usr/bin/env bash
# The main job, a dictation recorded and played back end to end:
# `scripts/zel demo --help` says how.
. "$(dirname "${BASH_SOURCE[0]}")/with-python.sh"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" demo "$@"
