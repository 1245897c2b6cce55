"""zel speech: the spoken source of a dictation and what a recognizer hears."""
import json

from . import speech

HELP = "the spoken source, what the speech recognizer hears of WAV files, a word error rate"
DESCRIPTION = """\
The spoken source of the demo and the network benchmark, and what a speech
recognizer (pocketsphinx_continuous, en-us) hears of 16 kHz mono WAV files:
  zel speech source OUT.wav          writes the source, prints what it is (JSON)
  zel speech hear FILE.wav ...       what the recognizer hears of each file
  zel speech wer REFERENCE HYPOTHESIS  the word error rate of two texts
Seconds (hear: a few seconds per file). Needs what `zel setup` installs."""


def configure(parser):
    parser.add_argument("what", choices=("source", "hear", "wer"))
    parser.add_argument("operands", nargs="+")


def run(args):
    if args.what == "source" and len(args.operands) == 1:
        print(json.dumps(speech.make_source(args.operands[0])))
        return 0
    if args.what == "hear":
        for path, text in zip(args.operands, speech.hear(args.operands)):
            print("%s: %s" % (path, text if text is not None else "(no recognizer: %s missing)" % speech.RECOGNIZER))
        return 0
    if args.what == "wer" and len(args.operands) == 2:
        print("%g" % speech.word_error_rate(*args.operands))
        return 0
    print("zel speech: source takes one file, wer two texts (zel speech --help)")
    return 2
