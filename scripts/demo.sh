#!/usr/bin/env bash
# The main job: a dictation recorded and played back end to end.
#
# Sets up the machine (once) and builds what the dictation runs, then starts
# the client counterpart stand-in with a spoken source (human speech from
# pocketsphinx-testdata; espeak-ng when that is missing; a generated
# speech-like signal when both are), records it through the driver at 16 kHz
# with the host tool, plays the recording back through the driver into the
# client's output file, and prints a summary with what a speech recognizer
# hears of the source and of the recording (scripts/speech.py).
#
#   demo.sh [--x86]    --x86: through the 32-bit driver from the 32-bit host
#                      (build/win32), as a 32-bit application dictates
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree=win
build_set=dictation
case "${1:-}" in
  "") ;;
  --x86) tree=win32; build_set=dictation-x86 ;;
  *) echo "demo.sh: unknown argument $1" >&2; exit 2 ;;
esac
echo "== setting up and building what the dictation runs (output in build/setup.log, build/build.log) =="
"$root/scripts/setup.sh" --quiet
"$root/scripts/build.sh" --quiet "$build_set"
export ZEL_BUILD_DIR="$root/build"

work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
client="$root/build/native/standins/zelclient/zelclient"
bin="$root/build/$tree/bin"
# The host says which kind of process it is before it loads the plug-in; with
# nothing listening the load then fails at once.
echo "== the host and the driver of build/$tree: $(cd "$bin" && ZEL_BRIDGE_ENDPOINT=127.0.0.1:1 \
  "$root/tools/wine-run" zelhost.exe info 2>/dev/null | tr -d '\r' | sed -n 's/^process: //p') =="

python3 "$root/scripts/speech.py" source "$work/speech.wav" >"$work/source.json"
source_args=(--record-signal speech --seed 7)
source_note="a generated speech-like signal"
seconds=4
if [ "$(cat "$work/source.json")" != null ]; then
  source_args=(--record-from "$work/speech.wav")
  read -r kind length < <(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(s["kind"], s["seconds"])' "$work/source.json")
  case "$kind" in
    librivox) source_note="human speech, LibriVox excerpts of pocketsphinx-testdata ($work/speech.wav)" ;;
    *) source_note="speech synthesised by espeak-ng ($work/speech.wav)" ;;
  esac
  # The whole source, and a second for the device to send its last buffer.
  seconds=$(python3 -c 'import math,sys; print(math.ceil(float(sys.argv[1])) + 1)' "$length")
fi
seconds="${ZEL_DEMO_SECONDS:-$seconds}"

client_run() {
  "$client" --listen 127.0.0.1:0 --port-file "$work/$1.port" --transcript "$work/$1.transcript.jsonl" "${@:2}" \
    >"$work/$1.client.txt" 2>&1 &
  client_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/$1.port" ] && break; sleep 0.05; done
  export ZEL_BRIDGE_ENDPOINT="127.0.0.1:$(cat "$work/$1.port")"
}
trap 'kill ${client_pid:-} 2>/dev/null || true' EXIT

export XZELLOG_FILE="$(echo "Z:$work/driver.log" | tr / '\\')"
export XZELLOG_LEVEL=message

echo "== recording ${seconds} s of $source_note through the driver =="
client_run record "${source_args[@]}"
(cd "$bin" && "$root/tools/wine-run" zelhost.exe record "Z:$(echo "$work/recorded.wav" | tr / '\\')" \
  --rate 16000 --bits 16 --channels 1 --seconds "$seconds" --vor-level 10 --eos-level 8 --eos-time-ms 300 \
  --format-query --query-thread 1000) \
  | tee "$work/record.txt"
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true

echo
echo "== playing the recording back through the driver =="
client_run play --play-out "$work/played.wav"
(cd "$bin" && "$root/tools/wine-run" zelhost.exe play "Z:$(echo "$work/recorded.wav" | tr / '\\')" --format-query) | tee "$work/play.txt"
sleep 0.5
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true

echo
echo "== summary =="
python3 - "$work" "${source_args[1]:-}" "$root/scripts" <<'PY'
import json, os, sys, wave

work, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
import speech

def pcm(path):
    with wave.open(path, "rb") as w:
        return w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), w.readframes(w.getnframes())

def transcript(name):
    lines = []
    path = os.path.join(work, name + ".transcript.jsonl")
    if os.path.exists(path):
        with open(path) as f:
            lines = [json.loads(l) for l in f if l.strip()]
    return lines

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
if source and source.endswith(".wav") and os.path.exists(source):
    _, _, _, original = pcm(source)
    same = original[:len(recorded)] == recorded
    print(f"recording equals the source (first {len(recorded)} bytes): {'yes' if same else 'NO'}")
played_path = os.path.join(work, "played.wav")
if os.path.exists(played_path):
    _, _, _, played = pcm(played_path)
    print(f"played back: {len(played)} bytes; equals the recording: {'yes' if played == recorded else 'NO'}")
else:
    print("played back: no output file")
gaps = [m for m in transcript("play") if m.get("event") == "play_underrun"]
print(f"gaps in the client's playback: {len(gaps)}")
if source and source.endswith(".wav") and os.path.exists(source):
    with open(os.path.join(work, "source.json")) as f:
        spoken = json.load(f)
    print()
    if not speech.recognizer_present():
        print(f"what the recognizer hears: not heard ({speech.RECOGNIZER} is missing)")
    else:
        heard = speech.compare(source, os.path.join(work, "recorded.wav"), lost)
        said = spoken["text"] if spoken["kind"] == "librivox" else " ".join(
            "".join(c for c in w.lower() if c.isalpha() or c == "'") for w in spoken["text"].split())
        print(f"what was said ({'the transcription of the excerpts' if spoken['kind'] == 'librivox' else 'the text espeak-ng spoke'}):")
        print(f"  {said}")
        print(f"what the recognizer ({speech.RECOGNIZER}) hears of the source:")
        print(f"  {heard['source_text']}")
        print(f"what it hears of the recording through the driver:")
        print(f"  {heard['recording_text']}")
        print(f"word error rate of the recording against the source's recognition: {heard['wer']:g} "
              f"({heard['errors']} word errors in {heard['words']} words; 0 when nothing was lost)")
        print(f"(the recognizer's own word error rate on the source, against what was said: "
              f"{speech.word_error_rate(said, heard['source_text']):.2f})")
        with open(os.path.join(work, "recognized.json"), "w") as f:
            json.dump(heard, f)
    print()
print(f"driver log: {os.path.join(work, 'driver.log')}")
print(f"client transcripts: {os.path.join(work, 'record.transcript.jsonl')}, {os.path.join(work, 'play.transcript.jsonl')}")
PY
