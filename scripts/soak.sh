#!/usr/bin/env bash
# A soak (not a test; as root): one dictation application process for a long
# time on an impaired link of scripts/netlink.sh, through the driver, with
# the client stand-in keeping time in the link's namespace. The application
# records 20 s, plays it back, queries levels (while recording) and speed
# and tone (while playing) from a second thread, resets in the middle of
# every third recording, and reopens its device whenever the driver reports
# the channel lost; every --cut-every-min minutes the channel is cut for
# --cut-seconds (the client's link down, the client killed, then a new one).
#
#   soak.sh [--profile wifi] [--minutes 60] [--cut-every-min 10] [--cut-seconds 5]
#           [--record-seconds 20] [--buffers 4] [--work DIR]
#
# Prints the report (handles and memory at the start and the end, headers,
# samples lost outside and across each cut, cut to reopen) and writes it to
# build/soak/report.md, with the raw events beside it. Never passes or fails
# on a clock; exits 1 when a header came back twice or never, sound was lost
# outside the cuts, a cut was not followed by a reopen or the handles grew.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
profile=wifi
minutes=60
cut_every_min=10
cut_seconds=5
record_seconds=20
buffers=4
work="$root/build/soak"
while [ $# -gt 0 ]; do
  case "$1" in
    --profile) profile="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --cut-every-min) cut_every_min="$2"; shift 2 ;;
    --cut-seconds) cut_seconds="$2"; shift 2 ;;
    --record-seconds) record_seconds="$2"; shift 2 ;;
    --buffers) buffers="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
"$root/scripts/setup.sh" --quiet
"$root/scripts/build.sh" --quiet dictation
rm -rf "$work"
mkdir -p "$work"
seconds=$(python3 -c "print(int(round(float('$minutes') * 60)))")
cut_every=$(python3 -c "print(int(round(float('$cut_every_min') * 60)))")
"$root/scripts/machine.sh"
echo "soak: $profile ($("$root/scripts/netlink.sh" profiles | grep "^$profile:" | cut -d: -f2-)), $minutes min, a cut of $cut_seconds s every $cut_every_min min; $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
"$root/scripts/netlink.sh" run "$profile" -- python3 "$root/scripts/soak.py" --root "$root" --work "$work" \
  --profile "$profile" --seconds "$seconds" --cut-every "$cut_every" --cut-seconds "$cut_seconds" \
  --record-seconds "$record_seconds" --buffers "$buffers" || status=$?
echo "report: $work/report.md; events: $work/host.jsonl; transcripts: $work/client-*.transcript.jsonl"
exit $status
