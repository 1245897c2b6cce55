"""zel density: how many dictation sessions one server holds (a benchmark)."""
import argparse
import json
import os
import sys

from . import cmd_build, common, density, plot

HELP = "N dictation sessions at once on one server: a table and a picture (about 40 minutes by default)"
DESCRIPTION = """\
A benchmark, not a test: N dictation sessions at once, each a host process
loading the driver with its own session id and its own client stand-in in
real time (16 kHz 16-bit mono, 4 buffers of 100 ms, a query every 5 s from a
second thread, a 10 s playback in the middle), all under one wineserver
(shared) and with one Wine prefix each (prefix), beside the same sessions'
messages through the bridge stand-in without the driver (raw). Prints one
table and draws build/density/density.png (gnuplot), the table as Markdown
in build/density/table.md; never passes or fails.

A CPU set other than "all" holds the hosts, their wineservers and Wine's own
processes (taskset); the clients and the sampling run on the other CPUs (or
on --client-cpus), as the clients of a server run on other machines. Each
run takes about S + 15 seconds (the defaults: about 40 minutes); raw figures
go to build/density/results.jsonl (a CPU set run again replaces its rows
there). Needs the trees built once (`zel build`); no root, no display."""


def configure(parser):
    parser.add_argument("--sessions", default="1,10,25,50,100", help="counts of sessions (default 1,10,25,50,100)")
    parser.add_argument("--cpu-sets", default="all,0-1", help="CPU sets of the hosts (default all,0-1)")
    parser.add_argument("--ways", default="shared,prefix,raw", help="ways (default shared,prefix,raw)")
    parser.add_argument("--seconds", type=int, default=60, help="length of each run (default 60; more than 35, for the playback at 25 s)")
    parser.add_argument("--client-cpus", default="", help="CPUs of the clients (default: those the hosts leave)")
    parser.add_argument("--png", default=os.path.join(common.BUILD, "density", "density.png"),
                        help="the picture (default build/density/density.png)")
    parser.add_argument("--report-only", action="store_true", help="the table and picture of the last run again")
    parser.add_argument("--play-at", type=int, default=25, help=argparse.SUPPRESS)
    parser.add_argument("--play-seconds", type=int, default=10, help=argparse.SUPPRESS)
    parser.add_argument("--measure-from", type=float, default=8.0, help=argparse.SUPPRESS)


def measure(args, work, results):
    # Release builds: the Windows tree has no sanitizers; the native client
    # and peer are built without them (bench/native).
    cmd_build.build_targets("win", ("ZELMAVROVMWareHorizonSrv", "vdp_rdpvcbridge", "XZELLOG", "zelhost",
                                    "channelbench"))
    cmd_build.build_targets("native", ("benchpeer", "zelclient_release"))
    common.check([common.WINE_RUN, "--prefix-only"])
    print(common.machine_line(), flush=True)
    every = os.sched_getaffinity(0)
    for cpu_set in args.cpu_sets.split(","):
        if cpu_set == "all":
            cpus = clients = ""
        else:
            cpus = cpu_set.replace("-", ",")
            clients = args.client_cpus or ",".join(str(c) for c in sorted(every - common.cpu_list(cpu_set)))
        # A CPU set run again replaces its earlier figures; the others stay.
        if os.path.exists(results):
            rows = [r for r in common.read_jsonl(results) if r["label"] != cpu_set]
            with open(results, "w") as f:
                f.writelines(json.dumps(r) + "\n" for r in rows)
        print("== hosts on CPUs %s%s ==" % (cpus or "all", (", clients on " + clients) if clients else ""),
              file=sys.stderr, flush=True)
        a = argparse.Namespace(work=work, label=cpu_set, sessions=args.sessions, ways=args.ways, cpus=cpus,
                               client_cpus=clients, seconds=args.seconds, play_at=args.play_at,
                               play_seconds=args.play_seconds, measure_from=args.measure_from)
        density.measure(a, results)


def f(v, fmt="%g"):
    return "-" if v is None else (fmt % v)


def ratio(r, raw, k, fmt="%.2fx"):
    a, b = r.get(k), raw.get(k)
    return "-" if not a or not b else fmt % (a / b)


def table(rows):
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

        def x(k):
            return ratio(r, raw, k)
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


def markdown(rows, path):
    """The same as a Markdown table (for docs/benchmarks.md), with the raw run
    of the same CPUs and N beside each way through the driver."""
    by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
    with open(path, "w") as out:
        out.write("| CPUs | N | way | CPU s per session-hour: all (host + wineserver + Wine's processes) | "
                  "raw | all / raw | host / raw | MB per session (raw) | latency median / p99 / max ms (raw) | "
                  "late | lost samples | query p99 ms (raw) |\n")
        out.write("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
        for r in rows:
            raw = by.get((r["cpus"], "raw", r["sessions"]))
            if r["way"] == "raw" or raw is None:
                continue

            def q(k):
                return ratio(r, raw, k, "%.2f")
            out.write("| %s | %d | %s%s | %s (%s + %s + %s) | %s | %s | %s | %s (%s) | %s / %s / %s (%s / %s / %s) "
                      "| %d | %d | %s (%s) |\n" % (
                          r["cpus"], r["sessions"], r["way"],
                          (", %d failed" % r["failed_sessions"]) if r["failed_sessions"] else "",
                          f(r["cpu_s_per_session_hour"], "%.1f"), f(r["host_cpu_s_per_session_hour"], "%.1f"),
                          f(r["server_cpu_s_per_session_hour"], "%.1f"),
                          f(r["wine_services_cpu_s_per_session_hour"], "%.1f"),
                          f(raw["cpu_s_per_session_hour"], "%.1f"), q("cpu_s_per_session_hour"),
                          q("host_cpu_s_per_session_hour"),
                          f(r["memory_mb_per_session"], "%.1f"), f(raw["memory_mb_per_session"], "%.1f"),
                          f(r["latency_median_ms"], "%.2f"), f(r["latency_p99_ms"], "%.2f"),
                          f(r["latency_max_ms"], "%.1f"),
                          f(raw["latency_median_ms"], "%.2f"), f(raw["latency_p99_ms"], "%.2f"),
                          f(raw["latency_max_ms"], "%.1f"),
                          r["late_buffers"], r["lost_samples"], f(r["query_p99_ms"], "%.1f"),
                          f(raw["query_p99_ms"], "%.1f")))


def picture(rows, work, png):
    keys = list(dict.fromkeys((r["cpus"], r["way"]) for r in rows))
    data = os.path.join(work, "plot.dat")
    plot.write_blocks(data, [("%s %s" % k, [(r["sessions"], r["latency_p99_ms"] or 0, r["cpu_s_per_session_hour"] or 0,
                                             r["latency_median_ms"] or 0)
                                            for r in rows if (r["cpus"], r["way"]) == k]) for k in keys])
    os.makedirs(os.path.dirname(png), exist_ok=True)
    return plot.multiplot(png, (1200, 480),
                          "Dictation sessions at once on one server (16 kHz mono, 4 buffers of 100 ms; raw = no "
                          "driver)",
                          ['set xlabel "sessions"', "set logscale xy", "set grid", "set key top left"],
                          [("capture to WIM_DATA, p99 (ms)", "1:2"),
                           ("CPU s per session-hour (host + wineserver + Wine processes)", "1:3")],
                          data, ["CPUs %s, %s" % k for k in keys])


def run(args):
    if not args.report_only and args.seconds <= args.play_at + args.play_seconds:
        args.zel_parser.error("--seconds must be more than %d: each session plays back for %d s from %d s on" % (
            args.play_at + args.play_seconds, args.play_seconds, args.play_at))
    work = os.path.join(common.BUILD, "density")
    results = os.path.join(work, "results.jsonl")
    os.makedirs(work, exist_ok=True)
    if not args.report_only:
        measure(args, work, results)
    rows = common.read_jsonl(results)
    table(rows)
    markdown(rows, os.path.join(work, "table.md"))
    png = os.path.abspath(args.png)
    table_md = os.path.join(work, "table.md")
    if picture(rows, work, png):
        print("picture: %s; the table as Markdown: %s" % (png, table_md))
    else:
        print("the table as Markdown: %s" % table_md)
    return 0
