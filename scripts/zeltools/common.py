"""What several tools share: the repository's folders, the machine line,
percentiles, JSON lines, Windows paths, CPU sets, a Wine prefix with its
wineserver shared by many processes, and running programs."""
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
ZEL = os.path.join(ROOT, "scripts", "zel")
CLIENT = os.path.join(BUILD, "native", "standins", "zelclient", "zelclient")


def shipped(tree="win"):
    """The folder of a Windows tree with the binaries as a deployment has them,
    stripped (cmake/ZelShipping.cmake): what the dictation, density and soak
    runs start."""
    return os.path.join(BUILD, tree, "ship")


def cpus():
    """The CPUs this process may run on (as nproc counts them: a taskset
    holds)."""
    return len(os.sched_getaffinity(0))


def machine_line():
    """The line a benchmark or soak prints first: the machine its figures are of."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    wine = os.environ.get("WINE", "/usr/lib/wine/wine64")
    try:
        version = subprocess.run([wine, "--version"], capture_output=True, text=True).stdout.strip() or "wine"
    except OSError:
        version = "wine"
    return "machine: %d CPUs, %s, %s, %s" % (cpus(), model, platform.release(), version)


def percentile(values, p):
    """The p-th percentile (1 to 99) of the values, interpolated between the
    two nearest; None for no values."""
    if not values:
        return None
    if len(values) == 1:
        return values[0]
    return statistics.quantiles(values, n=100, method="inclusive")[p - 1]


def read_jsonl(path):
    """The objects of a JSON-lines file, in order; a missing file or a line
    that is not JSON (one cut short by a kill) gives nothing."""
    lines = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        lines.append(json.loads(line))
                    except ValueError:
                        pass
    return lines


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def cpu_list(text):
    """The CPUs of a list such as 0-1,4."""
    cpus = set()
    for part in text.split(","):
        if part:
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def taskset(cpus):
    """The command prefix that holds a program on the CPUs of a list such as
    0-1,4 (nothing for no list)."""
    return ["taskset", "-c", cpus] if cpus else []


def make_prefix(prefix, build=BUILD):
    """A Wine prefix of its own (a copy of BUILD's, its Windows folder linked)."""
    env = dict(os.environ, WINEPREFIX=prefix, ZEL_BUILD_DIR=build)
    subprocess.run([WINE_RUN, "--prefix-only"], env=env, check=True)


def start_server(prefix, cpus=()):
    """A wineserver for the prefix (on the CPUs of the command prefix CPUS),
    started before the processes that share it so that its start is not
    theirs; it stays until stop_server. Returns the wineserver program."""
    env = dict(os.environ, WINEPREFIX=prefix)
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
    subprocess.run(list(cpus) + [wineserver, "-p"], env=env)
    return wineserver


def warm_prefix(prefix, bin_dir, cpus=(), build=BUILD):
    """Wine's own processes of a prefix (services, devices) start with its
    first program: a program that ends at once starts them before a run, as
    a server's are running before its sessions."""
    subprocess.run(list(cpus) + [WINE_RUN, "zelhost.exe"], cwd=bin_dir,
                   env=dict(os.environ, WINEPREFIX=prefix, ZEL_BUILD_DIR=build),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_server(wineserver, prefix):
    """The prefix's wineserver and every process of the prefix ended."""
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run([wineserver, "-w"], env=env, stderr=subprocess.DEVNULL)


def check(cmd, **kwargs):
    """Runs a command; a failure ends the tool with the command's status."""
    code = subprocess.run(cmd, **kwargs).returncode
    if code != 0:
        print("zel: %s failed (exit %d)" % (" ".join(str(c) for c in cmd), code), file=sys.stderr)
        raise SystemExit(code)


def quietly(name, step):
    """Runs step(out), its output (a file object) going to build/NAME.log,
    shown (its end) only when the step fails."""
    os.makedirs(BUILD, exist_ok=True)
    log = os.path.join(BUILD, name + ".log")
    with open(log, "w") as out:
        try:
            step(out)
            return
        except SystemExit:
            pass
    with open(log, errors="replace") as f:
        tail = f.readlines()[-40:]
    sys.stderr.write("".join(tail))
    print("zel: the %s failed; its whole output is in %s" % (name, log), file=sys.stderr)
    raise SystemExit(1)
