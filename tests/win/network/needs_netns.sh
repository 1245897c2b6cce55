# Sourced by the cases over a real link: ends the case as skipped (exit 77)
# where a network namespace with its taps cannot be made (not root, no
# namespaces, no /dev/net/tun).
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a network namespace needs root"
  exit 77
fi
probe="zp$$"
if ! ip netns add "$probe" 2>/dev/null; then
  echo "skipped: this machine does not allow network namespaces"
  exit 77
fi
ip netns del "$probe"
if [ ! -c /dev/net/tun ]; then
  echo "skipped: this machine has no /dev/net/tun for the link's taps"
  exit 77
fi
