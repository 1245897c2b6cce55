#!/usr/bin/env python3
"""Dictation over an impaired link: one profile of scripts/netlink.sh (run
inside `netlink.sh run PROFILE --`), for each count of 100 ms buffers in
flight, a recording and a playback at 16 kHz 16-bit mono through the driver,
with the client stand-in in real time in the link's namespace.

Figures per run (JSON lines appended to --out):
- recorded samples the device lost (no buffer, store full) per minute;
- latency from the device's capture of a buffer's last sample (the client's
  CLOCK_MONOTONIC_RAW) to its WIM_DATA callback in the host (Wine's
  QueryPerformanceCounter, the same clock): median, p99, maximum;
- gaps in the client's playback per minute;
- the round trip of a query (WIDM_GETVORLEVEL ...) asked while recording;
- the word error rate of what a speech recognizer hears of the recording
  against what it hears of the stretch of the source the device captured
  (scripts/speech.py; the source is human speech, looped).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import wave

import speech


def percentile(values, p):
    if not values:
        return None
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def read_jsonl(path):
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


class Client:
    """zelclient in the link's namespace, listening on its address there: on
    the port given, or on one of its choosing when the port is 0. The files
    of a client are named after it in WORK (NAME.port, NAME.transcript.jsonl,
    NAME.client.txt)."""

    def __init__(self, exe, work, name, options, port=0):
        self.port_file = os.path.join(work, name + ".port")
        self.transcript = os.path.join(work, name + ".transcript.jsonl")
        for f in (self.port_file, self.transcript):
            if os.path.exists(f):
                os.remove(f)
        cmd = ["ip", "netns", "exec", os.environ["ZEL_NET_NS"], exe,
               "--listen", "%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], port), "--port-file", self.port_file,
               "--transcript", self.transcript] + options
        self.log = open(os.path.join(work, name + ".client.txt"), "w")
        # A client ends by a signal: its leak check is not wanted.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        for _ in range(400):
            if os.path.exists(self.port_file) and open(self.port_file).read().strip():
                break
            if self.proc.poll() is not None:
                break
            time.sleep(0.025)
        self.port = port or int(open(self.port_file).read().strip())

    def endpoint(self):
        return "%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], self.port)

    def kill(self):
        """The client gone at once, as with its connection in a cut."""
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        return read_jsonl(self.transcript)


def client_exe(root):
    return os.path.join(root, "build/native/standins/zelclient/zelclient")


def host(root, work, args, endpoint, name):
    env = dict(os.environ, ZEL_BUILD_DIR=os.path.join(root, "build"), ZEL_BRIDGE_ENDPOINT=endpoint,
               XZELLOG_LEVEL="error", XZELLOG_FILE=windows_path(os.path.join(work, name + ".driver.log")))
    bin_dir = os.path.join(root, "build/win/bin")
    with open(os.path.join(work, name + ".host.txt"), "w") as out:
        return subprocess.run([os.path.join(root, "tools/wine-run"), "zelhost.exe"] + args, cwd=bin_dir, env=env,
                              stdout=out, stderr=subprocess.STDOUT).returncode


def recording_figures(transcript, host_lines):
    """What one recording got, from the client's transcript and the host's
    --timing lines (a "closed" line where the host closed the device and
    opened it again): the latency of each buffer from the capture of its last
    sample to its WIM_DATA (ms), the round trip of each query (ms), and the
    device's captured and lost samples."""
    def segments(lines, is_item, is_end):
        # One list per capture: a device closed and opened again starts anew.
        out = [[]]
        for m in lines:
            if is_item(m):
                out[-1].append(m)
            elif is_end(m):
                out.append([])
        return out

    captured = segments(transcript, lambda m: m.get("event") == "record_captured",
                        lambda m: m.get("event") == "record_stopped")
    data = segments(host_lines, lambda m: "wim_data" in m, lambda m: "closed" in m)
    # The driver hands buffers back in the order the device completed them;
    # the buffers the reset returned come after and have no capture time.
    latencies = [(d["qpc_ns"] - c["captured_ns"]) / 1e6
                 for cs, ds in zip(captured, data) for c, d in zip(cs, ds)]
    stopped = [m for m in transcript if m.get("event") == "record_stopped"]
    return {
        "latencies_ms": latencies,
        "queries_ms": [m["us"] / 1000.0 for m in host_lines if "query" in m],
        "lost_samples": sum(m["lost_samples"] for m in stopped),
        "captured_samples": sum(m["captured_samples"] for m in stopped),
        "losses": sum(m["losses"] for m in stopped),
    }


def record_run(root, work, profile, buffers, seconds, spoken):
    name = "%s-%d-record" % (profile, buffers)
    source = ["--record-from", spoken, "--loop"] if spoken else ["--record-signal", "speech", "--seed", "7"]
    client = Client(client_exe(root), work, name, source)
    timing = os.path.join(work, name + ".timing.jsonl")
    if os.path.exists(timing):
        os.remove(timing)
    code = host(root, work, ["record", windows_path(os.path.join(work, name + ".wav")), "--rate", "16000",
                             "--bits", "16", "--channels", "1", "--seconds", str(seconds), "--buffers",
                             str(buffers), "--buffer-bytes", "3200", "--query-thread", "250",
                             "--timing", windows_path(timing)], client.endpoint(), name)
    transcript = client.stop()
    figures = recording_figures(transcript, read_jsonl(timing))
    latencies, queries = figures["latencies_ms"], figures["queries_ms"]
    lost, captured_samples = figures["lost_samples"], figures["captured_samples"]
    minutes = captured_samples / 16000.0 / 60.0 if captured_samples else seconds / 60.0
    heard = {"wer": None, "errors": None, "words": None}
    if spoken and os.path.exists(os.path.join(work, name + ".wav")):
        heard = speech.compare(spoken, os.path.join(work, name + ".wav"), lost, loop=True)
        with open(os.path.join(work, name + ".recognized.json"), "w") as f:
            json.dump(heard, f)
    return {
        "host_exit": code,
        "captured_s": round(captured_samples / 16000.0, 2),
        "lost_samples": lost,
        "lost_per_min": round(lost / minutes, 1) if minutes else None,
        "losses": figures["losses"],
        "buffers_timed": len(latencies),
        "latency_median_ms": round(statistics.median(latencies), 1) if latencies else None,
        "latency_p99_ms": round(percentile(latencies, 99), 1) if latencies else None,
        "latency_max_ms": round(max(latencies), 1) if latencies else None,
        "query_calls": len(queries),
        "query_median_ms": round(statistics.median(queries), 1) if queries else None,
        "query_p99_ms": round(percentile(queries, 99), 1) if queries else None,
        "query_max_ms": round(max(queries), 1) if queries else None,
        "wer": heard["wer"],
        "wer_errors": heard["errors"],
        "wer_words": heard["words"],
    }


def speech_file(path, seconds):
    """A speech-like 16 kHz mono file for playback: the client's own signal,
    recorded through nothing but itself would do as well; a sum of harmonics
    in bursts is enough for the device's pace."""
    import math
    import random
    rnd = random.Random(7)
    frames = bytearray()
    t = 0
    n = seconds * 16000
    while t < n:
        burst = int(16000 * rnd.uniform(0.6, 1.8))
        pause = int(16000 * rnd.uniform(0.2, 1.8))
        f0 = rnd.uniform(100, 220)
        for i in range(burst):
            v = 0.5 * math.sin(2 * math.pi * f0 * i / 16000) * (0.6 + 0.4 * math.sin(2 * math.pi * 4 * i / 16000))
            frames += int(v * 32767).to_bytes(2, "little", signed=True)
        frames += b"\0\0" * pause
        t += burst + pause
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(bytes(frames[: n * 2]))


def play_run(root, work, profile, buffers, seconds, source):
    name = "%s-%d-play" % (profile, buffers)
    client = Client(client_exe(root), work, name, [])
    code = host(root, work, ["play", windows_path(source), "--buffers", str(buffers), "--buffer-bytes", "3200"],
                client.endpoint(), name)
    time.sleep(0.3)
    transcript = client.stop()
    gaps = [m for m in transcript if m.get("event") == "play_underrun"]
    stopped = [m for m in transcript if m.get("event") == "play_stopped"]
    played = sum(m["played_samples"] for m in stopped)
    minutes = played / 16000.0 / 60.0 if played else seconds / 60.0
    return {
        "play_exit": code,
        "played_s": round(played / 16000.0, 2),
        "gaps": len(gaps),
        "gaps_per_min": round(len(gaps) / minutes, 1) if minutes else None,
        "gap_ms_total": round(sum(g["ms"] for g in gaps), 1),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--buffers", default="2,4,8")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--out", required=True)
    a = parser.parse_args()
    os.makedirs(a.work, exist_ok=True)
    source = os.path.join(a.work, "play-%ds.wav" % a.seconds)
    if not os.path.exists(source):
        speech_file(source, a.seconds)
    spoken = os.path.join(a.work, "speech.wav")
    if not os.path.exists(spoken) and not speech.make_source(spoken):
        spoken = None
    for buffers in [int(b) for b in a.buffers.split(",")]:
        result = {"profile": a.profile, "buffers": buffers, "buffer_ms": 100}
        result.update(record_run(a.root, a.work, a.profile, buffers, a.seconds, spoken))
        result.update(play_run(a.root, a.work, a.profile, buffers, a.seconds, source))
        print(json.dumps(result), flush=True)
        with open(a.out, "a") as f:
            f.write(json.dumps(result) + "\n")


if __name__ == "__main__":
    sys.exit(main())
