"""zel density: how many dictation sessions one server holds (a benchmark)."""
import argparse
import json
import os
import subprocess
import sys

from . import cmd_build, common, density, plot, profile

HELP = ("N dictation sessions at once on one server, past the knee: a table and a picture "
        "(about 40 minutes by default)")
DESCRIPTION = """\
A benchmark, not a test: N dictation sessions at once, each a host process
loading the driver with its own session id and its own client stand-in in
real time (16 kHz 16-bit mono, 4 buffers of 100 ms, a query every 5 s from a
second thread, a 10 s playback in the middle), all under one wineserver
(shared) or with one Wine prefix each (prefix, about 70 MB a session: name
it with --ways), beside the same sessions' messages through the bridge
stand-in without the driver (raw), and those with the host's own work on
each recorded buffer too (rawhost: its header book, WAV file and timing
lines): the driver against rawhost is what the driver alone adds, against
raw what the whole host does. Prints one table, marks the knee (the
first N whose capture-to-WIM_DATA p99 is over %d ms, or that lost a sample
or a session), writes it as Markdown to build/density/table.md and draws
build/density/density.png (gnuplot): the p99, the CPU per session-hour and
the driver's CPU over the raw CPU against N, with the runs of --before
beside (by default the last round's, db67a93 in docs/density/); never
passes or fails.

A CPU set other than "all" holds the hosts, their wineservers and Wine's own
processes (taskset); the clients and the sampling run on the other CPUs (or
on --client-cpus), as the clients of a server run on other machines. Each
run takes about S + 15 seconds, more at a few hundred sessions (the
defaults: about 40 minutes; --short: 1 and 10 sessions for 40 s, about 3
minutes); raw figures go to build/density/results.jsonl or --results (a
CPU set run again replaces its rows there), each row with the commit it
measured. The hosts and the raw sessions run the stripped binaries of
build/win/ship, as a deployment has them (it builds them). Needs the trees
built once (`zel build`); no root, no display.""" % density.KNEE_P99_MS

SESSIONS = "50,200,300,400,500"
# The last round's runs, drawn beside a run that names no --before.
LAST_ROUND = ("db67a93", os.path.join(common.ROOT, "docs", "density", "after-log-db67a93.jsonl"))
SHORT_SESSIONS, SHORT_SECONDS = "1,10", 40
SECONDS = 60
WAYS = ("shared", "raw", "prefix", "rawhost")  # each its colour in the picture


def configure(parser):
    parser.add_argument("--sessions", help="counts of sessions (default %s; --short: %s)" % (SESSIONS, SHORT_SESSIONS))
    parser.add_argument("--cpu-sets", default="all,0-1", help="CPU sets of the hosts (default all,0-1)")
    parser.add_argument("--ways", default="shared,raw,rawhost",
                        help="ways: shared, prefix, raw, rawhost (default shared,raw,rawhost)")
    parser.add_argument("--seconds", type=int,
                        help="length of each run (default %d; --short: %d; more than 35: each session plays back "
                             "from 25 s to 35 s)" % (SECONDS, SHORT_SECONDS))
    parser.add_argument("--short", action="store_true",
                        help="a short run: sessions %s for %d s unless given" % (SHORT_SESSIONS, SHORT_SECONDS))
    parser.add_argument("--client-cpus", default="", help="CPUs of the clients (default: those the hosts leave)")
    parser.add_argument("--results", default=os.path.join(common.BUILD, "density", "results.jsonl"),
                        help="the rows of the runs (default build/density/results.jsonl)")
    parser.add_argument("--name", default="", help="the name of this run in the picture (default: its commit)")
    parser.add_argument("--before", action="append", default=[], metavar="[NAME=]PATH",
                        help="the results of an earlier run to draw beside (again for more; NAME default: its "
                             "commit, or \"before\")")
    parser.add_argument("--png", default=os.path.join(common.BUILD, "density", "density.png"),
                        help="the picture (default build/density/density.png)")
    parser.add_argument("--report-only", action="store_true", help="the table and picture of the results again")
    parser.add_argument("--perf", type=int, default=0, metavar="SECONDS",
                        help="a profile of each run (perf record of the hosts' CPUs for SECONDS, from --perf-from s "
                             "on) split by process, module and system call; its runs' CPU figures include perf's own")
    parser.add_argument("--perf-from", type=float, default=10.0, help="when the profile starts (default 10 s)")
    parser.add_argument("--play-at", type=int, default=25, help=argparse.SUPPRESS)
    parser.add_argument("--play-seconds", type=int, default=10, help=argparse.SUPPRESS)
    parser.add_argument("--measure-from", type=float, default=8.0, help=argparse.SUPPRESS)


def measure(args, work, results):
    # Release builds: the Windows tree has no sanitizers; the native client
    # and peer are built without them (bench/native).
    # What a deployment ships: the stripped binaries of build/win/ship.
    cmd_build.build_targets("win", ("shipped", "shipped_bench"))
    cmd_build.build_targets("native", ("benchpeer", "zelclient_release"))
    common.check([common.WINE_RUN, "--prefix-only"])
    print(common.machine_line(), flush=True)
    commit = subprocess.run(["git", "describe", "--always", "--dirty", "--abbrev=7"], cwd=common.ROOT,
                            capture_output=True, text=True).stdout.strip() or None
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
                               play_seconds=args.play_seconds, measure_from=args.measure_from, commit=commit,
                               perf_seconds=args.perf, perf_from=args.perf_from)
        density.measure(a, results)


def f(v, fmt="%g"):
    return "-" if v is None else (fmt % v)


def ratio(r, raw, k, fmt="%.2fx"):
    a, b = r.get(k), raw.get(k)
    return "-" if not a or not b else fmt % (a / b)


def knee_text(n):
    return "not reached" if n is None else "N=%d" % n


def table(rows):
    head = ("cpus", "way", "N", "fail", "CPU s/h", "host", "wsrv", "wine", "MB/sess", "lat med", "p99", "max",
            "late", "lost", "query p99", "steady", "1st rnd", "later", "")
    fmt = "%-5s %-7s %4s %4s %8s %7s %7s %6s %8s %8s %7s %7s %5s %7s %9s %7s %7s %7s %s"
    knee = density.knees(rows)
    print(fmt % head)
    for r in rows:
        mark = "<- knee" if knee[(r["cpus"], r["way"])] == r["sessions"] else ""
        print(fmt % (r["cpus"], r["way"], r["sessions"], r["failed_sessions"], f(r["cpu_s_per_session_hour"]),
                     f(r["host_cpu_s_per_session_hour"]), f(r["server_cpu_s_per_session_hour"]),
                     f(r["wine_services_cpu_s_per_session_hour"]), f(r["memory_mb_per_session"]),
                     f(r["latency_median_ms"]), f(r["latency_p99_ms"]), f(r["latency_max_ms"]), r["late_buffers"],
                     r["lost_samples"], f(r["query_p99_ms"]), f(r.get("steady_query_p99_ms")),
                     f(r.get("starting_round_query_p99_ms")), f(r.get("later_rounds_query_p99_ms")), mark))
    print("(CPU s per session-hour: all = host + wineserver share + Wine's own processes' share; MB/sess: private")
    print(" memory of the host plus its share of the wineserver's and Wine's processes'; latency ms from capture to")
    print(" WIM_DATA, raw: peer's send to the read; late: buffers over %g ms; lost: samples the client lost;" %
          density.LATE_MS)
    print(" steady: the query p99 over the window in which every session records; 1st rnd: over the first round")
    print(" after each start of a recording (all sessions start and reopen at once), later: over the other rounds;")
    print(" knee: the first N with a p99 over %g ms, a sample lost or a session failed)" % density.KNEE_P99_MS)
    print()
    print("driver against raw (the whole host) and rawhost (the driver alone), same CPUs, same N: CPU per")
    print("session-hour, latency median and p99, query p99 over the run and over the window all sessions record")
    by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
    for r in rows:
        if r["way"] in density.RAW_WAYS:
            continue
        for ref in density.RAW_WAYS:
            raw = by.get((r["cpus"], ref, r["sessions"]))
            if raw is None:
                continue

            def x(k):
                return ratio(r, raw, k)
            print("  %-5s %-7s N=%-4d /%-7s CPU %s (host %s, wineserver %s)  latency median %s  p99 %s  query p99 %s"
                  "  steady %s  1st round %s  later %s" % (
                      r["cpus"], r["way"], r["sessions"], ref, x("cpu_s_per_session_hour"),
                      x("host_cpu_s_per_session_hour"), x("server_cpu_s_per_session_hour"), x("latency_median_ms"),
                      x("latency_p99_ms"), x("query_p99_ms"), x("steady_query_p99_ms"),
                      x("starting_round_query_p99_ms"), x("later_rounds_query_p99_ms")))
    print()
    ok = {}
    for r in rows:
        if knee[(r["cpus"], r["way"])] is None or r["sessions"] < knee[(r["cpus"], r["way"])]:
            ok[(r["cpus"], r["way"])] = max(ok.get((r["cpus"], r["way"]), 0), r["sessions"])
    for (cpus, way), n in knee.items():
        print("knee, CPUs %s, %s: %s; clean up to N=%s" % (cpus, way, knee_text(n), ok.get((cpus, way), "-")))


def profiles(rows, top=15):
    """The profile of each way through the driver beside raw's of the same CPUs
    and N, in CPU s per session-hour: by share, by process|part and by the
    kernel's kind of function, the largest differences first, each with its
    share of what the driver's session costs over raw's."""
    by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
    for r in rows:
        raw = by.get((r["cpus"], "raw", r["sessions"]))
        if r["way"] in density.RAW_WAYS or raw is None or "profile" not in r or "profile" not in raw:
            continue
        d, w = r["profile"]["by"], raw["profile"]["by"]
        extra = sum(d.values()) - sum(w.values())
        print("profile, CPUs %s, N=%d, %s against raw (CPU s per session-hour over %g s from %g s): %.1f against "
              "%.1f, %+.1f" % (r["cpus"], r["sessions"], r["way"], r["profile"]["window_s"], r["profile"]["from_s"],
                               sum(d.values()), sum(w.values()), extra))
        for title, a, b, n in (("share", profile.groups(d), profile.groups(w), 99), ("process|part", d, w, top),
                               ("process|kernel function", r["profile"]["kernel_by_leaf"],
                                raw["profile"]["kernel_by_leaf"], 10)):
            print("  %-52s %8s %8s %8s %7s" % (title, r["way"], "raw", "more", "share"))
            for k in sorted(set(a) | set(b), key=lambda k: -abs(a.get(k, 0) - b.get(k, 0)))[:n]:
                more = a.get(k, 0) - b.get(k, 0)
                print("  %-52s %8.2f %8.2f %+8.2f %6.0f%%" % (k, a.get(k, 0), b.get(k, 0), more,
                                                            100 * more / extra if extra else 0))
        print()


def markdown(rows, path):
    """The same as a Markdown table (for docs/benchmarks.md), with the raw run
    of the same CPUs and N beside each way through the driver, and the knee."""
    by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
    knee = density.knees(rows)
    with open(path, "w") as out:
        out.write("| CPUs | N | way | CPU s per session-hour: all (host + wineserver + Wine's processes) | "
                  "raw | all / raw | host / raw | rawhost | all / rawhost | MB per session (raw, rawhost) | "
                  "latency median / p99 / max ms (raw) | "
                  "late (raw) | lost samples | query p99 ms (raw) | query p99 / raw | "
                  "steady query p99 ms (raw, rawhost) | knee |\n")
        out.write("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
        for r in rows:
            raw = by.get((r["cpus"], "raw", r["sessions"]))
            if r["way"] in density.RAW_WAYS or raw is None:
                continue
            host = by.get((r["cpus"], "rawhost", r["sessions"]), {})

            def q(k):
                return ratio(r, raw, k, "%.2f")
            marks = [w for w, k in (("driver", r), ("raw", raw)) if knee[(k["cpus"], k["way"])] == r["sessions"]]
            out.write("| %s | %d | %s%s | %s (%s + %s + %s) | %s | %s | %s | %s | %s | %s (%s, %s) "
                      "| %s / %s / %s (%s / %s / %s) "
                      "| %d (%d) | %d | %s (%s) | %s | %s (%s, %s) | %s |\n" % (
                          r["cpus"], r["sessions"], r["way"],
                          (", %d failed" % r["failed_sessions"]) if r["failed_sessions"] else "",
                          f(r["cpu_s_per_session_hour"], "%.1f"), f(r["host_cpu_s_per_session_hour"], "%.1f"),
                          f(r["server_cpu_s_per_session_hour"], "%.1f"),
                          f(r["wine_services_cpu_s_per_session_hour"], "%.1f"),
                          f(raw["cpu_s_per_session_hour"], "%.1f"), q("cpu_s_per_session_hour"),
                          q("host_cpu_s_per_session_hour"), f(host.get("cpu_s_per_session_hour"), "%.1f"),
                          ratio(r, host, "cpu_s_per_session_hour", "%.2f"),
                          f(r["memory_mb_per_session"], "%.1f"), f(raw["memory_mb_per_session"], "%.1f"),
                          f(host.get("memory_mb_per_session"), "%.1f"),
                          f(r["latency_median_ms"], "%.2f"), f(r["latency_p99_ms"], "%.2f"),
                          f(r["latency_max_ms"], "%.1f"),
                          f(raw["latency_median_ms"], "%.2f"), f(raw["latency_p99_ms"], "%.2f"),
                          f(raw["latency_max_ms"], "%.1f"),
                          r["late_buffers"], raw["late_buffers"], r["lost_samples"], f(r["query_p99_ms"], "%.1f"),
                          f(raw["query_p99_ms"], "%.1f"), q("query_p99_ms"), f(r.get("steady_query_p99_ms"), "%.1f"),
                          f(raw.get("steady_query_p99_ms"), "%.1f"), f(host.get("steady_query_p99_ms"), "%.1f"),
                          ("**knee (%s)**" % ", ".join(marks)) if marks else ""))


def run_name(rows, given):
    commits = [c for c in dict.fromkeys(r.get("commit") for r in rows) if c]
    return given or (", ".join(commits) if commits else "before")


def picture(runs, work, png):
    """runs: (name, rows) each, the first the run of the table; every way of
    every CPU set is a line, the earlier runs' dashed."""
    blocks, titles, styles = [], [], []
    for i, (name, rows) in enumerate(runs):
        by = {(r["cpus"], r["way"], r["sessions"]): r for r in rows}
        for cpus, way in dict.fromkeys((r["cpus"], r["way"]) for r in rows):
            series = sorted((r for r in rows if (r["cpus"], r["way"]) == (cpus, way)), key=lambda r: r["sessions"])
            points = []
            for r in series:
                raw = by.get((cpus, "raw", r["sessions"]))
                over_raw = (r["cpu_s_per_session_hour"] / raw["cpu_s_per_session_hour"]
                            if way not in density.RAW_WAYS and raw and r["cpu_s_per_session_hour"] and raw["cpu_s_per_session_hour"]
                            else None)
                points.append((r["sessions"], r["latency_p99_ms"], r["cpu_s_per_session_hour"],
                               None if over_raw is None else round(over_raw, 3)))
            blocks.append(("%s: CPUs %s, %s" % (name, cpus, way), points))
            titles.append("%s: CPUs %s, %s" % (name, cpus, way))
            styles.append("lc %d dt %d pt %d" % (WAYS.index(way) + 1 if way in WAYS else 4, 1 + 2 * i, 7 - i))
    data = os.path.join(work, "plot.dat")
    plot.write_blocks(data, blocks)
    os.makedirs(os.path.dirname(png), exist_ok=True)
    return plot.multiplot(png, (1500, 520),
                          "Dictation sessions at once on one server (16 kHz mono, 4 buffers of 100 ms; raw = no "
                          "driver)",
                          ['set xlabel "sessions"', "set logscale xy", "set grid", "set key below"],
                          [("capture to WIM_DATA, p99 (ms); the knee's limit", "1:2", (),
                            [("%g" % density.KNEE_P99_MS, "%g ms" % density.KNEE_P99_MS)]),
                           ("CPU s per session-hour (host + wineserver + Wine processes)", "1:3"),
                           ("driver's CPU over raw's (same run and N); the goal", "1:4",
                            ("unset logscale y", "set yrange [0:*]"), [("1.2", "1.2")])],
                          data, titles, styles)


def run(args):
    if args.short:
        args.sessions = args.sessions or SHORT_SESSIONS
        args.seconds = args.seconds or SHORT_SECONDS
    args.sessions = args.sessions or SESSIONS
    args.seconds = SECONDS if args.seconds is None else args.seconds
    shortest = args.play_at + args.play_seconds
    if not args.report_only and args.seconds <= shortest:
        args.zel_parser.error(
            "--seconds %d is too short: each session records until %d s, plays back for %d s and records again, "
            "so a run needs more than %d s (default %d, --short %d)" % (
                args.seconds, args.play_at, args.play_seconds, shortest, SECONDS, SHORT_SECONDS))
    work = os.path.join(common.BUILD, "density")
    results = os.path.abspath(args.results)
    os.makedirs(work, exist_ok=True)
    os.makedirs(os.path.dirname(results), exist_ok=True)
    if not args.report_only:
        measure(args, work, results)
    rows = common.read_jsonl(results)
    table(rows)
    print()
    profiles(rows)
    table_md = os.path.join(work, "table.md")
    markdown(rows, table_md)
    runs = [(run_name(rows, args.name), rows)]
    befores = args.before or (["%s=%s" % LAST_ROUND] if not args.short and os.path.exists(LAST_ROUND[1]) else [])
    for before in befores:
        name, _, path = before.rpartition("=")
        before_rows = common.read_jsonl(path)
        runs.append((run_name(before_rows, name), before_rows))
    png = os.path.abspath(args.png)
    if picture(runs, work, png):
        print("picture: %s; the table as Markdown: %s" % (png, table_md))
    else:
        print("the table as Markdown: %s" % table_md)
    return 0
