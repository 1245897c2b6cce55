"""zel net: dictation over an impaired link (a benchmark), and the link itself."""
import argparse
import os
import subprocess

from . import cmd_build, cmd_setup, common, link, netbench, plot

HELP = "dictation over an impaired link: a table and a picture (as root); `net link ...`: the link itself"
DESCRIPTION = """\
A benchmark, not a test. For each profile of the impaired link
(scripts/netlink.sh: lan, wan, wifi, bad) and 2, 4 and 8 buffers of 100 ms in
flight, a recording and a playback at 16 kHz 16-bit mono through the driver,
the client stand-in keeping time in the link's network namespace; the
recording is of human speech, and a speech recognizer compares what it hears
of it with what it hears of the source (word error rate). Prints one table
and draws build/netbench/network.png (gnuplot); raw figures in
build/netbench/results.jsonl.

Each run records and plays S seconds (default 30); the whole takes about
profiles x buffer counts x (2 S + 10) seconds (about 20 minutes by default).
The link is taken down after each profile, also when interrupted.

  zel net link up PROFILE [KEY=VALUE ...]   the link up; prints the client's address
  zel net link down                         the link down, nothing left
  zel net link run PROFILE [KEY=VALUE ...] -- COMMAND ...
  zel net link profiles                     (scripts/netlink.sh, which says more)

Needs root, network namespaces and /dev/net/tun; ZEL_NET_NAME and
ZEL_NET_SUBNET give the link a name and subnet of its own (several at once)."""


def configure(parser):
    parser.add_argument("link", nargs="?", choices=("link",), help="the link itself: netlink.sh's commands follow")
    parser.add_argument("link_args", nargs=argparse.REMAINDER, help=argparse.SUPPRESS)
    parser.add_argument("--seconds", type=int, default=30, help="seconds each run records and plays (default 30)")
    parser.add_argument("--profiles", default="lan,wan,wifi,bad", help="profiles (default lan,wan,wifi,bad)")
    parser.add_argument("--buffers", default="2,4,8", help="buffers of 100 ms in flight (default 2,4,8)")
    parser.add_argument("--query-ms", type=int, default=250,
                        help="the recording's second thread asks its queries this often (default 250; 0: no thread)")
    parser.add_argument("--png", default=os.path.join(common.BUILD, "netbench", "network.png"),
                        help="the picture (default build/netbench/network.png)")
    # The measurement of one profile, run inside its link.
    parser.add_argument("--in-link", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--profile", help=argparse.SUPPRESS)
    parser.add_argument("--work", default=os.path.join(common.BUILD, "netbench"),
                        help="work folder, emptied first (default build/netbench)")


def f(v):
    return "-" if v is None else ("%g" % v)


def table(rows):
    head = ("profile", "buffers", "lost/min", "WER", "latency med", "p99", "max", "gaps/min", "query med", "p99",
            "max")
    print("%-7s %7s %10s %6s %11s %8s %8s %8s %9s %8s %8s" % head)
    for r in rows:
        print("%-7s %7d %10s %6s %11s %8s %8s %8s %9s %8s %8s" % (
            r["profile"], r["buffers"], f(r["lost_per_min"]), f(r.get("wer")), f(r["latency_median_ms"]),
            f(r["latency_p99_ms"]), f(r["latency_max_ms"]), f(r["gaps_per_min"]), f(r["query_median_ms"]),
            f(r["query_p99_ms"]), f(r["query_max_ms"])))
    print("(samples lost per minute of recording; word error rate of what the recognizer hears of the recording against")
    print(" what it hears of the source, 0 when nothing was lost; latency from the capture of a buffer's last sample "
          "to its WIM_DATA, ms;")
    print(" gaps in the playback per minute; the round trip of a query while recording, ms)")
    for p in dict.fromkeys(r["profile"] for r in rows):
        ok = [r["buffers"] for r in rows if r["profile"] == p and r["lost_samples"] == 0 and r["host_exit"] == 0]
        wer = ", ".join("%s with %d" % (f(r.get("wer")), r["buffers"]) for r in rows if r["profile"] == p)
        print("%s: no loss with %s; word error rate %s buffers" % (
            p, ("%d buffers of 100 ms or more" % min(ok)) if ok else "none of the counts tried", wer))


def picture(rows, work, png):
    profiles = list(dict.fromkeys(r["profile"] for r in rows))
    data = os.path.join(work, "plot.dat")
    plot.write_blocks(data, [(p, [(r["buffers"], r["lost_per_min"] or 0, r["latency_median_ms"] or 0,
                                   r["latency_p99_ms"] or 0, r["gaps_per_min"] or 0)
                                  for r in rows if r["profile"] == p]) for p in profiles])
    os.makedirs(os.path.dirname(png), exist_ok=True)
    # Samples lost and gaps + 1, so that 0 shows on a log scale.
    drawn = plot.multiplot(png, (1200, 420),
                           "Dictation through the driver over an impaired link (16 kHz 16-bit mono, buffers of 100 ms)",
                           ['set xlabel "buffers in flight"', "set xtics (2, 4, 8)", "set xrange [1.5:8.5]",
                            "set logscale y", "set grid", "set key top right"],
                           [("recorded samples lost per minute, + 1", "1:($2 + 1)"),
                            ("capture to WIM_DATA, p99 (ms)", "1:4"),
                            ("playback gaps per minute, + 1", "1:($5 + 1)")],
                           data, profiles)
    if drawn:
        print("picture: %s" % png)


def run(args):
    if args.link:
        return subprocess.run([link.NETLINK] + args.link_args).returncode
    buffers = [int(b) for b in args.buffers.split(",")]
    if args.in_link:
        netbench.measure(args.work, args.profile, buffers, args.seconds, os.path.join(args.work, "results.jsonl"),
                         args.query_ms)
        return 0
    cmd_setup.setup(quiet=True)
    cmd_build.build("dictation", quiet=True)
    work = os.path.abspath(args.work)
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)
    results = os.path.join(work, "results.jsonl")
    print(common.machine_line(), flush=True)
    for p in args.profiles.split(","):
        print("== %s:%s ==" % (p, link.describe(p)), flush=True)
        code = link.run_inside(p, ["net", "--in-link", "--profile", p, "--buffers", args.buffers, "--seconds",
                                   str(args.seconds), "--query-ms", str(args.query_ms), "--work", work],
                               stdout=subprocess.DEVNULL)
        if code != 0:
            print("zel net: the runs on %s failed (exit %d)" % (p, code))
            return code
    rows = common.read_jsonl(results)
    table(rows)
    picture(rows, work, os.path.abspath(args.png))
    return 0
