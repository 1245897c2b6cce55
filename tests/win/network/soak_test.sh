#!/usr/bin/env bash
# Two minutes of the soak (scripts/zel soak) on the lan profile of
# scripts/netlink.sh: one application process records 10 s, plays it back,
# queries from a second thread and resets now and then, while the channel is
# cut twice (the client's link down and the client gone, then a new client);
# after each cut the application reopens. What must hold is no clock: every
# header back exactly once, nothing lost outside the cuts, a successful
# reopen after every cut, the host's handles not growing.
#
#   soak_test.sh ZELCLIENT WIN_BIN_DIR
#
# Needs root, network namespaces and /dev/net/tun (exit 77, skipped, without
# them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
client="$1"
bin="$2"
. "$(dirname "${BASH_SOURCE[0]}")/needs_netns.sh"

export ZEL_NET_NAME="zs$$" ZEL_NET_SUBNET=233
work="$(mktemp -d /tmp/zel-soak-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Cuts at 44 s and 88 s fall into recordings (cycles of 10 s recorded, 10 s played).
if ! "$root/scripts/netlink.sh" run lan -- "$root/scripts/zel" soak --in-link --work "$work" \
  --client "$client" --bin "$bin" --profile lan --seconds 120 --cut-every 44 --cut-seconds 3 \
  --record-seconds 10 --sample-seconds 30 --handles-bound 10; then
  echo "the soak did not hold; the host's events:"
  grep -v '"resources"' "$work/host.jsonl" | tail -n 40 || true
  exit 1
fi
