"""Spoken sources for a dictation, and what a speech recognizer hears of them.

The source is human speech: a few LibriVox excerpts of Debian's
pocketsphinx-testdata (16 kHz mono, with their transcriptions), joined with
short pauses. Where that data set is missing, espeak-ng speaks a dictated
letter instead (brought to 16 kHz here). The recognizer is Debian's
pocketsphinx_continuous with its en-us model (pocketsphinx,
pocketsphinx-en-us).

A recording through the driver is judged by what the recognizer hears of it
against what it hears of the same stretch of the source: the word error rate
(substitutions, deletions and insertions over the words of the source's
recognition), 0 when nothing was lost.

`zel speech` gives these at the command line.
"""
import array
import os
import shutil
import subprocess
import tempfile
import wave

RATE = 16000
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
EXCERPTS = ("sense_and_sensibility_01_austen_64kb-0880",
            "sense_and_sensibility_01_austen_64kb-0890",
            "sense_and_sensibility_01_austen_64kb-0930")
LEAD_MS = 300
PAUSE_MS = 600
ESPEAK_TEXT = ("Please take a letter. Dear colleague, the dictation channel records what I say on the client "
               "and plays it back through the virtual desktop. Full stop. New paragraph. Thank you.")
RECOGNIZER = "pocketsphinx_continuous"


def word_errors(reference, hypothesis):
    """The least number of word substitutions, deletions and insertions that
    turn the reference into the hypothesis.

    >>> word_errors("he was not an ill disposed young man", "he was not an ill disposed young man")
    0
    >>> word_errors("a b c d", "a x c")
    2
    >>> word_errors("", "one two")
    2
    >>> word_errors("one two three", "")
    3
    """
    ref, hyp = reference.split(), hypothesis.split()
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        diagonal, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (r != h))
    return row[len(hyp)]


def word_error_rate(reference, hypothesis):
    """Word errors over the reference's words; with an empty reference, the
    hypothesis's words count as errors over one word.

    >>> word_error_rate("a b c d", "a x c")
    0.5
    """
    return word_errors(reference, hypothesis) / max(1, len(reference.split()))


def recognizer_present():
    return shutil.which(RECOGNIZER) is not None


def read_pcm(path):
    """(rate, channels, sample width, frames) of a PCM WAV file."""
    with wave.open(path, "rb") as w:
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())


def write_pcm(path, frames, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def to_16k_mono(rate, channels, width, frames):
    """16-bit mono at 16 kHz: channels averaged, linear interpolation."""
    if width != 2:
        raise ValueError("16-bit samples expected")
    count = len(frames) // (2 * channels)
    samples = memoryview(frames).cast("h")
    mono = [sum(samples[i * channels:(i + 1) * channels]) // channels for i in range(count)]
    if rate == RATE:
        out = mono
    else:
        out = []
        step = rate / RATE
        for k in range(int(count / step)):
            x = k * step
            i = int(x)
            frac = x - i
            nxt = mono[i + 1] if i + 1 < count else mono[i]
            out.append(int(round(mono[i] + (nxt - mono[i]) * frac)))
    return array.array("h", out).tobytes()


def make_source(path):
    """Writes the spoken source to path (16 kHz 16-bit mono) and returns what
    it is: {"kind": "librivox"|"espeak-ng", "text": what was said, "seconds": ...},
    or None when neither the data set nor espeak-ng is there."""
    files = [os.path.join(LIBRIVOX, e + ".wav") for e in EXCERPTS]
    if all(os.path.exists(f) for f in files):
        texts = {}
        with open(os.path.join(LIBRIVOX, "transcription")) as t:
            for line in t:
                words = line.split()
                if words and words[-1].strip("()") in EXCERPTS:
                    texts[words[-1].strip("()")] = " ".join(w for w in words[:-1] if w not in ("<s>", "</s>"))
        frames = bytearray(b"\0\0" * (RATE * LEAD_MS // 1000))
        for i, f in enumerate(files):
            rate, channels, width, data = read_pcm(f)
            frames += to_16k_mono(rate, channels, width, data)
            frames += b"\0\0" * (RATE * PAUSE_MS // 1000)
        write_pcm(path, bytes(frames))
        return {"kind": "librivox", "text": " ".join(texts.get(e, "") for e in EXCERPTS),
                "excerpts": list(EXCERPTS), "seconds": round(len(frames) / 2 / RATE, 2), "path": path}
    if shutil.which("espeak-ng"):
        spoken = path + ".espeak.wav"
        subprocess.run(["espeak-ng", "-s", "150", "-w", spoken, ESPEAK_TEXT], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frames = to_16k_mono(*read_pcm(spoken))
        os.remove(spoken)
        write_pcm(path, frames)
        return {"kind": "espeak-ng", "text": ESPEAK_TEXT, "seconds": round(len(frames) / 2 / RATE, 2), "path": path}
    return None


def hear(paths):
    """What the recognizer hears of each 16 kHz mono WAV file (lower case,
    one line), the files recognized side by side; None without it."""
    if not recognizer_present():
        return [None for _ in paths]
    runs = [subprocess.Popen([RECOGNIZER, "-infile", p, "-logfn", os.devnull], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True) for p in paths]
    texts = []
    for run in runs:
        out, _ = run.communicate()
        texts.append(" ".join(out.split()).lower())
    return texts


def compare(source, recording, lost_samples=0, loop=False):
    """What the recognizer hears of the recording against what it hears of
    the stretch of the source that the device captured for it: the samples
    recorded and those lost, from the source's start (again from its start
    when it was looped). Returns {"source_text", "recording_text", "words",
    "errors", "wer"}; the texts and figures are None without the recognizer."""
    src_rate, src_channels, src_width, src = read_pcm(source)
    rec_rate, rec_channels, rec_width, rec = read_pcm(recording)
    if (src_rate, src_channels, src_width) != (RATE, 1, 2) or (rec_rate, rec_channels, rec_width) != (RATE, 1, 2):
        raise ValueError("16 kHz 16-bit mono expected")
    span = len(rec) + 2 * lost_samples
    if loop and src:
        stretch = (src * (span // len(src) + 1))[:span]
    else:
        stretch = src[:span]
    with tempfile.TemporaryDirectory() as tmp:
        reference = os.path.join(tmp, "source.wav")
        write_pcm(reference, stretch)
        source_text, recording_text = hear([reference, recording])
    if source_text is None:
        return {"source_text": None, "recording_text": None, "words": None, "errors": None, "wer": None}
    errors = word_errors(source_text, recording_text)
    return {"source_text": source_text, "recording_text": recording_text, "words": len(source_text.split()),
            "errors": errors, "wer": round(errors / max(1, len(source_text.split())), 3)}
