#!/usr/bin/env bash
# Dictation over an impaired link (a benchmark, not a test; as root): for
# each profile of scripts/netlink.sh and 2, 4 and 8 buffers of 100 ms in
# flight, a recording and a playback at 16 kHz 16-bit mono through the
# driver, the client stand-in keeping time in the link's namespace; the
# recording is of human speech, and a speech recognizer compares what it
# hears of it with what it hears of the source (word error rate). Prints
# one table and draws build/netbench/network.png (gnuplot).
#
#   netbench.sh [--seconds S] [--profiles lan,wan,...] [--buffers 2,4,8] [--png FILE]
#
# Each run records and plays S seconds (default 30); the whole takes about
# 4 x 3 x (2 S + 10) seconds. The link is taken down after each profile,
# also when interrupted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=30
profiles=lan,wan,wifi,bad
buffers=2,4,8
png="$root/build/netbench/network.png"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --profiles) profiles="$2"; shift 2 ;;
    --buffers) buffers="$2"; shift 2 ;;
    --png) png="$2"; shift 2 ;;
    *) echo "netbench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
"$root/scripts/setup.sh" --quiet
"$root/scripts/build.sh" --quiet dictation
work="$root/build/netbench"
rm -rf "$work"
mkdir -p "$work"
results="$work/results.jsonl"
"$root/scripts/machine.sh"
for p in ${profiles//,/ }; do
  echo "== $p: $("$root/scripts/netlink.sh" profiles | grep "^$p:" | cut -d: -f2-) =="
  "$root/scripts/netlink.sh" run "$p" -- python3 "$root/scripts/netbench.py" --root "$root" --work "$work" \
    --profile "$p" --buffers "$buffers" --seconds "$seconds" --out "$results" >/dev/null
done
python3 - "$results" "$work" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
work = sys.argv[2]
head = ("profile", "buffers", "lost/min", "WER", "latency med", "p99", "max", "gaps/min", "query med", "p99", "max")
print("%-7s %7s %10s %6s %11s %8s %8s %8s %9s %8s %8s" % head)
def f(v):
    return "-" if v is None else ("%g" % v)
for r in rows:
    print("%-7s %7d %10s %6s %11s %8s %8s %8s %9s %8s %8s" % (
        r["profile"], r["buffers"], f(r["lost_per_min"]), f(r.get("wer")), f(r["latency_median_ms"]), f(r["latency_p99_ms"]),
        f(r["latency_max_ms"]), f(r["gaps_per_min"]), f(r["query_median_ms"]), f(r["query_p99_ms"]),
        f(r["query_max_ms"])))
print("(samples lost per minute of recording; word error rate of what the recognizer hears of the recording against")
print(" what it hears of the source, 0 when nothing was lost; latency from the capture of a buffer's last sample to its WIM_DATA, ms;")
print(" gaps in the playback per minute; the round trip of a query while recording, ms)")
for p in dict.fromkeys(r["profile"] for r in rows):
    ok = [r["buffers"] for r in rows if r["profile"] == p and r["lost_samples"] == 0 and r["host_exit"] == 0]
    wer = ", ".join("%s with %d" % (f(r.get("wer")), r["buffers"]) for r in rows if r["profile"] == p)
    print("%s: no loss with %s; word error rate %s buffers" % (
        p, ("%d buffers of 100 ms or more" % min(ok)) if ok else "none of the counts tried", wer))
# Data for the picture: one block per profile.
with open(work + "/plot.dat", "w") as out:
    for p in dict.fromkeys(r["profile"] for r in rows):
        out.write("# %s\n" % p)
        for r in rows:
            if r["profile"] == p:
                out.write("%d %s %s %s %s\n" % (r["buffers"], r["lost_per_min"] or 0, r["latency_median_ms"] or 0,
                                              r["latency_p99_ms"] or 0, r["gaps_per_min"] or 0))
        out.write("\n\n")
with open(work + "/profiles.txt", "w") as out:
    out.write(" ".join(dict.fromkeys(r["profile"] for r in rows)) + "\n")
PY
read -r -a names <"$work/profiles.txt"
plot_lines() {  # column, what is added (so that 0 shows on a log scale)
  local col="$1" add="$2" i=0 parts=()
  for n in "${names[@]}"; do
    parts+=("'$work/plot.dat' index $i using 1:(\$$col + $add) with linespoints lw 2 pt 7 title '$n'")
    i=$((i + 1))
  done
  local IFS=,
  echo "${parts[*]}"
}
mkdir -p "$(dirname "$png")"
gnuplot <<GP
set terminal pngcairo size 1200,420 font "DejaVu Sans,10"
set output '$png'
set multiplot layout 1,3 title "Dictation through the driver over an impaired link (16 kHz 16-bit mono, buffers of 100 ms)"
set xlabel "buffers in flight"
set xtics (2, 4, 8)
set xrange [1.5:8.5]
set logscale y
set grid
set key top right
set title "recorded samples lost per minute, + 1"
plot $(plot_lines 2 1)
set title "capture to WIM_DATA, p99 (ms)" noenhanced
plot $(plot_lines 4 0)
set title "playback gaps per minute, + 1"
plot $(plot_lines 5 1)
unset multiplot
GP
echo "picture: $png"
