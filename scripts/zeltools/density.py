"""Density: N dictation sessions at once on one server (zel density). Each
session is a host process of its own with its own session id and its own
client stand-in (release build, real time), recording 16 kHz 16-bit mono into
4 buffers of 100 ms, a query thread every 5 s and one 10 s playback in the
middle. Ways:

- shared: every session's host under one wineserver (one Wine prefix), as the
  sessions of one Windows server share one kernel;
- prefix: one Wine prefix (and wineserver) per session;
- raw:    the same messages through the bridge stand-in without the driver
  (channelbench --child=rawsession against benchpeer), under one wineserver,
  its round trips in the channel of the open stretch behind its recorded data;
- rawhost: raw with the host's own work on each recorded buffer (its header
  book, its WAV file, a timing line, a callback queue to a thread of its
  own): against it, what the driver alone adds; against raw, the whole host.

Hosts and raw sessions run the shipped, stripped binaries (build/win/ship).

Figures per run (JSON lines appended to the results): CPU per session-hour of
the host processes, of the wineserver(s) and of Wine's own service processes
of the prefixes, over the time every session records; memory per session;
capture-to-WIM_DATA latency over all sessions (raw: the peer's send of a
buffer's last message to its read), late buffers (over 100 ms), lost samples,
the query round trip: over the whole run, over the window in which every
session records (the CPU's), which leaves out the round trips that meet the
start of the others, and apart for the first round after each start of a
recording (the start, the reopen after the playback: all sessions at once)
and the later rounds.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

from . import common, profile
from .netbench import recording_figures, speech_file

BUFFER_BYTES = 3200
LATE_MS = 100.0
RAW_WAYS = ("raw", "rawhost")  # without the driver
KNEE_P99_MS = 50.0  # a count of sessions is past the knee with a p99 over this, or a sample or session lost


def past_knee(r):
    return (r["latency_p99_ms"] or 0) > KNEE_P99_MS or r["lost_samples"] > 0 or r["failed_sessions"] > 0


def knees(rows):
    """The knee of each (cpus, way) of the rows: the first N past it, or None."""
    out = {}
    for r in sorted(rows, key=lambda r: r["sessions"]):
        k = (r["cpus"], r["way"])
        out.setdefault(k, None)
        if out[k] is None and past_knee(r):
            out[k] = r["sessions"]
    return out


def query_rounds(lines):
    """The query round trips of one session (ms) in two lists: those of the
    first round after each start of a recording (the first round of the run,
    and one that follows a pause longer than one and a half query periods:
    the playback) and those of the other rounds. A round is the queries less
    than a second apart."""
    queries = sorted((m for m in lines if "query" in m and "qpc_ns" in m), key=lambda m: m["qpc_ns"])
    starting, later = [], []
    last = None
    first_round = True
    for m in queries:
        gap = None if last is None else (m["qpc_ns"] - last) / 1e9
        if gap is None or gap > 7.5:
            first_round = True
        elif gap > 1.0:
            first_round = False
        (starting if first_round else later).append(m["us"] / 1000.0)
        last = m["qpc_ns"]
    return starting, later


def wait_for_port(port_file, proc, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(port_file):
            text = open(port_file).read().strip()
            if text:
                return int(text)
        if proc.poll() is not None:
            return None
        time.sleep(0.02)
    return None


def server_dir(prefix):
    """The last part of the folder the wineserver of a prefix works in
    (.../server-DEV-INODE of the prefix's folder)."""
    st = os.stat(prefix)
    return "server-%x-%x" % (st.st_dev, st.st_ino)


class Monitor:
    """Samples the CPU time (every thread's run time from schedstat, threads
    that ended kept at their last value) and the private memory of the
    processes of the run, once a second, on the CPUs it runs on."""

    def __init__(self, tokens, server_dirs, prefixes):
        self.tokens = tokens  # session index -> a string only its host's command line holds
        self.server_dirs = server_dirs  # set of wineserver working folders of the run
        self.prefixes = prefixes  # set of WINEPREFIX values of the run
        self.threads = {}  # pid -> {tid: ns}
        self.kind = {}  # pid -> ("host", i) | ("server", dir) | ("wine", prefix)
        self.samples = []  # (time, {pid: ns})
        self.memory = {}  # pid -> peak private bytes
        self.rss = {}  # pid -> peak resident bytes
        self.stop_flag = False
        self.thread = threading.Thread(target=self.run, daemon=True)

    def classify(self, pid):
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            return None
        if "wineserver" in cmd.split(" ")[0]:
            try:
                cwd = os.readlink("/proc/%s/cwd" % pid)
            except OSError:
                return None
            name = os.path.basename(cwd)
            return ("server", name) if name in self.server_dirs else None
        for i, token in self.tokens.items():
            if token in cmd:
                return ("host", i)
        if ".exe" not in cmd.lower():
            return None
        try:
            env = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
        except OSError:
            return None
        for e in env:
            if e.startswith(b"WINEPREFIX="):
                prefix = e[len(b"WINEPREFIX="):].decode()
                return ("wine", prefix) if prefix in self.prefixes else None
        return None

    def sample(self, with_memory):
        now = time.time()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            if pid not in self.kind:
                k = self.classify(pid)
                if k is None:
                    continue
                self.kind[pid] = k
            tids = self.threads.setdefault(pid, {})
            try:
                for tid in os.listdir("/proc/%s/task" % pid):
                    try:
                        tids[tid] = int(open("/proc/%s/task/%s/schedstat" % (pid, tid)).read().split()[0])
                    except (OSError, ValueError, IndexError):
                        pass
            except OSError:
                continue
            if with_memory:
                try:
                    fields = {}
                    for line in open("/proc/%s/smaps_rollup" % pid):
                        parts = line.split()
                        if len(parts) >= 2 and parts[0].endswith(":"):
                            fields[parts[0][:-1]] = int(parts[1]) * 1024
                    private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
                    self.memory[pid] = max(self.memory.get(pid, 0), private)
                    self.rss[pid] = max(self.rss.get(pid, 0), fields.get("Rss", 0))
                except OSError:
                    pass
        self.samples.append((now, {pid: sum(t.values()) for pid, t in self.threads.items()}))

    def run(self):
        n = 0
        while not self.stop_flag:
            self.sample(n % 5 == 0)
            n += 1
            time.sleep(1.0)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stop_flag = True
        self.thread.join()
        self.sample(True)

    def cpu_between(self, t0, t1):
        """CPU seconds per kind between the samples nearest t0 and t1."""
        if not self.samples:
            return {}, 0.0
        a = min(self.samples, key=lambda s: abs(s[0] - t0))
        b = min(self.samples, key=lambda s: abs(s[0] - t1))
        out = {}
        for pid, ns in b[1].items():
            kind = self.kind[pid][0]
            out[kind] = out.get(kind, 0.0) + (ns - a[1].get(pid, 0)) / 1e9
        return out, b[0] - a[0]

    def memory_by_kind(self):
        out, rss = {}, {}
        for pid, k in self.kind.items():
            out[k[0]] = out.get(k[0], 0) + self.memory.get(pid, 0)
            rss[k[0]] = rss.get(k[0], 0) + self.rss.get(pid, 0)
        return out, rss


def run(a, way, n):
    root = common.ROOT
    work = os.path.join(a.work, "%s-%s-%d" % (a.label, way, n))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    native = os.path.join(root, "build/native/bench/native")
    client_cpus = common.taskset(a.client_cpus)
    host_cpus = common.taskset(a.cpus)
    if way == "prefix":
        prefixes = [os.path.join(a.work, "prefixes", str(i)) for i in range(n)]
    else:
        prefixes = [os.path.join(a.work, "prefixes", "shared")] * n
    for p in sorted(set(prefixes)):
        common.make_prefix(p)
    wineserver = None
    for p in sorted(set(prefixes)):
        wineserver = common.start_server(p, host_cpus)
    bin_dir = common.shipped("win")
    warm = [threading.Thread(target=common.warm_prefix, args=(p, bin_dir, host_cpus))
            for p in sorted(set(prefixes))]
    for w in warm:
        w.start()
    for w in warm:
        w.join()
    # The far ends: one client (or peer) per session, on the client CPUs.
    peers, ports = [], []
    for i in range(n):
        port_file = os.path.join(work, "%d.port" % i)
        if way in RAW_WAYS:
            cmd = client_cpus + [os.path.join(native, "benchpeer"), "--port-file", port_file]
        else:
            cmd = client_cpus + [os.path.join(native, "zelclient_release"), "--listen", "127.0.0.1:0",
                                 "--port-file", port_file, "--transcript",
                                 os.path.join(work, "%d.transcript.jsonl" % i),
                                 "--record-signal", "speech", "--seed", str(i + 1)]
        log = open(os.path.join(work, "%d.client.txt" % i), "w")
        peers.append((subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), log))
    for i, (proc, _) in enumerate(peers):
        ports.append(wait_for_port(os.path.join(work, "%d.port" % i), proc))
    play = os.path.join(a.work, "play-%ds.wav" % a.play_seconds)
    tokens = {i: "density-%s-%s-%d-%d." % (a.label, way, n, i) for i in range(n)}
    timings = [os.path.join(work, tokens[i] + "timing.jsonl") for i in range(n)]
    monitor = Monitor(tokens, {server_dir(p) for p in set(prefixes)}, set(prefixes))
    monitor.start()
    hosts = []
    started = time.time()
    # The hosts stamp their lines with QueryPerformanceCounter: under Wine,
    # this clock.
    started_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
    for i in range(n):
        env = dict(os.environ, ZEL_BUILD_DIR=os.path.join(root, "build"), WINEPREFIX=prefixes[i],
                   ZEL_BRIDGE_ENDPOINT="127.0.0.1:%d" % (ports[i] or 1), ZEL_BRIDGE_SESSION_ID=str(1000 + i),
                   XZELLOG_LEVEL="error", XZELLOG_FILE=common.windows_path(os.path.join(work, "%d.driver.log" % i)))
        if way in RAW_WAYS:
            args = ["channelbench.exe", "--child=rawsession", "--timing=" + common.windows_path(timings[i]),
                    "--seconds=%d" % a.seconds, "--buffer-bytes=%d" % BUFFER_BYTES, "--bytes-per-second=32000",
                    "--in-flight=4", "--query-every=5", "--play-at=%d" % a.play_at,
                    "--play-seconds=%d" % a.play_seconds]
            if way == "rawhost":
                args.append("--wav=" + common.windows_path(os.path.join(work, "%d.wav" % i)))
        else:
            args = ["zelhost.exe", "record", common.windows_path(os.path.join(work, "%d.wav" % i)), "--rate", "16000",
                    "--bits", "16", "--channels", "1", "--seconds", str(a.seconds), "--buffers", "4",
                    "--buffer-bytes", str(BUFFER_BYTES), "--query-thread", "5000", "--play", common.windows_path(play),
                    "--play-at", str(a.play_at), "--timing", common.windows_path(timings[i])]
        out = open(os.path.join(work, "%d.host.txt" % i), "w")
        hosts.append((subprocess.Popen(host_cpus + [os.path.join(root, "tools/wine-run")] + args, cwd=bin_dir,
                                       env=env, stdout=out, stderr=subprocess.STDOUT), out))
    # The profile (--perf): the hosts' CPUs for a stretch of the run.
    perf_data = os.path.join(work, "perf.data")
    perf = []
    if a.perf_seconds:
        timer = threading.Timer(max(0, started + a.perf_from - time.time()),
                                lambda: perf.append(profile.record(a.cpus, a.perf_seconds, perf_data)))
        timer.start()
    # Every session records from a few seconds after the start (the load,
    # the open) to its end: the CPU is taken over the time all of them do,
    # from the measure-from second to 5 s before the end.
    deadline = started + a.seconds + 120
    codes = []
    for proc, out in hosts:
        try:
            codes.append(proc.wait(max(1, deadline - time.time())))
        except subprocess.TimeoutExpired:
            proc.kill()
            codes.append(proc.wait())
        out.close()
    ended = time.time()
    monitor.stop()
    if a.perf_seconds:
        timer.cancel()
        for p in perf:
            p.wait()
    for proc, log in peers:
        proc.terminate()
    for proc, log in peers:
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
    for p in sorted(set(prefixes)):
        common.stop_server(wineserver, p)

    t0 = started + a.measure_from
    t1 = started + a.seconds - 5
    cpu, window = monitor.cpu_between(t0, t1)
    mem, rss = monitor.memory_by_kind()
    latencies, queries, steady_queries, starting_queries, later_queries = [], [], [], [], []
    steady_from, steady_to = started_ns + int(a.measure_from * 1e9), started_ns + int((a.seconds - 5) * 1e9)
    lost = captured = 0
    for i in range(n):
        lines = common.read_jsonl(timings[i])
        queries += [m["us"] / 1000.0 for m in lines if "query" in m]
        steady_queries += [m["us"] / 1000.0 for m in lines
                           if "query" in m and steady_from <= m.get("qpc_ns", 0) <= steady_to]
        starting, later = query_rounds(lines)
        starting_queries += starting
        later_queries += later
        if way in RAW_WAYS:
            latencies += [m["delay_us"] / 1000.0 for m in lines if "raw_data" in m]
        else:
            f = recording_figures(common.read_jsonl(os.path.join(work, "%d.transcript.jsonl" % i)), lines)
            latencies += f["latencies_ms"]
            lost += f["lost_samples"]
            captured += f["captured_samples"]
    hour = 3600.0 / window / n if window > 0 else 0.0

    def r(v, d=2):
        return None if v is None else round(v, d)

    result = {
        "label": a.label, "cpus": a.cpus or "all", "way": way, "sessions": n, "seconds": a.seconds,
        "failed_sessions": sum(1 for c in codes if c != 0), "clients_started": sum(1 for p in ports if p),
        "window_s": r(window, 1), "wall_s": r(ended - started, 1),
        "host_cpu_s_per_session_hour": r(cpu.get("host", 0) * hour),
        "server_cpu_s_per_session_hour": r(cpu.get("server", 0) * hour),
        "wine_services_cpu_s_per_session_hour": r(cpu.get("wine", 0) * hour),
        "host_private_mb": r(mem.get("host", 0) / n / 1e6),
        "host_rss_mb": r(rss.get("host", 0) / n / 1e6),
        "server_private_mb_per_session": r(mem.get("server", 0) / n / 1e6),
        "wine_services_private_mb_per_session": r(mem.get("wine", 0) / n / 1e6),
        "buffers_timed": len(latencies),
        "latency_median_ms": r(statistics.median(latencies)) if latencies else None,
        "latency_p99_ms": r(common.percentile(latencies, 99)) if latencies else None,
        "latency_max_ms": r(max(latencies)) if latencies else None,
        "late_buffers": sum(1 for v in latencies if v > LATE_MS),
        "lost_samples": lost, "captured_s": r(captured / 16000.0, 1),
        "query_calls": len(queries),
        "query_p99_ms": r(common.percentile(queries, 99)) if queries else None,
        "query_max_ms": r(max(queries)) if queries else None,
        "steady_query_calls": len(steady_queries),
        "steady_query_p99_ms": r(common.percentile(steady_queries, 99)) if steady_queries else None,
        "starting_round_query_p99_ms": r(common.percentile(starting_queries, 99)) if starting_queries else None,
        "later_rounds_query_p99_ms": r(common.percentile(later_queries, 99)) if later_queries else None,
    }
    result["cpu_s_per_session_hour"] = r(result["host_cpu_s_per_session_hour"] +
                                         result["server_cpu_s_per_session_hour"] +
                                         result["wine_services_cpu_s_per_session_hour"])
    if perf:
        result["profile"] = profile.split(perf_data, n, a.perf_seconds)
        result["profile"]["from_s"] = a.perf_from
    result["memory_mb_per_session"] = r(result["host_private_mb"] + result["server_private_mb_per_session"] +
                                        result["wine_services_private_mb_per_session"])
    return result


def measure(a, out):
    """Every count of sessions and way of A (one CPU set): one JSON line
    each, printed on stderr and appended to OUT. The monitor and the clients
    run on A.client_cpus (this process's CPUs for the while)."""
    a.work = os.path.abspath(a.work)
    before = os.sched_getaffinity(0)
    if a.client_cpus:
        os.sched_setaffinity(0, common.cpu_list(a.client_cpus))
    try:
        os.makedirs(a.work, exist_ok=True)
        play = os.path.join(a.work, "play-%ds.wav" % a.play_seconds)
        if not os.path.exists(play):
            speech_file(play, a.play_seconds)
        for n in [int(s) for s in a.sessions.split(",")]:
            for way in a.ways.split(","):
                result = run(a, way, n)
                result["commit"] = a.commit
                print(json.dumps(result), file=sys.stderr, flush=True)
                with open(out, "a") as f:
                    f.write(json.dumps(result) + "\n")
    finally:
        os.sched_setaffinity(0, before)
