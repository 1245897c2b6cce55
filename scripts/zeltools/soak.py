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


def now_raw_ns():
    # The clock of Wine's QueryPerformanceCounter and of the client's capture stamps.
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


def client(a, number, source):
    """One incarnation of zelclient, on the fixed address, so that the bridge
    finds the next one where it found this."""
    return Client(a.client, a.work, "client-%d" % number, source, a.port)


def link(state):
    """The client's side of the link up or down (the namespace's tap)."""
    subprocess.run(["ip", "-n", os.environ["ZEL_NET_NS"], "link", "set", os.environ["ZEL_NET_NS"] + "c", state],
                   check=True)


def run(a):
    os.makedirs(a.work, exist_ok=True)
    source = ["--record-signal", "speech"]
    spoken = os.path.join(a.work, "speech.wav")
    if os.path.exists(spoken) or speech.make_source(spoken):
        source = ["--record-from", spoken, "--loop"]
    clients = [client(a, 1, source)]
    env = dict(os.environ, ZEL_BUILD_DIR=os.path.dirname(os.path.dirname(os.path.abspath(a.bin))),
               ZEL_BRIDGE_ENDPOINT="%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], a.port), XZELLOG_LEVEL="error",
               XZELLOG_FILE=common.windows_path(os.path.join(a.work, "driver.log")))
    events_path = os.path.join(a.work, "host.jsonl")
    host_cmd = [common.WINE_RUN, "--slot", "zelhost.exe", "soak", "--seconds", str(a.seconds),
                "--record-seconds", str(a.record_seconds), "--buffers", str(a.buffers), "--buffer-bytes", "3200",
                "--rate", str(RATE), "--bits", "16", "--channels", "1", "--query-thread", str(a.query_ms),
                "--reset-every", str(a.reset_every), "--sample-seconds", str(a.sample_seconds),
                "--give-up-seconds", str(a.give_up_seconds)] + (["--sample-phases"] if a.sample_phases else [])
    with open(events_path, "w") as events, open(os.path.join(a.work, "host.stderr.txt"), "w") as err:
        # A session of its own, so that an interrupted run ends the host and what it started.
        host = subprocess.Popen(host_cmd, cwd=a.bin, env=env, stdout=events, stderr=err, start_new_session=True)
    cuts = []
    started = time.monotonic()
    try:
        next_cut = a.cut_every
        while host.poll() is None:
            elapsed = time.monotonic() - started
            if a.cut_every and next_cut < a.seconds and elapsed >= next_cut:
                cut = {"number": len(cuts) + 1, "at_s": round(elapsed, 1), "cut_ns": now_raw_ns()}
                link("down")
                clients[-1].kill()
                time.sleep(a.cut_seconds)
                link("up")
                cut["restored_ns"] = now_raw_ns()
                clients.append(client(a, len(clients) + 1, source))
                cut["client_up_ns"] = now_raw_ns()
                cuts.append(cut)
                next_cut += a.cut_every
            time.sleep(0.05)
            if elapsed > a.seconds + a.give_up_seconds + 300:
                break
    finally:
        if host.poll() is None:
            os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        clients[-1].stop()
    with open(os.path.join(a.work, "cuts.json"), "w") as f:
        json.dump(cuts, f)
    return host.returncode, cuts, len(clients)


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


def analyse(a, host_exit, cuts, clients):
    host = common.read_jsonl(os.path.join(a.work, "host.jsonl"))
    transcripts = [common.read_jsonl(os.path.join(a.work, "client-%d.transcript.jsonl" % n))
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
    for cut in cuts:
        c = dict(cut)
        t = cut["cut_ns"]
        lost = next((e for e in lost_events if e["qpc_ns"] >= t), None)
        reopen = next((e for e in reopened if e["qpc_ns"] >= t), None)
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
        if c["reopen_ms"] is None:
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
            "%d ms (%s)" % (c["reopen_ms"], c["reopened_dir"]) if c["reopen_ms"] is not None else "never",
            c["reopen_attempts"] or "-", c["in_flight_lost_samples"],
            "%d samples (%.1f s)" % (c["not_recorded_samples"], c["not_recorded_samples"] / RATE)
            if c["not_recorded_samples"] is not None else "-"))
    lines.append("")
    lines.append("Verdict: %s" % ("holds" if not problems else "; ".join(problems)))
    return "\n".join(lines) + "\n"


def soak(a):
    """The soak of A (inside the link): the report printed and written; 1
    when the run does not hold."""
    host_exit, cuts, clients = run(a)
    s = analyse(a, host_exit, cuts, clients)
    problems = verdict(s, a.handles_bound)
    s["problems"] = problems
    with open(os.path.join(a.work, "summary.json"), "w") as f:
        json.dump(s, f, indent=1)
    text = report(s, problems)
    with open(os.path.join(a.work, "report.md"), "w") as f:
        f.write(text)
    print(text, end="", flush=True)
    return 1 if problems else 0
