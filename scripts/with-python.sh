# Sourced by the wrappers before they hand over to zel: a fresh machine may
# not have python3 yet, and zel (which installs everything else) needs it.
if ! command -v python3 >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends python3
fi
