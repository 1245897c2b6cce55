"""zel bench: what the driver costs a session, against the raw channel."""
import os

from . import cmd_build, common, costs

HELP = "the driver's own work per buffer and the driver against the raw channel (about 5 min; --quick 1.5)"
DESCRIPTION = """\
Builds what the benchmarks need and runs them once: receivebench (the
driver's own work per buffer fed from memory, natively and under Wine, in a
64-bit and in a 32-bit process), lossbench (how soon an application hears of
a client that went away: from the end of the connection to WIM_ERR/WOM_ERR),
then channelbench (the whole path through
the bridge stand-in and loopback TCP, the driver against the raw channel, log
at error and trace, logbench's figures) under Wine. Prints figures, never
passes or fails. About 5 minutes; --quick about 1.5. Needs the trees
configured once (`zel build`); no root, no display. Run it while nothing
else loads the machine.

The arguments that follow go to channelbench, for example
  zel bench --quick --only=paced,recorddelay --levels=error
(--only: play, record, playdelay, recorddelay, query, paced; --levels: error,
trace; also --paced-seconds=N --buffer-bytes=N --buffers=N --in-flight=N
--rounds=N). ZEL_BENCH_DUMP=1 also prints every raw figure.

--costs counts instead of timing (about 2.5 min): for one recorded and one
played buffer, through the driver and over the raw channel, the system calls
(strace -ff), the wineserver requests (its +server trace), the context
switches and the allocations of each thread (application, receiver,
delivery, the raw run's hand-back thread) and of the wineserver, and the
same for zelhost recording at the real pace (the process as a whole), in a
Wine prefix of its own (build/wineprefix-costs). --buffers=N sets the larger run
(default 160; the smaller is a quarter). Needs strace."""

EXTRA_ARGS = True


def configure(parser):
    parser.add_argument("--quick", action="store_true", help="smaller counts, 5 s paced runs")
    parser.add_argument("--costs", action="store_true",
                        help="count what one buffer costs per thread (system calls, wineserver requests,"
                             " context switches, allocations), driver against raw")


def run(args):
    if args.costs:
        cmd_build.build_targets("native", ("benchpeer",))
        cmd_build.build_targets("win", ("channelbench", "zelhost"))
        costs.run(args)
        return
    cmd_build.build_targets("native", ("benchpeer", "zelclient", "receivebench"))
    cmd_build.build_targets("win", ("channelbench", "logbench", "receivebench", "lossbench"))
    cmd_build.build_targets("win32", ("receivebench",))
    print(common.machine_line(), flush=True)
    buffers = "50000" if args.quick else "200000"
    log = dict(os.environ, XZELLOG_LEVEL="error", XZELLOG_FILE="C:\\users\\Public\\receivebench.log")
    print("native:", flush=True)
    common.check([os.path.join(common.BUILD, "native", "bench", "native", "receivebench"), buffers])
    print("under Wine, log stand-in at error level:", flush=True)
    common.check([common.WINE_RUN, os.path.join(common.BUILD, "win", "bin", "receivebench.exe"), buffers], env=log)
    print("under Wine, x86 (a 32-bit process), log stand-in at error level:", flush=True)
    common.check([common.WINE_RUN, os.path.join(common.BUILD, "win32", "bin", "receivebench.exe"), buffers], env=log)
    print("under Wine, a client that goes away, log stand-in at error level:", flush=True)
    common.check([common.WINE_RUN, os.path.join(common.BUILD, "win", "bin", "lossbench.exe"), "--rounds",
                  "10" if args.quick else "40"], env=log)
    bench = [common.WINE_RUN, os.path.join(common.BUILD, "win", "bin", "channelbench.exe")]
    os.execv(bench[0], bench + (["--quick"] if args.quick else []) + args.extra)
