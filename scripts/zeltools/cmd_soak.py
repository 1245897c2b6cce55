"""zel soak: dictation application processes (one, or --sessions of them)
for a long time on an impaired link, with cuts."""
import argparse
import os
import shutil
import signal
import sys
import time

from . import cmd_build, cmd_setup, common, link, soak

HELP = ("a long dictation (or N at once) on an impaired link with channel cuts, and its report (as root; an hour "
        "by default)")
DESCRIPTION = """\
A soak (not a test): one dictation application process for a long time on
an impaired link of scripts/netlink.sh, through the driver, with the client
stand-in keeping time in the link's namespace. The application records 20 s,
plays it back, queries levels (while recording) and speed and tone (while
playing) from a second thread, resets in the middle of every third
recording, and reopens its device whenever the driver reports the channel
lost; every --cut-every-min minutes the channel is cut for --cut-seconds (the
client's link down, the client killed, then a new one).

Prints the report (handles and memory at the start and the end, headers,
samples lost outside and across each cut, cut to reopen) and writes it to
build/soak/report.md, with the raw events beside it. Takes --minutes (60 by
default) and half a minute more. Never passes or fails on a clock; exits 1
when a header came back twice or never, sound was lost outside the cuts, a
cut was not followed by a reopen or the handles grew.

With --sessions N (a loaded soak) N such processes run at once, each with
its own session id (1001, ...), its own client on its own port (--port + i)
in the one link and its own folder (build/soak/session-001/...: its report,
summary.json, host.jsonl, driver.log, client transcripts), all under one
wineserver (one Wine prefix, WORK/prefix). The hosts start --start-every-ms
apart (500 by default: their loads do not meet in the wineserver at once
and their cycles are out of step). A cut takes the link down, kills every
client, and brings the link back with a new client per session. The report
has a line per session (handles after the first cycle and at the end and
their slope, commit charge and its slope, headers, samples lost outside the
cuts, each cut's reopen), the totals, the worst session and the verdict over
all of them (exits 1 when any session does not hold). --cpus holds the hosts
and their wineserver (taskset), the clients, the link and this tool running
on the other CPUs (or --client-cpus). For example, 50 sessions for an hour
on wifi with a cut every 10 minutes (the defaults otherwise):
  sudo scripts/zel soak --sessions 50

Needs root, network namespaces and /dev/net/tun; ZEL_NET_NAME and
ZEL_NET_SUBNET give the link a name and subnet of its own (as
ZEL_NET_NAME=zsm ZEL_NET_SUBNET=241: addresses 10.241.0.1 and .2)."""


def configure(parser):
    parser.add_argument("--profile", default="wifi", help="the link's profile (default wifi)")
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--minutes", type=float, default=60, help="length of the soak (default 60)")
    length.add_argument("--seconds", type=int, help="length in seconds, in place of --minutes")
    cuts = parser.add_mutually_exclusive_group()
    cuts.add_argument("--cut-every-min", type=float, default=10, help="minutes between cuts (default 10; 0: none)")
    cuts.add_argument("--cut-every", type=int, help="seconds between cuts, in place of --cut-every-min")
    parser.add_argument("--cut-seconds", type=float, default=5, help="how long a cut lasts (default 5)")
    parser.add_argument("--record-seconds", type=int, default=20, help="length of each recording (default 20)")
    parser.add_argument("--buffers", type=int, default=4, help="buffers of 100 ms in flight (default 4)")
    parser.add_argument("--work", default=os.path.join(common.BUILD, "soak"), help="work folder (default build/soak)")
    parser.add_argument("--client", default=common.CLIENT, help="zelclient (default: the native tree's)")
    parser.add_argument("--bin", default=common.shipped("win"),
                        help="the folder with zelhost.exe and the driver (default build/win/ship, the stripped "
                             "binaries a deployment has)")
    parser.add_argument("--query-ms", type=int, default=250, help="the query thread's period (default 250)")
    parser.add_argument("--reset-every", type=int, default=3, help="a reset in every Nth recording (default 3)")
    parser.add_argument("--sample-seconds", type=int, default=60,
                        help="seconds between samples of the host's handles and memory (default 60)")
    parser.add_argument("--sample-phases", action="store_true",
                        help="also sample the host's handles at every open, close and query thread's start")
    parser.add_argument("--give-up-seconds", type=int, default=600,
                        help="how long the host tries to reopen before it gives up (default 600)")
    parser.add_argument("--port", type=int, default=47490,
                        help="the client's fixed port in the namespace (session i's: this + i)")
    parser.add_argument("--sessions", type=int, default=1, help="application processes at once (default 1)")
    parser.add_argument("--start-every-ms", type=int, default=500,
                        help="with many sessions, the time between two hosts' starts (default 500)")
    parser.add_argument("--cpus", default="",
                        help="CPUs of the hosts and their wineserver, as 0-3,6 (default: any)")
    parser.add_argument("--client-cpus", default="",
                        help="with --cpus, the CPUs of the clients, the link and the tool (default: the others)")
    parser.add_argument("--handles-bound", type=int, default=50,
                        help="how far the handles may grow after the first cycle (default 50)")
    # Inside the link (netlink.sh run): the soak itself, nothing built.
    parser.add_argument("--in-link", action="store_true", help=argparse.SUPPRESS)


def client_cpus(args):
    """With --cpus, the CPUs everything but the hosts runs on: --client-cpus,
    or the CPUs this process may use that the hosts do not take."""
    if not args.cpus:
        return None
    cpus = common.cpu_list(args.client_cpus) if args.client_cpus else \
        os.sched_getaffinity(0) - common.cpu_list(args.cpus)
    return cpus or None


def inside(args):
    """The soak in the link, an interruption ending the hosts with it."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if client_cpus(args):
        os.sched_setaffinity(0, client_cpus(args))
    os.makedirs(args.work, exist_ok=True)
    return soak.soak(args)


def run(args):
    args.seconds = args.seconds if args.seconds is not None else int(round(args.minutes * 60))
    args.cut_every = args.cut_every if args.cut_every is not None else int(round(args.cut_every_min * 60))
    args.work = os.path.abspath(args.work)
    if args.sessions < 1:
        args.zel_parser.error("--sessions must be 1 or more")
    if args.in_link:
        return inside(args)
    cmd_setup.setup(quiet=True)
    cmd_build.build("dictation", quiet=True)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    print(common.machine_line())
    print("soak: %s%s (%s), %g min, a cut of %g s every %g min; %s" % (
        "%d sessions, " % args.sessions if args.sessions > 1 else "", args.profile, link.describe(args.profile),
        args.seconds / 60.0, args.cut_seconds, args.cut_every / 60.0,
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())), flush=True)
    inner = ["soak", "--in-link", "--profile", args.profile, "--seconds", str(args.seconds), "--cut-every",
             str(args.cut_every), "--cut-seconds", str(args.cut_seconds), "--record-seconds",
             str(args.record_seconds), "--buffers", str(args.buffers), "--work", args.work, "--client", args.client,
             "--bin", args.bin, "--query-ms", str(args.query_ms), "--reset-every", str(args.reset_every),
             "--sample-seconds", str(args.sample_seconds), "--give-up-seconds", str(args.give_up_seconds),
             "--port", str(args.port), "--handles-bound", str(args.handles_bound), "--sessions",
             str(args.sessions), "--start-every-ms", str(args.start_every_ms)] + (
                 ["--sample-phases"] if args.sample_phases else [])
    if args.cpus:
        inner += ["--cpus", args.cpus, "--client-cpus", args.client_cpus]
        print("hosts and their wineserver on CPUs %s; clients, link and tool on %s" % (
            args.cpus, ",".join(str(c) for c in sorted(client_cpus(args) or os.sched_getaffinity(0)))), flush=True)
    # The link's own processes (switches, wirefilter) go with the clients.
    before = os.sched_getaffinity(0)
    if client_cpus(args):
        os.sched_setaffinity(0, client_cpus(args))
    try:
        status = link.run_inside(args.profile, inner)
    finally:
        os.sched_setaffinity(0, before)
    each = os.path.join(args.work, "session-*") if args.sessions > 1 else args.work
    print("report: %s; events: %s; transcripts: %s" % (os.path.join(args.work, "report.md"),
                                                     os.path.join(each, "host.jsonl"),
                                                     os.path.join(each, "client-*.transcript.jsonl")))
    return status
