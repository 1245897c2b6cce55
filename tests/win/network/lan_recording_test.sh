#!/usr/bin/env bash
# A dictation through the driver over a real link: the client stand-in in a
# network namespace of its own behind the lan profile of scripts/netlink.sh
# (the kernel's TCP through two VDE switches and wirefilter), keeping time.
# With four buffers of 100 ms in flight the device loses nothing.
#
#   lan_recording_test.sh ZELCLIENT WIN_BIN_DIR
#
# Needs root, network namespaces and /dev/net/tun (exit 77, skipped, without
# them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
client="$1"
bin="$2"
. "$(dirname "${BASH_SOURCE[0]}")/needs_netns.sh"

export ZEL_NET_NAME="zt$$" ZEL_NET_SUBNET=232
work="$(mktemp -d /tmp/zel-lan-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export ZEL_TEST_WORK="$work" ZEL_TEST_CLIENT="$client" ZEL_TEST_BIN="$bin" ZEL_TEST_ROOT="$root"

# Inside the link: the client in the namespace, the host on this side.
inner() {
  ip netns exec "$ZEL_NET_NS" "$ZEL_TEST_CLIENT" --listen "$ZEL_NET_CLIENT_IP:0" --port-file "$ZEL_TEST_WORK/port" \
    --transcript "$ZEL_TEST_WORK/transcript.jsonl" --record-signal speech >"$ZEL_TEST_WORK/client.txt" 2>&1 &
  local pid=$!
  for _ in $(seq 1 400); do [ -s "$ZEL_TEST_WORK/port" ] && break; sleep 0.025; done
  local status=0
  (cd "$ZEL_TEST_BIN" && ZEL_BRIDGE_ENDPOINT="$ZEL_NET_CLIENT_IP:$(cat "$ZEL_TEST_WORK/port")" \
    "$ZEL_TEST_ROOT/tools/wine-run" --slot zelhost.exe record "Z:${ZEL_TEST_WORK//\//\\}\\recorded.wav" \
    --rate 16000 --bits 16 --channels 1 --seconds 3 --buffers 4 --buffer-bytes 3200) >"$ZEL_TEST_WORK/host.txt" 2>&1 ||
    status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return $status
}
export -f inner
if ! "$root/scripts/netlink.sh" run lan -- bash -c inner; then
  echo "the recording failed:"
  cat "$work/host.txt" "$work/client.txt"
  exit 1
fi
python3 - "$work/transcript.jsonl" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
stopped = [m for m in lines if m.get("event") == "record_stopped"]
lost = [m for m in lines if m.get("event") == "record_lost"]
captured = [m for m in lines if m.get("event") == "record_captured"]
print("record_stopped:", stopped)
ok = len(stopped) == 1 and stopped[0]["lost_samples"] == 0 and not lost
# Three seconds went through the link, in buffers the device timed.
ok = ok and stopped[0]["captured_samples"] >= 2 * 16000 and len(captured) >= 20
sys.exit(0 if ok else 1)
PY
