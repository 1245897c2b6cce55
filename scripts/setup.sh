#!/usr/bin/env bash
# Installs what the build and the tests need: `scripts/zel setup --help` says how.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" setup "$@"
