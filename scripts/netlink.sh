#!/usr/bin/env bash
# An impaired network link between this machine and a network namespace of
# its own, for the client stand-in: the namespace is reached through two VDE
# switches (one tap in each namespace) joined by wirefilter, which delays,
# jitters, drops and throttles the packets of each direction. The kernel's
# own TCP (retransmission, congestion window) then carries the channel.
#
#   netlink.sh up PROFILE [KEY=VALUE ...]   sets the link up and prints the client's address
#   netlink.sh down                         takes it down: no namespace, interface, process or file is left
#   netlink.sh run PROFILE [KEY=VALUE ...] -- COMMAND ...
#                                           up, the command, down (also when interrupted)
#   netlink.sh profiles                     the profiles
#
# Profiles (each way): lan 1 ms; wan 40 ms +-10 ms; wifi 80 ms +-40 ms and
# 1 % loss; bad 150 ms +-75 ms, 3 % loss and 1 Mbit/s. KEY=VALUE overrides
# one direction ("down": towards the client, "up": from it):
#   delay-down=MS[+JITTER]  delay-up=...  loss-down=PERCENT  loss-up=...
#   band-down=BYTES_PER_S   band-up=...   (0: no limit)
#
# Run as root. In the command of `run`, ZEL_NET_NS is the namespace,
# ZEL_NET_CLIENT_IP the client's address there and ZEL_NET_HOST_IP this
# side's; start the client with `ip netns exec "$ZEL_NET_NS" ...` (after
# `up`: the namespace is ZEL_NET_NAME, the address the one printed).
# ZEL_NET_NAME (default zelnet, at most 10 characters) and ZEL_NET_SUBNET
# (default 231: addresses 10.SUBNET.0.1 and .2) let several links exist at
# once.
set -euo pipefail

name="${ZEL_NET_NAME:-zelnet}"
subnet="${ZEL_NET_SUBNET:-231}"
state="/run/zelnet/$name"
host_if="${name}h"
client_if="${name}c"
host_ip="10.$subnet.0.1"
client_ip="10.$subnet.0.2"

usage() {
  sed -n '2,26p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

profile() {
  # delay-down delay-up loss-down loss-up band-down band-up
  case "$1" in
    lan) echo "1 1 0 0 0 0" ;;
    wan) echo "40+10 40+10 0 0 0 0" ;;
    wifi) echo "80+40 80+40 1 1 0 0" ;;
    bad) echo "150+75 150+75 3 3 125000 125000" ;;
    *) return 1 ;;
  esac
}

need() {
  for tool in ip vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "netlink.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "netlink.sh: must run as root" >&2; exit 1; }
}

# Whether a process runs (an ended one that nobody has reaped yet does not).
running() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# Stops one of our processes by the id its pid file holds, and waits for it.
stop_pid_file() {
  local file="$1" pid
  [ -f "$file" ] || return 0
  pid="$(cat "$file" 2>/dev/null || true)"
  if [ -n "$pid" ] && running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do running "$pid" || break; sleep 0.02; done
    running "$pid" && kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

down() {
  stop_pid_file "$state/wirefilter.pid"
  stop_pid_file "$state/switch-client.pid"
  stop_pid_file "$state/switch-host.pid"
  if ip netns list 2>/dev/null | grep -qw "$name"; then
    # Whatever a command left running in the namespace goes with it.
    for pid in $(ip netns pids "$name" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    ip netns del "$name" 2>/dev/null || true
  fi
  ip link del "$host_if" 2>/dev/null || true
  rm -rf "$state"
  rmdir /run/zelnet 2>/dev/null || true
}

wait_for() {
  local what="$1"; shift
  for _ in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.02; done
  echo "netlink.sh: $what did not come up" >&2
  return 1
}

up() {
  local p="$1"; shift
  local settings
  settings="$(profile "$p")" || { echo "netlink.sh: unknown profile $p (lan, wan, wifi, bad)" >&2; exit 2; }
  local delay_down delay_up loss_down loss_up band_down band_up
  read -r delay_down delay_up loss_down loss_up band_down band_up <<<"$settings"
  for kv in "$@"; do
    case "$kv" in
      delay-down=*) delay_down="${kv#*=}" ;;
      delay-up=*) delay_up="${kv#*=}" ;;
      loss-down=*) loss_down="${kv#*=}" ;;
      loss-up=*) loss_up="${kv#*=}" ;;
      band-down=*) band_down="${kv#*=}" ;;
      band-up=*) band_up="${kv#*=}" ;;
      *) echo "netlink.sh: unknown setting $kv" >&2; exit 2 ;;
    esac
  done
  need
  down
  mkdir -p "$state"
  ip netns add "$name"
  ip -n "$name" link set lo up
  vde_switch --sock "$state/host.sock" --tap "$host_if" --daemon --pidfile "$state/switch-host.pid" \
    </dev/null >/dev/null 2>&1
  # The tap of this switch is made inside the namespace.
  ip netns exec "$name" vde_switch --sock "$state/client.sock" --tap "$client_if" --daemon \
    --pidfile "$state/switch-client.pid" </dev/null >/dev/null 2>&1
  wait_for "the host's tap" ip link show "$host_if"
  wait_for "the client's tap" ip -n "$name" link show "$client_if"
  ip addr add "$host_ip/24" dev "$host_if"
  ip link set "$host_if" up
  ip -n "$name" addr add "$client_ip/24" dev "$client_if"
  ip -n "$name" link set "$client_if" up
  # Left (the host's switch) to right (the client's) is "down".
  {
    echo "delay LR $delay_down"
    echo "delay RL $delay_up"
    echo "loss LR $loss_down"
    echo "loss RL $loss_up"
    [ "$band_down" != 0 ] && echo "bandwidth LR $band_down"
    [ "$band_up" != 0 ] && echo "bandwidth RL $band_up"
    true
  } >"$state/wirefilter.rc"
  wirefilter --vde-plug "$state/host.sock:$state/client.sock" --rcfile "$state/wirefilter.rc" --daemon \
    --pidfile "$state/wirefilter.pid" </dev/null >/dev/null 2>&1
  wait_for "wirefilter" test -s "$state/wirefilter.pid"
  printf 'profile=%s delay-down=%s delay-up=%s loss-down=%s loss-up=%s band-down=%s band-up=%s\n' \
    "$p" "$delay_down" "$delay_up" "$loss_down" "$loss_up" "$band_down" "$band_up" >"$state/profile"
  echo "$client_ip"
}

[ $# -ge 1 ] || usage
command="$1"; shift
case "$command" in
  up)
    [ $# -ge 1 ] || usage
    trap 'down; exit 1' INT TERM
    trap 'status=$?; [ $status -eq 0 ] || down' EXIT
    up "$@"
    ;;
  down)
    need
    down
    ;;
  run)
    [ $# -ge 1 ] || usage
    args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ $# -ge 2 ] || usage
    shift
    child=""
    # An interrupt ends the command first (by its process id), then the link.
    stop_child() { [ -n "$child" ] && kill "$child" 2>/dev/null; wait "$child" 2>/dev/null || true; }
    trap down EXIT
    trap 'stop_child; exit 130' INT
    trap 'stop_child; exit 143' TERM
    up "${args[@]}" >/dev/null
    export ZEL_NET_NS="$name" ZEL_NET_CLIENT_IP="$client_ip" ZEL_NET_HOST_IP="$host_ip"
    # In the background, so that a signal is handled at once rather than
    # after the command.
    "$@" &
    child=$!
    status=0
    wait "$child" || status=$?
    child=""
    exit $status
    ;;
  profiles)
    for p in lan wan wifi bad; do
      read -r dd du ld lu bd bu <<<"$(profile "$p")"
      echo "$p: delay-down=$dd delay-up=$du loss-down=$ld loss-up=$lu band-down=$bd band-up=$bu"
    done
    ;;
  *) usage ;;
esac
