#!/usr/bin/env bash
# Builds the trees: `scripts/zel build --help` says how.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" build "$@"
