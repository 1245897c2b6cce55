"""Dictation over an impaired link, the measurement inside the link: for one
profile of scripts/netlink.sh and each count of 100 ms buffers in flight, a
recording and a playback at 16 kHz 16-bit mono through the driver, with the
client stand-in in real time in the link's namespace.

Figures per run (JSON lines appended to the results):
- recorded samples the device lost (no buffer, store full) per minute;
- latency from the device's capture of a buffer's last sample (the client's
  CLOCK_MONOTONIC_RAW) to its WIM_DATA callback in the host (Wine's
  QueryPerformanceCounter, the same clock): median, p99, maximum;
- gaps in the client's playback per minute;
- the round trip of a query (WIDM_GETVORLEVEL ...) asked while recording;
- the word error rate of what a speech recognizer hears of the recording
  against what it hears of the stretch of the source the device captured
  (zeltools.speech; the source is human speech, looped).
"""
import json
import math
import os
import random
import statistics
import time
import wave

from . import common, speech
from .client import Client, host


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


def record_run(work, profile, buffers, seconds, spoken, query_ms=250):
    name = "%s-%d-record" % (profile, buffers)
    source = ["--record-from", spoken, "--loop"] if spoken else ["--record-signal", "speech", "--seed", "7"]
    client = Client(common.CLIENT, work, name, source)
    timing = os.path.join(work, name + ".timing.jsonl")
    if os.path.exists(timing):
        os.remove(timing)
    code = host(work, ["record", common.windows_path(os.path.join(work, name + ".wav")), "--rate", "16000",
                       "--bits", "16", "--channels", "1", "--seconds", str(seconds), "--buffers",
                       str(buffers), "--buffer-bytes", "3200", "--timing", common.windows_path(timing)] +
                (["--query-thread", str(query_ms)] if query_ms else []), client.endpoint(), name)
    transcript = client.stop()
    figures = recording_figures(transcript, common.read_jsonl(timing))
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
        "latency_p99_ms": round(common.percentile(latencies, 99), 1) if latencies else None,
        "latency_max_ms": round(max(latencies), 1) if latencies else None,
        "query_calls": len(queries),
        "query_median_ms": round(statistics.median(queries), 1) if queries else None,
        "query_p99_ms": round(common.percentile(queries, 99), 1) if queries else None,
        "query_max_ms": round(max(queries), 1) if queries else None,
        "wer": heard["wer"],
        "wer_errors": heard["errors"],
        "wer_words": heard["words"],
    }


def speech_file(path, seconds):
    """A speech-like 16 kHz mono file for playback: the client's own signal,
    recorded through nothing but itself would do as well; a sum of harmonics
    in bursts is enough for the device's pace."""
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


def play_run(work, profile, buffers, seconds, source):
    name = "%s-%d-play" % (profile, buffers)
    client = Client(common.CLIENT, work, name, [])
    code = host(work, ["play", common.windows_path(source), "--buffers", str(buffers), "--buffer-bytes", "3200"],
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


def measure(work, profile, buffers, seconds, out, query_ms=250):
    """The runs of one profile (inside its link): one JSON line per count of
    buffers, printed and appended to OUT."""
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "play-%ds.wav" % seconds)
    if not os.path.exists(source):
        speech_file(source, seconds)
    spoken = os.path.join(work, "speech.wav")
    if not os.path.exists(spoken) and not speech.make_source(spoken):
        spoken = None
    for count in buffers:
        result = {"profile": profile, "buffers": count, "buffer_ms": 100, "query_ms": query_ms}
        result.update(record_run(work, profile, count, seconds, spoken, query_ms))
        result.update(play_run(work, profile, count, seconds, source))
        print(json.dumps(result), flush=True)
        with open(out, "a") as f:
            f.write(json.dumps(result) + "\n")
