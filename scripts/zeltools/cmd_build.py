"""zel build: the three trees, configured once from CMakePresets.json and
built incrementally."""
import os

from . import common

HELP = "configure (once) and build the trees incrementally"
DESCRIPTION = """\
Configures (once, with the presets of CMakePresets.json) and builds the trees
incrementally with Ninja:
  build/win     Windows x86-64 DLLs and executables (mingw-w64), run under Wine
  build/win32   the same DLLs and stand-ins for 32-bit (x86) processes, and the
                tests that run against them
  build/native  the byte-level code under AddressSanitizer/UBSan and libFuzzer

Without a set it builds everything (what the tests need: some minutes from
nothing, seconds when little changed). `dictation` builds only what a
dictation runs: the driver, the log library, the bridge and the host tool in
build/win, stripped in build/win/ship as a deployment has them, the client
stand-in in build/native; `dictation-x86` the same with
build/win32 in place of build/win. ZEL_JOBS limits the parallel jobs (default:
every CPU). Needs what `zel setup` installs."""

TREES = ("win", "win32", "native")
# The shipped (stripped) driver, log library, bridge and host tool.
DICTATION_WIN = ("shipped",)
DICTATION_NATIVE = ("zelclient",)


def configure(parser):
    parser.add_argument("set", nargs="?", choices=("dictation", "dictation-x86"),
                        help="build only what a dictation runs (from build/win or from build/win32)")
    parser.add_argument("--quiet", action="store_true",
                        help="the output of CMake and Ninja goes to build/build.log, shown only when it fails")


def jobs():
    return os.environ.get("ZEL_JOBS") or str(common.cpus())


def configure_tree(tree, out=None):
    if not os.path.exists(os.path.join(common.BUILD, tree, "CMakeCache.txt")):
        common.check(["cmake", "--preset", tree], cwd=common.ROOT, stdout=out, stderr=out)


def build_targets(tree, targets=(), out=None):
    """Targets of one configured tree (all of them when none is named)."""
    cmd = ["cmake", "--build", os.path.join(common.BUILD, tree), "-j", jobs()]
    for t in targets:
        cmd += ["--target", t]
    common.check(cmd, stdout=out, stderr=out)


def build(which=None, quiet=False):
    """Every tree, or what a dictation runs (`dictation`, `dictation-x86`)."""
    if which is None:
        plan = [(t, ()) for t in TREES]
    else:
        plan = [("win" if which == "dictation" else "win32", DICTATION_WIN), ("native", DICTATION_NATIVE)]

    def step(out):
        for tree, _ in plan:
            configure_tree(tree, out)
        for tree, targets in plan:
            build_targets(tree, targets, out)
        common.check([common.WINE_RUN, "--prefix-only"], stdout=out, stderr=out)

    if quiet:
        common.quietly("build", step)
    else:
        step(None)


def run(args):
    build(args.set, args.quiet)
    return 0
