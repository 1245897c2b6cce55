"""zel demo: the main job, a dictation recorded and played back end to end."""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time
import wave

from . import cmd_build, cmd_setup, common, speech

HELP = "the main job: a dictation recorded and played back through the driver, end to end (about a minute)"
DESCRIPTION = """\
Sets up the machine (once) and builds what the dictation runs, then starts
the client counterpart stand-in with a spoken source (human speech from
pocketsphinx-testdata; espeak-ng when that is missing; a generated
speech-like signal when both are), records it through the driver at 16 kHz
with the host tool, plays the recording back through the driver into the
client's output file, and prints a summary with what a speech recognizer
hears of the source and of the recording. Everything it makes is under
build/demo/. The last line is the verdict: PASS (exit code 0) when the
recording equals the source, the playback the recording, and nothing was
lost on the way; else FAIL with the reason (exit code 1).

About a minute once built (the first time also the setup and the build).
The recording lasts as long as the source and a second more;
ZEL_DEMO_SECONDS sets another length. No root, no display."""



# zelhost's exit code for a recording that is not whole.
NOT_WHOLE = 3


def source_ended_first(record_txt, spoken):
    """Whether all that a recording of a file source missed came after the file's end.

    The client stops sending at the end of its file, and the recording runs a
    second longer, so zelhost rightly calls the sound short. That is the demo's
    design, not a loss, when the device kept its client and every gap began
    at or after the end of the source."""
    if not spoken:
        return False
    with open(record_txt, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if "lost its client" in text:
        return False
    gaps = [float(m) for m in re.findall(r"^gap: .* after (\d+(?:\.\d+)?) s of the recording", text, re.M)]
    return bool(gaps) and min(gaps) >= spoken["seconds"] - 0.2

def configure(parser):
    parser.add_argument("--x86", action="store_true",
                        help="through the 32-bit driver from the 32-bit host (build/win32), as a 32-bit "
                             "application dictates")


class DemoClient:
    """The client stand-in on loopback, its files named after the step."""

    def __init__(self, work, name, options):
        self.port_file = os.path.join(work, name + ".port")
        self.out = open(os.path.join(work, name + ".client.txt"), "w")
        self.proc = subprocess.Popen([common.CLIENT, "--listen", "127.0.0.1:0", "--port-file", self.port_file,
                                      "--transcript", os.path.join(work, name + ".transcript.jsonl")] + options,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        for _ in range(200):
            if os.path.exists(self.port_file) and os.path.getsize(self.port_file):
                break
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.endpoint = "127.0.0.1:" + f.read().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()


def tee(cmd, path, **kwargs):
    """Runs CMD, its output shown as it comes and kept in PATH."""
    with open(path, "w") as keep:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=None, **kwargs)
        for chunk in iter(lambda: proc.stdout.read1(4096), b""):
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
            keep.write(chunk.decode(errors="replace"))
        return proc.wait()


def host_kind(bin_dir):
    """What `zelhost info` says of its process; with nothing listening the
    load then fails at once."""
    env = dict(os.environ, ZEL_BRIDGE_ENDPOINT="127.0.0.1:1")
    out = subprocess.run([common.WINE_RUN, "zelhost.exe", "info"], cwd=bin_dir, env=env, capture_output=True,
                         text=True).stdout
    return " ".join(line[len("process: "):] for line in out.replace("\r", "").splitlines()
                    if line.startswith("process: "))


def pcm(path):
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), w.readframes(w.getnframes())


def summary(work, source):
    """Prints the summary; returns what it found wrong, each as a reason (an
    empty list when the dictation is whole)."""
    problems = []

    def transcript(name):
        return common.read_jsonl(os.path.join(work, name + ".transcript.jsonl"))

    channels, bits, rate, recorded = pcm(os.path.join(work, "recorded.wav"))
    print(f"recorded: {len(recorded)} bytes, {rate} Hz, {bits} bit, {channels} channel(s)")
    rec = transcript("record")
    chunks = sum(1 for m in rec if m.get("name") == "REMOTEWIDM_WIM_DATA")
    buffers = sum(1 for m in rec if m.get("name") == "REMOTEWIDM_ADDBUFFER")
    events = {n: sum(1 for m in rec if m.get("name") == n) for n in ("REMOTEWIDM_VOR", "REMOTEWIDM_EOS")}
    print(f"record buffers announced: {buffers}, recorded chunks sent by the client: {chunks}, "
          f"VOR events: {events['REMOTEWIDM_VOR']}, EOS events: {events['REMOTEWIDM_EOS']}")
    lost = sum(m.get("lost_samples", 0) for m in rec if m.get("event") == "record_stopped")
    print(f"samples the client device lost (no buffer, store full): {lost}")
    if lost:
        problems.append(f"the client device lost {lost} samples")
    if not recorded:
        problems.append("nothing was recorded")
    if source:
        _, _, _, original = pcm(source)
        same = original[:len(recorded)] == recorded
        print(f"recording equals the source (first {len(recorded)} bytes): {'yes' if same else 'NO'}")
        if not same:
            problems.append("the recording differs from the source")
    played_path = os.path.join(work, "played.wav")
    if os.path.exists(played_path):
        _, _, _, played = pcm(played_path)
        print(f"played back: {len(played)} bytes; equals the recording: {'yes' if played == recorded else 'NO'}")
        if played != recorded:
            problems.append("the playback differs from the recording")
    else:
        print("played back: no output file")
        problems.append("the client wrote no playback file")
    gaps = [m for m in transcript("play") if m.get("event") == "play_underrun"]
    print(f"gaps in the client's playback: {len(gaps)}")
    if gaps:
        problems.append(f"the client's playback had {len(gaps)} gap(s)")
    if source:
        with open(os.path.join(work, "source.json")) as f:
            spoken = json.load(f)
        print()
        if not speech.recognizer_present():
            print(f"what the recognizer hears: not heard ({speech.RECOGNIZER} is missing)")
        else:
            heard = speech.compare(source, os.path.join(work, "recorded.wav"), lost)
            librivox = spoken["kind"] == "librivox"
            said = spoken["text"] if librivox else " ".join(
                "".join(c for c in w.lower() if c.isalpha() or c == "'") for w in spoken["text"].split())
            print(f"what was said ({'the transcription of the excerpts' if librivox else 'the text espeak-ng spoke'}):")
            print(f"  {said}")
            print(f"what the recognizer ({speech.RECOGNIZER}) hears of the source:")
            print(f"  {heard['source_text']}")
            print("what it hears of the recording through the driver:")
            print(f"  {heard['recording_text']}")
            print(f"word error rate of the recording against the source's recognition: {heard['wer']:g} "
                  f"({heard['errors']} word errors in {heard['words']} words; 0 when nothing was lost)")
            if heard["errors"]:
                problems.append(f"the recognizer hears {heard['errors']} word(s) of the recording otherwise than "
                                "of the source")
            print(f"(the recognizer's own word error rate on the source, against what was said: "
                  f"{speech.word_error_rate(said, heard['source_text']):.2f})")
            with open(os.path.join(work, "recognized.json"), "w") as f:
                json.dump(heard, f)
        print()
    print(f"driver log: {os.path.join(work, 'driver.log')}")
    print(f"client transcripts: {os.path.join(work, 'record.transcript.jsonl')}, "
          f"{os.path.join(work, 'play.transcript.jsonl')}")
    return problems


def logs_named():
    """The logs of the setup and the build that there are to look at: the
    build always writes its own; the setup only when it installs."""
    setup_log = os.path.join(common.BUILD, "setup.log")
    return "build/setup.log, build/build.log" if os.path.exists(setup_log) else "build/build.log"


def run(args):
    """The dictation, then a last line PASS or FAIL with the reason; the exit
    code is 0 for PASS only."""
    try:
        problems = dictate(args)
    except SystemExit as stop:
        # The setup and the build say what failed before they stop.
        problems = ["the setup or the build failed (%s)" % logs_named()] if stop.code else []
    except Exception as error:  # the verdict must come whatever broke
        problems = ["the demo itself broke: %s: %s" % (type(error).__name__, error)]
    if problems:
        print("FAIL: " + "; ".join(problems), flush=True)
        return 1
    print("PASS: the dictation recorded and played back whole through the driver", flush=True)
    return 0


def dictate(args):
    tree = "win32" if args.x86 else "win"
    print("== setting up and building what the dictation runs (output in %s) ==" % logs_named(), flush=True)
    cmd_setup.setup(quiet=True)
    cmd_build.build("dictation-x86" if args.x86 else "dictation", quiet=True)
    os.environ["ZEL_BUILD_DIR"] = common.BUILD
    work = os.path.join(common.BUILD, "demo")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bin_dir = common.shipped(tree)
    print("== the host and the driver of build/%s: %s ==" % (tree, host_kind(bin_dir)), flush=True)

    wav = os.path.join(work, "speech.wav")
    spoken = speech.make_source(wav)
    with open(os.path.join(work, "source.json"), "w") as f:
        f.write(json.dumps(spoken) + "\n")
    if spoken:
        source_args, source = ["--record-from", wav], wav
        note = ("human speech, LibriVox excerpts of pocketsphinx-testdata (%s)" % wav if spoken["kind"] == "librivox"
                else "speech synthesised by espeak-ng (%s)" % wav)
        # The whole source, and a second for the device to send its last buffer.
        seconds = math.ceil(spoken["seconds"]) + 1
    else:
        source_args, source, note, seconds = ["--record-signal", "speech", "--seed", "7"], None, \
            "a generated speech-like signal", 4
    seconds = int(os.environ.get("ZEL_DEMO_SECONDS") or seconds)
    os.environ["XZELLOG_FILE"] = common.windows_path(os.path.join(work, "driver.log"))
    os.environ["XZELLOG_LEVEL"] = "message"
    recorded = common.windows_path(os.path.join(work, "recorded.wav"))

    print("== recording %d s of %s through the driver ==" % (seconds, note), flush=True)
    client = DemoClient(work, "record", source_args)
    try:
        code = tee([common.WINE_RUN, "zelhost.exe", "record", recorded, "--rate", "16000", "--bits", "16", "--channels",
                    "1", "--seconds", str(seconds), "--vor-level", "10", "--eos-level", "8", "--eos-time-ms", "300",
                    "--format-query", "--query-thread", "1000"], os.path.join(work, "record.txt"), cwd=bin_dir,
                   env=dict(os.environ, ZEL_BRIDGE_ENDPOINT=client.endpoint))
    finally:
        client.stop()
    if code == NOT_WHOLE and source_ended_first(os.path.join(work, "record.txt"), spoken):
        print("(zelhost calls the recording short: it ran past the end of the source file, as the demo asks)")
    elif code != 0:
        return ["zelhost record ended with exit code %d (its output: build/demo/record.txt)" % code]

    print("\n== playing the recording back through the driver ==", flush=True)
    client = DemoClient(work, "play", ["--play-out", os.path.join(work, "played.wav")])
    try:
        code = tee([common.WINE_RUN, "zelhost.exe", "play", recorded, "--format-query"],
                   os.path.join(work, "play.txt"), cwd=bin_dir, env=dict(os.environ, ZEL_BRIDGE_ENDPOINT=client.endpoint))
        time.sleep(0.5)
    finally:
        client.stop()
    if code != 0:
        return ["zelhost play ended with exit code %d (its output: build/demo/play.txt)" % code]

    print("\n== summary ==", flush=True)
    return summary(work, source)
