#!/usr/bin/env bash
# Sets up the machine (once), builds the trees and runs every test:
# `scripts/zel test --help` says how.
. "$(dirname "${BASH_SOURCE[0]}")/with-python.sh"
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zel" test "$@"
