"""zel soak: one dictation application process for a long time on an
impaired link, with cuts."""
import argparse
import os
import shutil
import signal
import sys
import time

from . import cmd_build, cmd_setup, common, link, soak

HELP = "a long dictation on an impaired link with channel cuts, and its report (as root; an hour by default)"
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

Needs root, network namespaces and /dev/net/tun; ZEL_NET_NAME and
ZEL_NET_SUBNET give the link a name and subnet of its own."""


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
    parser.add_argument("--bin", default=os.path.join(common.BUILD, "win", "bin"),
                        help="the Windows tree's bin folder with zelhost.exe and the driver (default build/win/bin)")
    parser.add_argument("--query-ms", type=int, default=250, help="the query thread's period (default 250)")
    parser.add_argument("--reset-every", type=int, default=3, help="a reset in every Nth recording (default 3)")
    parser.add_argument("--sample-seconds", type=int, default=60,
                        help="seconds between samples of the host's handles and memory (default 60)")
    parser.add_argument("--sample-phases", action="store_true",
                        help="also sample the host's handles at every open, close and query thread's start")
    parser.add_argument("--give-up-seconds", type=int, default=600,
                        help="how long the host tries to reopen before it gives up (default 600)")
    parser.add_argument("--port", type=int, default=47490, help="the client's fixed port in the namespace")
    parser.add_argument("--handles-bound", type=int, default=50,
                        help="how far the handles may grow after the first cycle (default 50)")
    # Inside the link (netlink.sh run): the soak itself, nothing built.
    parser.add_argument("--in-link", action="store_true", help=argparse.SUPPRESS)


def inside(args):
    """The soak in the link, an interruption ending the host with it."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    os.makedirs(args.work, exist_ok=True)
    return soak.soak(args)


def run(args):
    args.seconds = args.seconds if args.seconds is not None else int(round(args.minutes * 60))
    args.cut_every = args.cut_every if args.cut_every is not None else int(round(args.cut_every_min * 60))
    args.work = os.path.abspath(args.work)
    if args.in_link:
        return inside(args)
    cmd_setup.setup(quiet=True)
    cmd_build.build("dictation", quiet=True)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    print(common.machine_line())
    print("soak: %s (%s), %g min, a cut of %g s every %g min; %s" % (
        args.profile, link.describe(args.profile), args.seconds / 60.0, args.cut_seconds, args.cut_every / 60.0,
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())), flush=True)
    inner = ["soak", "--in-link", "--profile", args.profile, "--seconds", str(args.seconds), "--cut-every",
             str(args.cut_every), "--cut-seconds", str(args.cut_seconds), "--record-seconds",
             str(args.record_seconds), "--buffers", str(args.buffers), "--work", args.work, "--client", args.client,
             "--bin", args.bin, "--query-ms", str(args.query_ms), "--reset-every", str(args.reset_every),
             "--sample-seconds", str(args.sample_seconds), "--give-up-seconds", str(args.give_up_seconds),
             "--port", str(args.port), "--handles-bound", str(args.handles_bound)] + (
                 ["--sample-phases"] if args.sample_phases else [])
    status = link.run_inside(args.profile, inner)
    print("report: %s; events: %s; transcripts: %s" % (os.path.join(args.work, "report.md"),
                                                     os.path.join(args.work, "host.jsonl"),
                                                     os.path.join(args.work, "client-*.transcript.jsonl")))
    return status
