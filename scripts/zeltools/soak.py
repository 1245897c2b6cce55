"""A long dictation through the driver over one profile of scripts/netlink.sh
(run inside the link): one application process (`zelhost soak`) records,
plays back, queries from a second thread, resets now and then, and reopens
whenever the channel is lost; the client stand-in keeps time in the link's
namespace, its source human speech looped. Every cut_every seconds the
channel is cut: the client's link goes down, the client is killed (its
dictation software gone with the connection), and after cut_seconds the link
comes back with a new client on the same address, as after a network outage.

Figures (printed, and written to WORK/report.md and WORK/summary.json):
handles, memory and threads of the host at the start and the end and the
slope between; every header back exactly once; recorded samples lost outside
the cuts (the devices' own losses) and across each cut (captured before the
cut and never delivered, and not recorded until the recording went on);
the time from each cut to the first successful reopen.

What must hold is no clock (a header back twice or never, sound lost outside
the cuts, a cut without a reopen after it, the handles grown by more than the
bound): the test suite's two-minute case on lan runs this.

A loaded soak (sessions > 1) runs that many application processes at once
under one wineserver, each a Session with its own session id, client port
and folder; one cut takes every session's client away. Each session is
judged as one soak is (its report and summary.json in its folder), and the
work folder's report has a line per session, the totals, the worst session
and the verdict over all of them.
"""
import json
import os
import signal
import statistics
import subprocess
import time

from . import common, speech
from .client import Client

RATE = 16000
BYTES_PER_SAMPLE = 2
NO_LOSS = "no loss"  # a cut that met no open device: nothing to reopen


def now_raw_ns():
    # The clock of Wine's QueryPerformanceCounter and of the client's capture stamps.
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


class Session:
    """One application process of the soak, its folder, its client's port
    and the clients it has had (one more after each cut). With one session
    its folder is the work folder and its host runs in a prefix of its own
    (a slot); with many, session-001/... each with a session id of its own
    (1001, ...) and a port of its own (the base port + i), every host under
    the one wineserver of WORK/prefix."""

    def __init__(self, a, index):
        self.index = index
        self.name = "session-%03d" % (index + 1)
        self.many = a.sessions > 1
        self.folder = os.path.join(a.work, self.name) if self.many else a.work
        self.id = 1001 + index if self.many else None
        self.port = a.port + index
        self.clients = []
        self.up_ns = []  # per cut: when its new client listened
        self.host = None
        self.start_ns = None
        os.makedirs(self.folder, exist_ok=True)

    def client(self, a, source):
        """One more incarnation of zelclient, on the session's fixed address,
        so that the bridge finds the next one where it found this; started,
        not waited for (Client.ready)."""
        c = Client(a.client, self.folder, "client-%d" % (len(self.clients) + 1), source, self.port, wait=False)
        self.clients.append(c)
        return c

    def start(self, a, prefix):
        env = dict(os.environ, ZEL_BUILD_DIR=os.path.dirname(os.path.dirname(os.path.abspath(a.bin))),
                   ZEL_BRIDGE_ENDPOINT="%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], self.port),
                   XZELLOG_LEVEL="error",
                   XZELLOG_FILE=common.windows_path(os.path.join(self.folder, "driver.log")))
        where = ["--slot"]
        if prefix:
            env.update(WINEPREFIX=prefix, ZEL_BRIDGE_SESSION_ID=str(self.id))
            where = []
        cmd = common.taskset(a.cpus) + [common.WINE_RUN] + where + [
            "zelhost.exe", "soak", "--seconds", str(a.seconds), "--record-seconds", str(a.record_seconds),
            "--buffers", str(a.buffers), "--buffer-bytes", "3200", "--rate", str(RATE), "--bits", "16",
            "--channels", "1", "--query-thread", str(a.query_ms), "--reset-every", str(a.reset_every),
            "--sample-seconds", str(a.sample_seconds), "--give-up-seconds", str(a.give_up_seconds)] + (
                ["--sample-phases"] if a.sample_phases else [])
        with open(os.path.join(self.folder, "host.jsonl"), "w") as events, \
                open(os.path.join(self.folder, "host.stderr.txt"), "w") as err:
            # A session of its own, so that an interrupted run ends the host and what it started.
            self.start_ns = now_raw_ns()
            self.host = subprocess.Popen(cmd, cwd=a.bin, env=env, stdout=events, stderr=err,
                                         start_new_session=True)

    def running(self):
        return self.host is None or self.host.poll() is None

    def end(self):
        if self.host is not None:
            if self.host.poll() is None:
                os.killpg(self.host.pid, signal.SIGKILL)
            self.host.wait()
        if self.clients:
            self.clients[-1].stop()

    def cuts(self, cuts):
        """The cuts this session's host was there for, with when its own new
        client listened; written to its cuts.json."""
        mine = [dict(c, client_up_ns=self.up_ns[k]) for k, c in enumerate(cuts)
                if self.start_ns is not None and c["cut_ns"] >= self.start_ns]
        with open(os.path.join(self.folder, "cuts.json"), "w") as f:
            json.dump(mine, f)
        return mine


def link(state):
    """The client's side of the link up or down (the namespace's tap)."""
    subprocess.run(["ip", "-n", os.environ["ZEL_NET_NS"], "link", "set", os.environ["ZEL_NET_NS"] + "c", state],
                   check=True)


def new_clients(a, sessions, source):
    """A client for every session, started together; each session's time
    from when its own listens."""
    started = [s.client(a, source) for s in sessions]
    for s, c in zip(sessions, started):
        c.ready()
        s.up_ns.append(now_raw_ns())


def run(a):
    """The sessions of A from the first host's start until the last has
    ended, the cuts among them: [(session, host exit, its cuts, its
    clients)]."""
    os.makedirs(a.work, exist_ok=True)
    source = ["--record-signal", "speech"]
    spoken = os.path.join(a.work, "speech.wav")
    if os.path.exists(spoken) or speech.make_source(spoken):
        source = ["--record-from", spoken, "--loop"]
    sessions = [Session(a, i) for i in range(a.sessions)]
    prefix = wineserver = None
    host_cpus = common.taskset(a.cpus)
    if a.sessions > 1:
        build = os.path.dirname(os.path.dirname(os.path.abspath(a.bin)))
        prefix = os.path.join(a.work, "prefix")
        common.make_prefix(prefix, build)
        wineserver = common.start_server(prefix, host_cpus)
        common.warm_prefix(prefix, a.bin, host_cpus, build)
    cuts = []
    try:
        for s in sessions:
            s.client(a, source)
        for s in sessions:
            s.clients[-1].ready()
        # The hosts start --start-every-ms apart: their loads do not all
        # meet in the wineserver at once, and their cycles are out of step,
        # so that a cut meets recordings and playbacks both.
        started = time.monotonic()
        pending = list(sessions)
        next_cut = a.cut_every
        while pending or any(s.running() for s in sessions):
            elapsed = time.monotonic() - started
            while pending and elapsed >= (len(sessions) - len(pending)) * a.start_every_ms / 1000.0:
                pending.pop(0).start(a, prefix)
            if a.cut_every and next_cut < a.seconds and elapsed >= next_cut:
                cut = {"number": len(cuts) + 1, "at_s": round(elapsed, 1), "cut_ns": now_raw_ns()}
                link("down")
                for s in sessions:
                    s.clients[-1].kill()
                time.sleep(a.cut_seconds)
                link("up")
                cut["restored_ns"] = now_raw_ns()
                new_clients(a, sessions, source)
                cuts.append(cut)
                next_cut += a.cut_every
            time.sleep(0.05)
            if elapsed > a.seconds + a.give_up_seconds + 300 + len(sessions) * a.start_every_ms / 1000.0:
                break
    finally:
        for s in sessions:
            s.end()
        if wineserver:
            common.stop_server(wineserver, prefix)
    return [(s, s.host.returncode if s.host else None, s.cuts(cuts), len(s.clients)) for s in sessions]


def capture_starts(transcript):
    """The capture start of each recording of one client, on the clock of the
    capture stamps (ns): from its first completed buffer, the capture position
    of its last sample taken back."""
    starts = []
    in_capture = False
    for m in transcript:
        if m.get("name") == "REMOTEWIDM_START" and m.get("dir") == "s->c":
            in_capture = True
        elif m.get("event") == "record_captured" and in_capture:
            starts.append(m["captured_ns"] - m["capture_position"] * 1000000000 // RATE)
            in_capture = False
    return starts


def slope_per_hour(samples, key):
    """Least-squares slope of samples[key] over t_ms, per hour."""
    if len(samples) < 2:
        return None
    try:
        return statistics.linear_regression([s["t_ms"] / 3600000.0 for s in samples],
                                            [s[key] for s in samples]).slope
    except statistics.StatisticsError:
        return None


def analyse(a, folder, host_exit, cuts, clients):
    """The figures of one session from its FOLDER (host.jsonl, the clients'
    transcripts) and the cuts it was there for."""
    host = common.read_jsonl(os.path.join(folder, "host.jsonl"))
    transcripts = [common.read_jsonl(os.path.join(folder, "client-%d.transcript.jsonl" % n))
                   for n in range(1, clients + 1)]
    end = next((e for e in host if e.get("event") == "end"), None)
    soak = next((e for e in host if e.get("event") == "soak"), {})
    resources = [e for e in host if e.get("event") == "resources"]
    in_run = [r for r in resources if r["when"] in ("start", "warm", "cycle", "end")]
    # From the end of the first cycle on: what the pattern made once is made.
    warm = [r for r in in_run if r["when"] != "start"]
    captures = [e for e in host if e.get("event") == "capture"]
    starts = [e for e in host if e.get("event") == "started"]
    lost_events = [e for e in host if e.get("event") == "lost"]
    reopened = [e for e in host if e.get("event") == "reopened"]
    cycles = max([e.get("cycle", 0) for e in host] or [0])

    # The devices' own losses: every run of lost sound a client reported (a
    # killed client reports those that ended before the cut).
    lost_runs = [m for t in transcripts for m in t if m.get("event") == "record_lost"]
    stopped = [m for t in transcripts for m in t if m.get("event") == "record_stopped"]
    outside = sum(m["samples"] for m in lost_runs)
    device_starts = sorted(s for t in transcripts for s in capture_starts(t))

    per_cut = []
    for i, cut in enumerate(cuts):
        c = dict(cut)
        t = cut["cut_ns"]
        # A cut's own loss and reopen come before the next cut: a cut that met
        # a device between two opens (a close that waited through it) lost
        # nothing, and the next cut's reopen is not its own.
        until = cuts[i + 1]["cut_ns"] if i + 1 < len(cuts) else float("inf")
        lost = next((e for e in lost_events if t <= e["qpc_ns"] < until), None)
        reopen = next((e for e in reopened if t <= e["qpc_ns"] < until), None)
        c["device_lost"] = lost is not None
        c["detected_ms"] = round((lost["qpc_ns"] - t) / 1e6) if lost else None
        c["how"] = lost["how"] if lost else None
        c["phase"] = lost["phase"] if lost else None
        c["reopen_ms"] = round((reopen["qpc_ns"] - t) / 1e6) if reopen else None
        c["reopen_attempts"] = reopen["attempts"] if reopen else None
        c["reopened_dir"] = reopen["dir"] if reopen else None
        c["outage_s"] = round((cut["restored_ns"] - t) / 1e9, 1)
        # The recording the cut met: the last capture that started before it.
        before = [s for s in starts if s["qpc_ns"] <= t]
        capture = None
        if before:
            s = before[-1]
            capture = next((e for e in captures if e["started_qpc_ns"] >= s["qpc_ns"] - 5000000 and
                            e["qpc_ns"] >= t), None)
        recording = capture is not None and capture["started_qpc_ns"] <= t
        c["recording"] = recording
        if recording:
            dev = [d for d in device_starts if d <= t and d >= capture["started_qpc_ns"]]
            t0 = dev[-1] if dev else capture["started_qpc_ns"]
            captured = max(0, (t - t0) * RATE // 1000000000)
            c["in_flight_lost_samples"] = max(0, captured - capture["bytes"] // BYTES_PER_SAMPLE)
        else:
            c["in_flight_lost_samples"] = 0
        # Until the recording went on: the next capture's start on the device.
        after = [d for d in device_starts if d > t]
        nxt = after[0] if after else None
        if nxt is None:
            later = [s for s in starts if s["qpc_ns"] > t]
            nxt = later[0]["qpc_ns"] if later else None
        c["not_recorded_samples"] = (nxt - t) * RATE // 1000000000 if nxt else None
        c["recording_resumed_ms"] = round((nxt - t) / 1e6) if nxt else None
        per_cut.append(c)

    first, last = (in_run[0], in_run[-1]) if in_run else ({}, {})
    warm_first = warm[0] if warm else {}
    summary = {
        "profile": a.profile, "seconds": a.seconds, "cut_every_s": a.cut_every, "cut_seconds": a.cut_seconds,
        "record_seconds": a.record_seconds, "buffers": a.buffers, "host_exit": host_exit, "cycles": cycles,
        "captures": len(captures), "cuts": per_cut, "clients": clients,
        "resources_start": first, "resources_warm": warm_first, "resources_end": last,
        "resources_samples": len(in_run),
        "handles_per_hour": slope_per_hour(warm, "handles") if len(warm) > 1 else None,
        "commit_bytes_per_hour": slope_per_hour(warm, "commit_bytes") if len(warm) > 1 else None,
        "working_set_bytes_per_hour": slope_per_hour(warm, "working_set_bytes") if len(warm) > 1 else None,
        "resources_max": {k: max(r[k] for r in in_run) for k in ("handles", "commit_bytes", "working_set_bytes",
                                                                 "threads")} if in_run else {},
        "headers": {k: end[k] for k in ("handed_over", "returned_once", "duplicates", "unknown", "out_of_order",
                                        "missing", "flushed_in", "flushed_out")} if end else None,
        "losses": end["losses"] if end else None, "reopens": end["reopens"] if end else None,
        "stalls": end["stalls"] if end else None, "gave_up": end["gave_up"] if end else None,
        "queries": end["queries"] if end else None,
        "lost_outside_cuts_samples": outside, "loss_runs_outside_cuts": len(lost_runs),
        "recorded_s": round(sum(m["captured_samples"] for m in stopped) / RATE, 1),
        "delivered_s": round(sum(e["bytes"] for e in captures) / BYTES_PER_SAMPLE / RATE, 1),
        "unexplained_losses": [e for e in lost_events
                               if not any(c["cut_ns"] <= e["qpc_ns"] <= c["client_up_ns"] + 120 * 10**9
                                          for c in cuts)],
        "soak": soak,
    }
    return summary


def verdict(s, handles_bound):
    """What the run must hold, none of it a clock."""
    problems = []
    h = s["headers"]
    if h is None:
        problems.append("the host did not finish")
    else:
        for k in ("duplicates", "unknown", "out_of_order", "missing"):
            if h[k]:
                problems.append("headers %s: %d" % (k, h[k]))
        if h["handed_over"] != h["returned_once"]:
            problems.append("headers handed over %d, back once %d" % (h["handed_over"], h["returned_once"]))
    if s["gave_up"]:
        problems.append("the host gave up reopening")
    if s["lost_outside_cuts_samples"]:
        problems.append("%d samples lost outside the cuts" % s["lost_outside_cuts_samples"])
    for c in s["cuts"]:
        if c["reopen_ms"] is None and c.get("device_lost", True):
            problems.append("cut %d: no reopen after it" % c["number"])
    if s["unexplained_losses"]:
        problems.append("%d losses of the device away from any cut" % len(s["unexplained_losses"]))
    start, end = s["resources_warm"] or s["resources_start"], s["resources_end"]
    if start and end and end["handles"] - start["handles"] > handles_bound:
        problems.append("handles grew from %d (after the first cycle) to %d" % (start["handles"], end["handles"]))
    return problems


def fmt_bytes(n):
    return "%.1f MB" % (n / 1e6)


def report(s, problems):
    r0, rw, r1 = s["resources_start"], s["resources_warm"], s["resources_end"]
    lines = []
    lines.append("Soak on `%s`: %d s (%d cycles of %d s recorded and played back, %d captures), %d buffers of 100 ms, "
                 "a cut of %g s every %d s (%d cuts)" % (
                     s["profile"], s["seconds"], s["cycles"], s["record_seconds"], s["captures"], s["buffers"],
                     s["cut_seconds"], s["cut_every_s"], len(s["cuts"])))
    lines.append("")
    lines.append("| host process | at the load | after the first cycle | end | max | slope per hour from the first "
                 "cycle on (%d samples) |" % max(0, s["resources_samples"] - 1))
    lines.append("|---|---|---|---|---|---|")
    if r0 and r1:
        rw = rw or r0
        mx = s["resources_max"]
        slope = lambda k, scale=1.0: "-" if s[k] is None else "%+.2f" % (s[k] / scale)
        lines.append("| handles | %d | %d | %d | %d | %s |" % (r0["handles"], rw["handles"], r1["handles"],
                                                               mx["handles"], slope("handles_per_hour")))
        for key, name in (("commit_bytes", "commit charge"), ("working_set_bytes", "working set")):
            lines.append("| %s | %s | %s | %s | %s | %s MB |" % (
                name, fmt_bytes(r0[key]), fmt_bytes(rw[key]), fmt_bytes(r1[key]), fmt_bytes(mx[key]),
                slope(key + "_per_hour", 1e6)))
        lines.append("| threads | %d | %d | %d | %d | |" % (r0["threads"], rw["threads"], r1["threads"], mx["threads"]))
    lines.append("")
    h = s["headers"]
    if h:
        lines.append("Headers: %d handed over, %d back exactly once, %d twice, %d unknown, %d out of order, %d never "
                     "back; %d recording and %d playback headers handed back unfinished (at the cuts)." % (
                         h["handed_over"], h["returned_once"], h["duplicates"], h["unknown"], h["out_of_order"],
                         h["missing"], h["flushed_in"], h["flushed_out"]))
    lines.append("Recorded samples lost outside the cuts: %d (%d runs); %.1f s captured by the devices in the "
                 "recordings no cut met, %.1f s delivered to the application in all." % (
                     s["lost_outside_cuts_samples"], s["loss_runs_outside_cuts"], s["recorded_s"], s["delivered_s"]))
    if s["queries"]:
        q = s["queries"]
        lines.append("Queries from the second thread: %d calls, %d failed, the longest %d ms (a query asked while "
                     "the channel is down waits until the driver ends the device)." % (
                         sum(v["calls"] for v in q.values()), sum(v["failed"] for v in q.values()),
                         max(v["longest_ms"] for v in q.values())))
    lines.append("")
    lines.append("| cut | at | link down | met | seen by the application after | how | first successful reopen after | "
                 "attempts | captured, never delivered (samples) | not recorded until the recording went on |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")
    for c in s["cuts"]:
        lines.append("| %d | %s s | %s s | %s | %s | %s | %s | %s | %s | %s |" % (
            c["number"], c["at_s"], c["outage_s"], ("recording" if c["recording"] else (c["phase"] or "-")),
            "%d ms" % c["detected_ms"] if c["detected_ms"] is not None else "-", c["how"] or "-",
            "%d ms (%s)" % (c["reopen_ms"], c["reopened_dir"]) if c["reopen_ms"] is not None
            else "never" if c.get("device_lost", True) else NO_LOSS,
            c["reopen_attempts"] or "-", c["in_flight_lost_samples"],
            "%d samples (%.1f s)" % (c["not_recorded_samples"], c["not_recorded_samples"] / RATE)
            if c["not_recorded_samples"] is not None else "-"))
    lines.append("")
    lines.append("Verdict: %s" % ("holds" if not problems else "; ".join(problems)))
    return "\n".join(lines) + "\n"


def row(name, sid, s, problems, cut_numbers):
    """One session's line of the loaded soak's table, and its figures."""
    start, end = s["resources_warm"] or s["resources_start"], s["resources_end"]
    h = s["headers"] or {}
    reopen = {c["number"]: c["reopen_ms"] if c.get("device_lost", True) else NO_LOSS for c in s["cuts"]}
    figures = {
        "session": name, "id": sid, "host_exit": s["host_exit"], "problems": problems,
        "handles_warm": start.get("handles"), "handles_end": end.get("handles"),
        "handles_grown": end["handles"] - start["handles"] if start and end else None,
        "handles_per_hour": s["handles_per_hour"],
        "commit_bytes_end": end.get("commit_bytes"), "commit_bytes_per_hour": s["commit_bytes_per_hour"],
        "handed_over": h.get("handed_over"), "returned_once": h.get("returned_once"),
        "duplicates": h.get("duplicates"), "missing": h.get("missing"),
        "lost_outside_cuts_samples": s["lost_outside_cuts_samples"],
        "losses": s["losses"], "reopens": s["reopens"], "stalls": s["stalls"],
        "reopen_ms": [reopen.get(n, "none") for n in cut_numbers],
    }
    dash = lambda v, fmt="%d": "-" if v is None else fmt % v
    line = "| %s | %s | %s → %s | %s | %s | %s MB | %s / %s / %s / %s | %d | %s / %s / %s | %s | %s |" % (
        name, sid or "-", dash(figures["handles_warm"]), dash(figures["handles_end"]),
        dash(s["handles_per_hour"], "%+.1f"),
        fmt_bytes(end["commit_bytes"]) if end else "-", dash(s["commit_bytes_per_hour"] and
                                                            s["commit_bytes_per_hour"] / 1e6, "%+.2f"),
        dash(h.get("handed_over")), dash(h.get("returned_once")), dash(h.get("duplicates")), dash(h.get("missing")),
        s["lost_outside_cuts_samples"], dash(s["losses"]), dash(s["reopens"]), dash(s["stalls"]),
        " | ".join("-" if r == "none" else r if r == NO_LOSS else "never" if r is None else "%d" % r
                   for r in figures["reopen_ms"]),
        "holds" if not problems else "; ".join(problems))
    return line, figures


def combined(a, results):
    """The loaded soak's report over every session (text) and its figures:
    a line per session, the totals, the worst session and the verdict over
    all of them."""
    cut_numbers = sorted({c["number"] for _, s, _ in results for c in s["cuts"]})
    lines = ["Loaded soak on `%s`: %d sessions under one wineserver, their hosts started %d ms apart; %d s each "
             "(%d s recorded, then played back), %d buffers of 100 ms, a cut of %g s every %d s (%d cuts)" % (
                 a.profile, len(results), a.start_every_ms, a.seconds, a.record_seconds, a.buffers, a.cut_seconds,
                 a.cut_every, len(cut_numbers)), ""]
    lines.append("| session | id | handles after the first cycle → end | handles per hour | commit charge at the "
                 "end | per hour | headers handed over / back once / twice / missing | samples lost outside the "
                 "cuts | devices lost / reopened / of them stalled | %s | verdict |" % " | ".join("cut %d reopen ms" % n for n in cut_numbers))
    lines.append("|---|---|---|---|---|---|---|---|---|%s---|" % ("---|" * len(cut_numbers)))
    rows = []
    for session, s, problems in results:
        line, figures = row(session.name, session.id, s, problems, cut_numbers)
        lines.append(line)
        rows.append(figures)
    total = lambda k: sum(r[k] or 0 for r in rows)
    reopens = [(r["session"], n, ms) for r in rows for n, ms in zip(cut_numbers, r["reopen_ms"])
               if ms not in ("none", NO_LOSS)]
    done = sorted(ms for _, _, ms in reopens if ms is not None)
    never = ["%s cut %d" % (name, n) for name, n, ms in reopens if ms is None]
    grown = [r for r in rows if r["handles_grown"] is not None]
    totals = {
        "sessions": len(rows), "holding": sum(1 for r in rows if not r["problems"]),
        "handed_over": total("handed_over"), "returned_once": total("returned_once"),
        "duplicates": total("duplicates"), "missing": total("missing"),
        "lost_outside_cuts_samples": total("lost_outside_cuts_samples"),
        "reopens": len(done), "cuts_met": len(reopens), "never_reopened": never,
        "reopen_median_ms": statistics.median(done) if done else None,
        "reopen_max_ms": done[-1] if done else None,
        "handles_grown_max": max(r["handles_grown"] for r in grown) if grown else None,
        "handles_per_hour_max": max((r["handles_per_hour"] for r in rows if r["handles_per_hour"] is not None),
                                    default=None),
        "commit_bytes_per_hour_max": max((r["commit_bytes_per_hour"] for r in rows
                                          if r["commit_bytes_per_hour"] is not None), default=None),
    }
    lines.append("")
    lines.append("Totals: %d of %d sessions hold; headers %d handed over, %d back once, %d twice, %d missing; %d "
                 "samples lost outside the cuts; %d of %d cuts met by a host followed by a reopen (median %s ms, "
                 "slowest %s ms)%s; handles grown at most %s after the first cycle (slope at most %s per hour), "
                 "commit charge at most %s MB per hour." % (
                     totals["holding"], len(rows), totals["handed_over"], totals["returned_once"],
                     totals["duplicates"], totals["missing"], totals["lost_outside_cuts_samples"], len(done),
                     len(reopens), "%d" % totals["reopen_median_ms"] if done else "-",
                     totals["reopen_max_ms"] if done else "-", ("; never: " + ", ".join(never)) if never else "",
                     totals["handles_grown_max"], "-" if totals["handles_per_hour_max"] is None else
                     "%+.1f" % totals["handles_per_hour_max"], "-" if totals["commit_bytes_per_hour_max"] is None
                     else "%+.2f" % (totals["commit_bytes_per_hour_max"] / 1e6)))

    def slowest(r):
        return max((1 << 40 if ms is None else ms for ms in r["reopen_ms"] if ms not in ("none", NO_LOSS)), default=0)

    def grown(r):
        return r["handles_grown"] if r["handles_grown"] is not None else 1 << 30
    # The worst: the most problems, then the slowest reopen, then the most handles grown.
    worst = max(rows, key=lambda r: (len(r["problems"]), slowest(r), grown(r)))
    most = max(rows, key=lambda r: (grown(r), slowest(r)))
    lines.append("Worst session: %s (handles %s → %s, devices lost %s times, reopens %s ms)%s; the most handles "
                 "grown: %s (%s → %s)." % (
                     worst["session"], worst["handles_warm"], worst["handles_end"], worst["losses"],
                     ", ".join("never" if ms is None else "-" if ms == "none" else str(ms)
                               for ms in worst["reopen_ms"]),
                     (": " + "; ".join(worst["problems"])) if worst["problems"] else ", holds", most["session"],
                     most["handles_warm"], most["handles_end"]))
    problems = ["%s: %s" % (r["session"], p) for r in rows for p in r["problems"]]
    lines.append("")
    lines.append("Verdict: %s" % ("holds" if not problems else "; ".join(problems)))
    summary = {"profile": a.profile, "sessions": len(rows), "seconds": a.seconds, "cut_every_s": a.cut_every,
               "cut_seconds": a.cut_seconds, "record_seconds": a.record_seconds, "buffers": a.buffers,
               "start_every_ms": a.start_every_ms, "cpus": a.cpus or "all", "per_session": rows,
               "totals": totals, "worst": worst["session"], "most_handles_grown": most["session"],
               "problems": problems}
    return "\n".join(lines) + "\n", summary, problems


def write(folder, summary, text):
    with open(os.path.join(folder, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    with open(os.path.join(folder, "report.md"), "w") as f:
        f.write(text)


def soak(a):
    """The soak of A (inside the link): the report printed and written; 1
    when the run does not hold (any session's)."""
    results = []
    for session, host_exit, cuts, clients in run(a):
        s = analyse(a, session.folder, host_exit, cuts, clients)
        problems = verdict(s, a.handles_bound)
        s["problems"] = problems
        write(session.folder, s, report(s, problems))
        results.append((session, s, problems))
    if a.sessions == 1:
        text = report(results[0][1], results[0][2])
        problems = results[0][2]
    else:
        # Each session's own report is in its folder; the work folder's is over all of them.
        text, summary, problems = combined(a, results)
        write(a.work, summary, text)
    print(text, end="", flush=True)
    return 1 if problems else 0
