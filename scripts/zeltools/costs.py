"""What a buffer costs, counted: `zel bench --costs`.

channelbench --costs runs four cases in child processes, each twice (few and
many buffers): recording and playback through the driver, and the same
messages over the raw channel; then zelhost recording at the real pace for
2 s and for 6 s (its counts are the process's, by the buffers it reports). Each child names its threads by role and puts
down, while they run, their ids, their context switches and the allocations
our modules asked for. This module runs it three times in a Wine prefix of
its own (so that its wineserver is this run's alone, and its trace turns
nothing on for anyone else):

  1. as it is: context switches and allocations;
  2. under `strace -ff`: the system calls of each thread, and of the
     wineserver between the child's start and end;
  3. with WINEDEBUG=+server: the wineserver's trace of every request, by the
     Windows thread that made it.

Every figure is (count with many buffers - count with few) / (many - few):
the load, the open and the close cancel.
"""
import collections
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from . import common

CASES = (("costrecord", "record, driver"), ("rawcostrecord", "record, raw"),
         ("costplay", "play, driver"), ("rawcostplay", "play, raw"), ("zelhost", "rec, zelhost"))
# zelhost's threads are not told apart: its counts are the process's, in the
# "process" row.
ROLES = ("app", "receiver", "delivery", "handback", "process")
CLONE = re.compile(r"^\d+\.\d+ clone3?\(.*\) = (\d+)$")
PREFIX = os.path.join(common.BUILD, "wineprefix-costs")
REQUEST = re.compile(r"^([0-9a-f]{4,8}): (\w+)\((?!\) =)")
WAKEUP = re.compile(r"^([0-9a-f]{4,8}): \*wakeup\*")
MARK = re.compile(r"^costs-(begin|end) (\w+) (\d+)")
SYSCALL = re.compile(r"^(\d+\.\d+) (\w+)\(")


def _env(extra=None):
    env = dict(os.environ, WINEPREFIX=PREFIX)
    env.update(extra or {})
    return env


def _server(flag):
    server = shutil.which("wineserver64") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
    subprocess.run([server, flag], env=_env(), stderr=subprocess.DEVNULL, check=False)


def _run(wrap, args, env_extra=None, stderr_path=None):
    """One channelbench --costs run; {(case, buffers): {key: value}}. A run
    that fails (a child that timed out on a loaded machine) is made again
    once."""
    cmd = wrap + [common.WINE_RUN, os.path.join(common.BUILD, "win", "bin", "channelbench.exe"), "--costs"] + args
    for attempt in (1, 2):
        _server("-k")
        _server("-w")
        err_path = stderr_path or os.path.join(tempfile.gettempdir(), "zel-costs-%d.err" % os.getpid())
        with open(err_path, "w") as err:
            proc = subprocess.run(cmd, env=_env(env_extra), stdout=subprocess.PIPE, stderr=err, text=True,
                                  check=False)
        _server("-w")
        results = collections.defaultdict(dict)
        for line in proc.stdout.splitlines():
            parts = line.split()
            if len(parts) == 5 and parts[0] == "cost":
                results[(parts[1], int(parts[2]))][parts[3]] = float(parts[4])
        if proc.returncode == 0 and len(results) == 2 * len(CASES):
            for key, r in results.items():
                r.setdefault("buffers", key[1])
            if not stderr_path:
                os.unlink(err_path)
            return results
        with open(err_path, errors="replace") as err:
            said = [line.rstrip() for line in err if line.startswith("channelbench")]
        print("zel bench --costs: channelbench --costs failed (%d), attempt %d: %s" %
              (proc.returncode, attempt, "; ".join(said[-3:]) or "no message"), file=sys.stderr, flush=True)
    sys.exit(1)


def _runs(results, case):
    """The case's two runs' keys, fewer buffers first."""
    return sorted((k for k in results if k[0] == case), key=lambda k: results[k]["buffers"])


def _sizes(results):
    sizes = sorted({n for (c, n) in results if c != "zelhost"})
    return sizes[0], sizes[-1]


def _per_buffer(count, results, case, key):
    few, many = _runs(results, case)
    a, b = count(results[few], key, few), count(results[many], key, many)
    if a is None or b is None:
        return None
    return (b - a) / (results[many]["buffers"] - results[few]["buffers"])


def _switches(plain):
    def count(r, key, _):
        return r["vcs." + key] + r["ics." + key] if "vcs." + key in r else None
    return {(case, role): _per_buffer(count, plain, case, role)
            for case, _ in CASES for role in ROLES + ("other", "wineserver")}


def _allocations(plain):
    table = {}
    for case, _ in CASES:
        for role in ROLES + ("other",):
            table[(case, role)] = _per_buffer(lambda r, k, n: r.get("alloc." + k), plain, case, role)
    return table


def _syscalls(traced, trace_dir):
    """Per role, from the strace -ff files; the wineserver's between the child's start and end."""
    counts = {}
    names = collections.defaultdict(collections.Counter)

    def calls(path, begin=None, end=None):
        total = collections.Counter()
        try:
            with open(path, errors="replace") as f:
                for line in f:
                    m = SYSCALL.match(line)
                    if not m:
                        continue
                    t = float(m.group(1))
                    if begin is not None and not begin <= t <= end:
                        continue
                    total[m.group(2)] += 1
        except FileNotFoundError:
            return None
        return total

    files = {}
    for path in glob.glob(os.path.join(trace_dir, "t.*")):
        files[int(path.rsplit(".", 1)[1])] = path

    def process_threads(begin, end):
        """The Linux threads of the zelhost that started in this window."""
        roots = []
        for tid, path in files.items():
            with open(path, errors="replace") as f:
                for line in f:
                    # Wine's loader names the process's first thread after its program.
                    if 'prctl(PR_SET_NAME, "zelhost.exe")' in line:
                        if begin <= float(line.split(" ", 1)[0]) <= end:
                            roots.append(tid)
                        break
        seen, todo = set(), list(roots)
        while todo:
            tid = todo.pop()
            if tid in seen or tid not in files:
                continue
            seen.add(tid)
            with open(files[tid], errors="replace") as f:
                todo += [int(m.group(1)) for m in map(CLONE.match, f) if m]
        return seen

    per_run = {}
    for (case, n), r in traced.items():
        if case == "zelhost":
            total = collections.Counter()
            for tid in process_threads(r["time.begin"], r["time.end"]):
                total += calls(files[tid])
            per_run[(case, n, "process")] = total
        for role in ROLES + ("wineserver",):
            tid = r.get("unix." + role)
            if role == "wineserver" and tid is None:
                tid = next(iter(v["unix.wineserver"] for v in traced.values() if "unix.wineserver" in v), None)
            if tid is None:
                continue
            path = os.path.join(trace_dir, "t.%d" % tid)
            if role == "wineserver":
                c = calls(path, r["time.begin"], r["time.end"])
            else:
                c = calls(path)
            if c is not None:
                per_run[(case, n, role)] = c
    for case, _ in CASES:
        (_, few), (_, many) = _runs(traced, case)
        span = traced[(case, many)]["buffers"] - traced[(case, few)]["buffers"]
        for role in ROLES + ("wineserver",):
            a, b = per_run.get((case, few, role)), per_run.get((case, many, role))
            if a is None or b is None:
                counts[(case, role)] = None
                continue
            counts[(case, role)] = (sum(b.values()) - sum(a.values())) / span
            for name in set(a) | set(b):
                names[(case, role)][name] = (b[name] - a[name]) / span
    return counts, names


def _requests(served, trace_path):
    """Per role and per request type, from the wineserver's trace cut at the markers."""
    segments = collections.defaultdict(collections.Counter)
    current = None
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = MARK.match(line)
            if m:
                current = (m.group(2), int(m.group(3))) if m.group(1) == "begin" else None
                continue
            if current is None:
                continue
            m = REQUEST.match(line)
            if m:
                segments[current][(int(m.group(1), 16), m.group(2))] += 1
                continue
            m = WAKEUP.match(line)
            if m:
                segments[current][(int(m.group(1), 16), "*wakeup*")] += 1
    per_role, per_type = {}, collections.defaultdict(collections.Counter)
    for case, _ in CASES:
        (_, few), (_, many) = _runs(served, case)
        span = served[(case, many)]["buffers"] - served[(case, few)]["buffers"]
        by = {}
        for n in (few, many):
            r = served.get((case, n), {})
            tid_role = {int(r["win." + role]): role for role in ROLES if "win." + role in r}
            c = collections.Counter()
            for (tid, name), k in segments.get((case, n), {}).items():
                role = tid_role.get(tid, "process" if case == "zelhost" else "other")
                c[(role, name)] += k
            by[n] = c
        for role in ROLES + ("other",):
            a = sum(k for (ro, name), k in by[few].items() if ro == role and name != "*wakeup*")
            b = sum(k for (ro, name), k in by[many].items() if ro == role and name != "*wakeup*")
            per_role[(case, role)] = (b - a) / span
            a = sum(k for (ro, name), k in by[few].items() if ro == role and name == "*wakeup*")
            b = sum(k for (ro, name), k in by[many].items() if ro == role and name == "*wakeup*")
            per_role[(case, role + ".wakeup")] = (b - a) / span
        for key in set(by[few]) | set(by[many]):
            per_type[case][key] = (by[many][key] - by[few][key]) / span
    return per_role, per_type


def _cell(value):
    if value is None:
        return "-"
    return "%.1f" % value if abs(value) < 99.95 else "%.0f" % value


def _row(name, values):
    print("%-40s" % name + "".join("%14s" % _cell(v) for v in values))


def _block(title, table, roles, total=True):
    print(title)
    for role in roles:
        values = [table.get((case, role)) for case, _ in CASES]
        if all(v is None or abs(v) < 0.05 for v in values):
            continue
        _row("  " + role, values)
    if total:
        sums = []
        for case, _ in CASES:
            parts = [table.get((case, role)) for role in roles]
            sums.append(sum(p for p in parts if p is not None))
        _row("  all", sums)


def run(args):
    extra = list(args.extra)
    print(common.machine_line(), flush=True)
    print("counting, pass 1 of 3: context switches and allocations", file=sys.stderr, flush=True)
    plain = _run([], extra)
    scratch = tempfile.mkdtemp(prefix="zel-costs-")
    try:
        print("counting, pass 2 of 3: system calls (strace -ff)", file=sys.stderr, flush=True)
        traced = _run(["strace", "-f", "-ff", "-qq", "-ttt", "-o", os.path.join(scratch, "t")], extra)
        syscalls, syscall_names = _syscalls(traced, scratch)
        for path in glob.glob(os.path.join(scratch, "t.*")):
            os.unlink(path)
        print("counting, pass 3 of 3: wineserver requests (WINEDEBUG=+server)", file=sys.stderr, flush=True)
        trace = os.path.join(scratch, "server.txt")
        served = _run([], extra, {"WINEDEBUG": "-all,+server"}, trace)
        requests, request_types = _requests(served, trace)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    few, many = _sizes(plain)
    print("\nwhat a buffer costs: counts per 4410-byte buffer, (count at %d buffers - count at %d) / %d;"
          " record: 8 queued, a block every 10 ms; play: one buffer at a time;"
          " zelhost: record for 6 s and for 2 s, a block every 100 ms, by the buffers it reports"
          % (many, few, many - few))
    print("%-40s" % "" + "".join("%14s" % label for _, label in CASES))
    _block("system calls (strace -ff, per thread)", syscalls, ROLES + ("wineserver",))
    _block("wineserver requests (+server trace, by the thread that asks)", requests, ROLES + ("other",))
    _block("  of which the wineserver woke a waiting thread (*wakeup*)",
           requests, tuple(r + ".wakeup" for r in ROLES + ("other",)))
    _block("context switches, voluntary + involuntary (/proc)", _switches(plain), ROLES + ("other", "wineserver"))
    _block("allocations our modules ask for (malloc, calloc, realloc, HeapAlloc, LocalAlloc)",
           _allocations(plain), ROLES + ("other",))
    print("\nwineserver requests by type, per buffer (>= 0.5 in some case)")
    keys = collections.Counter()
    for case, _ in CASES:
        for key, v in request_types[case].items():
            keys[key] = max(keys[key], v)
    for (role, name), peak in sorted(keys.items(), key=lambda kv: (kv[0][0], -kv[1])):
        if peak >= 0.5:
            _row("  %s %s" % (role, name), [request_types[case].get((role, name), 0) for case, _ in CASES])
    print("\nsystem calls by name, per buffer (>= 0.5 in some case)")
    keys = collections.Counter()
    for (case, role), c in syscall_names.items():
        for name, v in c.items():
            keys[(role, name)] = max(keys[(role, name)], v)
    for (role, name), peak in sorted(keys.items(), key=lambda kv: (ROLES.index(kv[0][0]) if kv[0][0] in ROLES
                                                                   else 9, -kv[1])):
        if peak >= 0.5:
            _row("  %s %s" % (role, name), [syscall_names[(case, role)].get(name, 0) for case, _ in CASES])
