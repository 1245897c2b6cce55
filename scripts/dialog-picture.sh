#!/usr/bin/env bash
# Draws the driver's configuration dialog as a user sees it and saves a
# picture of it (default docs/config-dialog.png).
#
#   dialog-picture.sh [OUT.png]
#
# Starts a virtual X display (Xvfb), makes a Wine prefix of its own
# (build/wineprefix-dialog) with Wine's X11 graphics driver, not the null
# driver of the build's prefix, and shows the dialog with `zelhost config`
# inside a Wine desktop window, which draws the dialog's frame and caption.
# The stored settings it opens with are a user's choice: PCM at 16 kHz and
# a buffer size of 2. ImageMagick's `import` takes the picture once the
# dialog has been drawn. Everything it started is ended on exit.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs/config-dialog.png}"
"$root/scripts/setup.sh" --quiet
"$root/scripts/build.sh" --quiet dictation

WINE="${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
WINESERVER="${WINESERVER:-$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)}"
export WINEPREFIX="$root/build/wineprefix-dialog"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$root/build/dialog-picture"
rm -rf "$work"
mkdir -p "$work" "$(dirname "$out")"
desktop=480x320

xvfb_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor given.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "dialog-picture.sh: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

if [ ! -f "$WINEPREFIX/.zel-dialog-ready" ]; then
  rm -rf "$WINEPREFIX"
  "$WINE" wineboot -i >"$work/wineboot.log" 2>&1 || true
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
  "$WINESERVER" -w
  touch "$WINEPREFIX/.zel-dialog-ready"
fi
record_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Applets\Volume Control\Quendal Extensions Record\Rec'
# Format: WAVEFORMATEX of PCM, 1 channel, 16000 Hz, 32000 bytes/s, block 2, 16 bits.
"$WINE" reg add "$record_key" /v Format /t REG_BINARY /d 01000100803e0000007d0000020010000000 /f >/dev/null 2>&1
"$WINE" reg add "$record_key" /v Buffersize /t REG_DWORD /d 2 /f >/dev/null 2>&1

(cd "$root/build/win/bin" && exec "$WINE" explorer "/desktop=zeldialog,$desktop" zelhost.exe config) \
  >"$work/config.txt" 2>&1 &
host_pid=$!

# The picture is taken once two captures a second apart have the same
# pixels and show more than the empty desktop.
previous=""
for _ in $(seq 1 60); do
  sleep 1
  import -window root -crop "$desktop+0+0" +repage "$work/capture.png" 2>/dev/null || continue
  colours="$(identify -format '%k' "$work/capture.png" 2>/dev/null || echo 0)"
  sum="$(identify -format '%#' "$work/capture.png" 2>/dev/null || true)"
  if [ "$colours" -gt 20 ] && [ "$sum" = "$previous" ]; then
    cp "$work/capture.png" "$out"
    echo "picture: $out"
    exit 0
  fi
  previous="$sum"
done
echo "dialog-picture.sh: the dialog did not show within 60 s (see $work/config.txt)" >&2
exit 1
