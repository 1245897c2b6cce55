#!/usr/bin/env bash
# Installs what the build and the tests need: `scripts/zel setup --help` says how.
. "$(dirname "${BASH_SOURCE[0]}")/with-python.sh"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" setup "$@"
