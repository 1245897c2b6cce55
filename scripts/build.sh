#!/usr/bin/env bash
# Builds the trees: `scripts/zel build --help` says how.
. "$(dirname "${BASH_SOURCE[0]}")/with-python.sh"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" build "$@"
