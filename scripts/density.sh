#!/usr/bin/env bash
# Density (a benchmark, not a test): N dictation sessions at once, each a host
# process loading the driver with its own session id and its own client
# stand-in in real time (16 kHz 16-bit mono, 4 buffers of 100 ms, a query
# every 5 s from a second thread, a 10 s playback in the middle), all under
# one wineserver and with one Wine prefix each, beside the same sessions'
# messages through the bridge stand-in without the driver. Prints one table
# and draws build/density/density.png (gnuplot); never passes or fails.
#
#   density.sh [--sessions 1,10,25,50,100] [--cpu-sets all,0-1] [--ways shared,prefix,raw]
#              [--seconds S] [--client-cpus LIST] [--png FILE]
#   density.sh --report-only      the table and picture of the last run's results again
#
# A CPU set other than "all" holds the hosts, their wineservers and Wine's
# own processes (taskset); the clients and the sampling run on the other
# CPUs (or on --client-cpus), as the clients of a server run on other
# machines. Each run takes
# about S + 15 seconds; raw figures go to build/density/results.jsonl (a CPU
# set run again replaces its rows there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sessions=1,10,25,50,100
cpu_sets=all,0-1
ways=shared,prefix,raw
seconds=60
png="$root/build/density/density.png"
report_only=0
client_cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sessions) sessions="$2"; shift 2 ;;
    --cpu-sets) cpu_sets="$2"; shift 2 ;;
    --ways) ways="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --png) png="$2"; shift 2 ;;
    --report-only) report_only=1; shift ;;
    --client-cpus) client_cpus="$2"; shift 2 ;;
    *) echo "density.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
work="$root/build/density"
results="$work/results.jsonl"
mkdir -p "$work"
if [ "$report_only" = 0 ]; then
  # Release builds: the Windows tree has no sanitizers; the native client and
  # peer are built without them (bench/native).
  cmake --build "$root/build/win" --target ZELMAVROVMWareHorizonSrv vdp_rdpvcbridge XZELLOG zelhost channelbench
  cmake --build "$root/build/native" --target benchpeer zelclient_release
  "$root/tools/wine-run" --prefix-only
  "$root/scripts/machine.sh"
  last=$(($(nproc) - 1))
  for set in ${cpu_sets//,/ }; do
    if [ "$set" = all ]; then
      cpus="" clients=""
    else
      cpus="${set//-/,}"
      clients="${client_cpus:-$(python3 -c "import sys; s={int(c) for c in sys.argv[1].split(',')}; print(','.join(str(c) for c in range($last + 1) if c not in s))" "$cpus")}"
    fi
    # A CPU set run again replaces its earlier figures; the others stay.
    [ -f "$results" ] && python3 -c "
import json, sys
rows = [l for l in open(sys.argv[1]) if l.strip() and json.loads(l)['label'] != sys.argv[2]]
open(sys.argv[1], 'w').writelines(rows)" "$results" "$set"
    echo "== hosts on CPUs ${cpus:-all}${clients:+, clients on $clients} ==" >&2
    python3 "$root/scripts/density.py" --root "$root" --work "$work" --label "$set" --sessions "$sessions" \
      --ways "$ways" --cpus "$cpus" --client-cpus "$clients" --seconds "$seconds" --out "$results" >&2
  done
fi
python3 - "$results" "$work" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
work = sys.argv[2]
def f(v, fmt="%g"):
    return "-" if v is None else (fmt % v)
def ratio(r, raw, k, fmt="%.2fx"):
    a, b = r.get(k), raw.get(k)
    return "-" if not a or not b else fmt % (a / b)
head = ("cpus", "way", "N", "fail", "CPU s/h", "host", "wsrv", "wine", "MB/sess", "lat med", "p99", "max",
        "late", "lost", "query p99")
fmt = "%-5s %-7s %4s %4s %8s %7s %7s %6s %8s %8s %7s %7s %5s %7s %9s"
print(fmt % head)
for r in rows:
    print(fmt % (r["cpus"], r["way"], r["sessions"], r["failed_sessions"], f(r["cpu_s_per_session_hour"]),
                 f(r["host_cpu_s_per_session_hour"]), f(r["server_cpu_s_per_session_hour"]),
                 f(r["wine_services_cpu_s_per_session_hour"]), f(r["memory_mb_per_session"]),
                 f(r["latency_median_ms"]), f(r["latency_p99_ms"]), f(r["latency_max_ms"]), r["late_buffers"],
                 r["lost_samples"], f(r["query_p99_ms"])))
print("(CPU s per session-hour: all = host + wineserver share + Wine's own processes' share; MB/sess: private")
print(" memory of the host plus its share of the wineserver's and Wine's processes'; latency ms from capture to")
print(" WIM_DATA, raw: peer's send to the read; late: buffers over 100 ms; lost: samples the client lost)")
print()
print("driver against raw (same CPUs, same N): CPU per session-hour, latency median and p99")
by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
for r in rows:
    raw = by.get((r["cpus"], "raw", r["sessions"]))
    if r["way"] == "raw" or raw is None:
        continue
    x = lambda k: ratio(r, raw, k)
    print("  %-5s %-7s N=%-4d CPU %s (host %s, wineserver %s)  latency median %s  p99 %s" % (
        r["cpus"], r["way"], r["sessions"], x("cpu_s_per_session_hour"), x("host_cpu_s_per_session_hour"),
        x("server_cpu_s_per_session_hour"), x("latency_median_ms"), x("latency_p99_ms")))
print()
for cpus in dict.fromkeys(r["cpus"] for r in rows):
    for way in ("shared", "prefix"):
        knee = [r for r in rows if r["cpus"] == cpus and r["way"] == way and
                ((r["latency_p99_ms"] or 0) > 50 or r["lost_samples"] > 0 or r["failed_sessions"] > 0)]
        ok = [r["sessions"] for r in rows if r["cpus"] == cpus and r["way"] == way and r not in knee]
        print("knee, CPUs %s, %s: %s; clean up to N=%s" % (cpus, way, ("N=%d" % min(k["sessions"] for k in knee))
              if knee else "not reached", max(ok) if ok else "-"))
# The same as a Markdown table (for docs/benchmarks.md), with the raw run of
# the same CPUs and N beside each way through the driver.
with open(work + "/table.md", "w") as out:
    out.write("| CPUs | N | way | CPU s per session-hour: all (host + wineserver + Wine's processes) | "
              "raw | all / raw | host / raw | MB per session (raw) | latency median / p99 / max ms (raw) | "
              "late | lost samples | query p99 ms (raw) |\n")
    out.write("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    for r in rows:
        raw = by.get((r["cpus"], "raw", r["sessions"]))
        if r["way"] == "raw" or raw is None:
            continue
        q = lambda k: ratio(r, raw, k, "%.2f")
        out.write("| %s | %d | %s%s | %s (%s + %s + %s) | %s | %s | %s | %s (%s) | %s / %s / %s (%s / %s / %s) | %d | %d | %s (%s) |\n" % (
            r["cpus"], r["sessions"], r["way"], (", %d failed" % r["failed_sessions"]) if r["failed_sessions"] else "",
            f(r["cpu_s_per_session_hour"], "%.1f"), f(r["host_cpu_s_per_session_hour"], "%.1f"),
            f(r["server_cpu_s_per_session_hour"], "%.1f"), f(r["wine_services_cpu_s_per_session_hour"], "%.1f"),
            f(raw["cpu_s_per_session_hour"], "%.1f"), q("cpu_s_per_session_hour"), q("host_cpu_s_per_session_hour"),
            f(r["memory_mb_per_session"], "%.1f"), f(raw["memory_mb_per_session"], "%.1f"),
            f(r["latency_median_ms"], "%.2f"), f(r["latency_p99_ms"], "%.2f"), f(r["latency_max_ms"], "%.1f"),
            f(raw["latency_median_ms"], "%.2f"), f(raw["latency_p99_ms"], "%.2f"), f(raw["latency_max_ms"], "%.1f"),
            r["late_buffers"], r["lost_samples"], f(r["query_p99_ms"], "%.1f"), f(raw["query_p99_ms"], "%.1f")))
# Data for the picture: one block per (cpus, way).
keys = list(dict.fromkeys((r["cpus"], r["way"]) for r in rows))
with open(work + "/plot.dat", "w") as out:
    for cpus, way in keys:
        out.write("# %s %s\n" % (cpus, way))
        for r in rows:
            if (r["cpus"], r["way"]) == (cpus, way):
                out.write("%d %s %s %s\n" % (r["sessions"], r["latency_p99_ms"] or 0, r["cpu_s_per_session_hour"] or 0,
                                             r["latency_median_ms"] or 0))
        out.write("\n\n")
with open(work + "/plot.keys", "w") as out:
    for cpus, way in keys:
        out.write("%s:%s\n" % (cpus, way))
PY
plot_lines() {  # column
  local col="$1" i=0 parts=() key
  while read -r key; do
    parts+=("'$work/plot.dat' index $i using 1:$col with linespoints lw 2 pt 7 title 'CPUs ${key%%:*}, ${key#*:}'")
    i=$((i + 1))
  done <"$work/plot.keys"
  local IFS=,
  echo "${parts[*]}"
}
mkdir -p "$(dirname "$png")"
gnuplot <<GP
set terminal pngcairo size 1200,480 font "DejaVu Sans,10"
set output '$png'
set multiplot layout 1,2 title "Dictation sessions at once on one server (16 kHz mono, 4 buffers of 100 ms; raw = no driver)" noenhanced
set xlabel "sessions"
set logscale xy
set grid
set key top left
set title "capture to WIM_DATA, p99 (ms)" noenhanced
plot $(plot_lines 2)
set title "CPU s per session-hour (host + wineserver + Wine processes)" noenhanced
plot $(plot_lines 3)
unset multiplot
GP
echo "picture: $png; the table as Markdown: $work/table.md"
