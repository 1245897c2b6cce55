"""zel bench: what the driver costs a session, against the raw channel."""
import os

from . import cmd_build, common

HELP = "the driver's own work per buffer and the driver against the raw channel (about 5 min; --quick 1.5)"
DESCRIPTION = """\
Builds what the benchmarks need and runs them once: receivebench (the
driver's own work per buffer fed from memory, natively and under Wine, in a
64-bit and in a 32-bit process), then channelbench (the whole path through
the bridge stand-in and loopback TCP, the driver against the raw channel, log
at error and trace, logbench's figures) under Wine. Prints figures, never
passes or fails. About 5 minutes; --quick about 1.5. Needs the trees
configured once (`zel build`); no root, no display. Run it while nothing
else loads the machine.

The arguments that follow go to channelbench, for example
  zel bench --quick --only=paced,recorddelay --levels=error
(--only: play, record, playdelay, recorddelay, query, paced; --levels: error,
trace; also --paced-seconds=N --buffer-bytes=N --buffers=N --in-flight=N
--rounds=N). ZEL_BENCH_DUMP=1 also prints every raw figure."""

EXTRA_ARGS = True


def configure(parser):
    parser.add_argument("--quick", action="store_true", help="smaller counts, 5 s paced runs")


def run(args):
    cmd_build.build_targets("native", ("benchpeer", "zelclient", "receivebench"))
    cmd_build.build_targets("win", ("channelbench", "logbench", "receivebench"))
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
    bench = [common.WINE_RUN, os.path.join(common.BUILD, "win", "bin", "channelbench.exe")]
    os.execv(bench[0], bench + (["--quick"] if args.quick else []) + args.extra)
