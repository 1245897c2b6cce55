"""zel test: every test, after the setup, the build and the lint."""
import os
import shutil
import subprocess
import sys
import time

from . import cmd_build, cmd_setup, common

HELP = "set up, build, lint and run every test (Windows tests under Wine, native tests under the sanitizers)"
DESCRIPTION = """\
Sets up the machine (once), builds the trees, runs `zel lint` when that
subcommand is there, and runs every test: the native tests under
AddressSanitizer and UBSan, then the Windows tests under Wine (those of the
x64 tree and the x86 tree's cases, named x86.*, against the 32-bit driver in
32-bit processes, in one ctest). Exits 1 when a stage fails.

A quarter of an hour on 2 cores from a clean clone, about five minutes
again (docs/reliability.md has the figures). ZEL_TEST_JOBS sets the cases
run at once (default twice the CPUs), ZEL_JOBS the build's jobs. The cases
under tests/win/network (the impaired link, the soak) need root, network
namespaces and /dev/net/tun and are skipped without them; --exclude network
leaves them out. No display."""


def configure(parser):
    parser.add_argument("--exclude", metavar="REGEX", help="leave out the cases whose names match (ctest -E)")
    parser.add_argument("--label-exclude", metavar="REGEX", help="leave out the cases of these labels (ctest -LE)")


class Slots:
    """Each Windows test case runs in a prefix of its own slot (tools/wine-run
    --slot), as many slots as ctest runs cases at once. Every slot keeps one
    idle Wine process for the whole run, so its wineserver and Wine's own
    service processes start once: a case then starts in a fraction of a
    second and does not wait for those processes, which would hold its output
    open, to end after it. They read a pipe that only this process writes to,
    and end when it is closed; their output goes to a file."""

    def __init__(self, count):
        self.dir = os.path.join(common.BUILD, "wineprefixes")
        self.count = count
        self.hold = None
        self.wineserver = shutil.which("wineserver64") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"

    def env(self, i):
        return dict(os.environ, WINEPREFIX=os.path.join(self.dir, str(i)))

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        made = [subprocess.Popen([common.WINE_RUN, "--prefix-only"], env=self.env(i)) for i in range(self.count)]
        for p in made:
            p.wait()
        read, self.hold = os.pipe()
        logs = [os.path.join(self.dir, "%d.log" % i) for i in range(self.count)]
        for i, log in enumerate(logs):
            with open(log, "w") as out:
                subprocess.Popen([common.WINE_RUN, "cmd", "/c", "echo ready&set /p line="], stdin=read, stdout=out,
                                 stderr=subprocess.STDOUT, env=self.env(i))
        os.close(read)
        # A case must not be the one that starts its slot's wineserver or
        # service processes: they would keep its output, and the slot, open
        # after it.
        for log in logs:
            for _ in range(600):
                with open(log, errors="replace") as f:
                    if "ready" in f.read():
                        break
                time.sleep(0.1)

    def stop(self):
        if self.hold is not None:
            os.close(self.hold)
            self.hold = None
        for i in range(self.count):
            subprocess.run([self.wineserver, "-k"], env=self.env(i), stderr=subprocess.DEVNULL)


def ctest(test_dir, jobs, args):
    cmd = ["ctest", "--test-dir", test_dir, "-j", str(jobs), "--output-on-failure"]
    if args.exclude:
        cmd += ["-E", args.exclude]
    if args.label_exclude:
        cmd += ["-LE", args.label_exclude]
    return subprocess.run(cmd).returncode


def run(args):
    cmd_setup.setup()
    cmd_build.build()
    status = 0
    if "lint" in args.zel_commands:
        print("== lint ==", flush=True)
        if subprocess.run([sys.executable, common.ZEL, "lint"]).returncode != 0:
            status = 1
    cores = common.cpus()
    jobs = int(os.environ.get("ZEL_TEST_JOBS") or (4 if cores < 2 else cores * 2))
    os.environ["ZEL_BUILD_DIR"] = common.BUILD
    slots = Slots(jobs)
    try:
        slots.start()
        print("== native tests (AddressSanitizer, UBSan) ==", flush=True)
        if ctest(os.path.join(common.BUILD, "native"), jobs, args) != 0:
            status = 1
        # One ctest over both Windows trees: the x86 tree's cases take the
        # same slots beside the x64 tree's, and the longest cases of both
        # start first.
        with open(os.path.join(common.BUILD, "CTestTestfile.cmake"), "w") as f:
            f.write('subdirs("win")\nsubdirs("win32")\n')
        print("== Windows tests (Wine): x64, and x86 (x86.*, 32-bit processes) ==", flush=True)
        if ctest(common.BUILD, jobs, args) != 0:
            status = 1
    finally:
        slots.stop()
    return status
