"""zel fuzz: a long fuzz campaign of the receive path, outside the suite."""
import os
import re
import shutil
import subprocess
import time

from . import cmd_build, common

HELP = "a fuzz campaign of the receive path (an hour on every core by default), merged into the corpus"
DESCRIPTION = """\
A long fuzz campaign of the receive path, outside the test suite (which runs
each fuzzer for a short while). Both fuzzers run at the same time for the
whole campaign, in libFuzzer's fork mode, on a share of the cores each:

  fuzz_receive   whole client sessions interleaved with the application
                 (slow inputs, the deep states): the larger share
  fuzz_message   one message or a short run against a prepared record
                 (thousands of inputs a second, saturates early): a third

Each starts from a copy of its committed corpus (tests/native/fuzz/corpus/
<target>) with the dictionary of message ids. At the end what the campaign
found that adds coverage is merged into the committed corpus (-merge=1: only
inputs with features the corpus lacks, smallest first), crash, leak, timeout
and out-of-memory inputs are copied to tests/native/fuzz/findings/<target>/
(where the suite's replay of that target runs them: commit them with the
fix), and a report is printed and written to <work>/report.md.

Takes --time seconds (an hour by default) and a minute more. On a shared
machine run it as `nice -n 19 scripts/zel fuzz`: the fuzzers then take only
what other work leaves. Needs the native tree's toolchain (`zel setup`); no
root, no display."""

MAX_LEN = {"receive": 8192, "message": 4096}


def configure(parser):
    parser.add_argument("--time", type=int, default=3600, help="length of the campaign in seconds (default 3600)")
    parser.add_argument("--cores", type=int, default=common.cpus(),
                        help="cores for both fuzzers together (default: all)")
    parser.add_argument("--message-cores", type=int, help="of those, fuzz_message's share (default a third, at least 1)")
    parser.add_argument("--targets", default="receive message", help="which fuzzers (default both); one alone gets "
                        "every core")
    parser.add_argument("--work", default=os.path.join(common.BUILD, "fuzz-campaign"),
                        help="work folder (default build/fuzz-campaign, emptied first)")
    parser.add_argument("--no-merge", action="store_true", help="leave the committed corpus and findings as they are")
    parser.add_argument("--merge-edges", default="", help="for these targets merge only inputs that reach code the "
                        "corpus does not (-use_counters=0), not those that only reach it more often: a far smaller "
                        "corpus")


def files(folder):
    return [os.path.join(folder, n) for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))]


def size(folder):
    return sum(os.path.getsize(f) for f in files(folder))


def coverage(exe, target, corpus, work):
    """cov and ft of a corpus as the fuzzer counts them after reading it
    ("? ?" when an input of it fails)."""
    out = subprocess.run([exe, "-runs=0", "-max_len=%d" % MAX_LEN[target],
                          "-artifact_prefix=%s/%s/measure-" % (work, target), corpus],
                         capture_output=True, text=True, errors="replace")
    found = re.findall(r"INITED cov: (\d+) ft: (\d+)", out.stdout + out.stderr)
    return found[-1] if found else ("?", "?")


def last_status(log):
    """The fork mode's last status line: "#<executions of all jobs>: cov: N
    ft: N corp: N exec/s <the last job's> ... time: <since the start>s ..."."""
    with open(log, errors="replace") as f:
        lines = [line.rstrip("\n") for line in f if re.match(r"^#\d+: cov:", line)]
    return lines[-1] if lines else ""


def run(args):
    targets = args.targets.split()
    fuzz_src = os.path.join(common.ROOT, "tests", "native", "fuzz")
    bin_dir = os.path.join(common.BUILD, "native", "tests", "native", "fuzz")
    work = os.path.abspath(args.work)
    if len(targets) == 1:
        jobs = {targets[0]: args.cores}
    else:
        message = args.message_cores or max(1, args.cores // 3)
        jobs = {"message": message, "receive": max(1, args.cores - message)}
    # The native tree, configured as the project's build does it.
    if not os.path.exists(os.path.join(common.BUILD, "native", "CMakeCache.txt")):
        cmd_build.build(quiet=True)
    common.check(["cmake", "--build", os.path.join(common.BUILD, "native"), "--target", "fuzz_receive",
                  "fuzz_message", "fuzz_seed_generator", "fuzz_dictionary"], stdout=subprocess.DEVNULL)

    def exe(t):
        return os.path.join(bin_dir, "fuzz_" + t)

    shutil.rmtree(work, ignore_errors=True)
    before = {}
    for t in targets:
        os.makedirs(os.path.join(work, t, "artifacts"))
        shutil.copytree(os.path.join(fuzz_src, "corpus", t), os.path.join(work, t, "corpus"))
        committed = os.path.join(fuzz_src, "corpus", t)
        before[t] = (len(files(committed)), size(committed), coverage(exe(t), t, committed, work))

    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    print("fuzz-campaign: %d s from %s; %s" % (args.time, started,
                                              "  ".join("fuzz_%s on %d cores" % (t, jobs[t]) for t in targets)),
          flush=True)
    runs = []
    for t in targets:
        # Crashes do not end the campaign: each one is kept and fuzzing goes on.
        with open(os.path.join(work, t, "fuzz.log"), "w") as log:
            runs.append(subprocess.Popen(
                [exe(t), os.path.join(work, t, "corpus"), "-fork=%d" % jobs[t], "-ignore_crashes=1",
                 "-max_total_time=%d" % args.time, "-max_len=%d" % MAX_LEN[t],
                 "-dict=" + os.path.join(bin_dir, "messages.dict"), "-timeout=25",
                 "-artifact_prefix=%s/" % os.path.join(work, t, "artifacts"), "-print_final_stats=1"],
                stdout=log, stderr=subprocess.STDOUT))
    status = 0
    for r in runs:
        code = r.wait()
        status = code or status
    ended = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())

    lines = ["Campaign from %s to %s, %d s, %d cores (%s, %d cores)." % (started, ended, args.time, args.cores,
                                                                       os.uname().nodename, common.cpus()),
             "",
             "| target | cores | seconds | executions | exec/s | cov before → after | ft before → after | corpus "
             "before | campaign corpus | added by merge | corpus after | findings |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for t in targets:
        committed = os.path.join(fuzz_src, "corpus", t)
        last = last_status(os.path.join(work, t, "fuzz.log"))
        execs = re.match(r"^#(\d+):", last)
        elapsed = re.search(r" time: (\d+)s", last)
        execs, elapsed = (execs.group(1) if execs else None), (elapsed.group(1) if elapsed else None)
        rate = int(execs or 0) // (int(elapsed) if elapsed and int(elapsed) > 0 else 1)
        artifacts = os.path.join(work, t, "artifacts")
        findings = sorted(n for n in os.listdir(artifacts)
                          if n.split("-")[0] in ("crash", "leak", "timeout", "oom"))
        campaign_files = len(files(os.path.join(work, t, "corpus")))
        added = 0
        if not args.no_merge:
            n0 = len(files(committed))
            options = ["-use_counters=0"] if t in args.merge_edges.split() else []
            with open(os.path.join(work, t, "merge.log"), "w") as log:
                code = subprocess.run([exe(t), "-merge=1"] + options + [
                    "-max_len=%d" % MAX_LEN[t], "-artifact_prefix=%s/%s/merge-" % (work, t), committed,
                    os.path.join(work, t, "corpus")], stdout=log, stderr=subprocess.STDOUT).returncode
            if code != 0:
                print("fuzz-campaign: the merge of fuzz_%s failed (see %s/%s/merge.log)" % (t, work, t))
                status = 1
            added = len(files(committed)) - n0
            if findings:
                kept = os.path.join(fuzz_src, "findings", t)
                os.makedirs(kept, exist_ok=True)
                for name in findings:
                    shutil.copy(os.path.join(artifacts, name), kept)
        cov0, ft0 = before[t][2]
        cov1, ft1 = coverage(exe(t), t, committed, work)
        lines.append("| fuzz_%s | %d | %s | %s | %d | %s → %s | %s → %s | %d files, %d bytes | %d files | %d | "
                     "%d files, %d bytes | %d%s |" % (
                         t, jobs[t], elapsed or "?", execs or "?", rate, cov0, cov1, ft0, ft1, before[t][0],
                         before[t][1], campaign_files, added, len(files(committed)), size(committed), len(findings),
                         (": " + " ".join(findings)) if findings else ""))
    lines += ["", "cov and ft are those of the corpus as the fuzzer reads it (-runs=0). The fork mode's last status "
              "lines", "(its cov and ft are counted across jobs in its own way, not comparable with the table's):", ""]
    for t in targets:
        lines.append("    fuzz_%s %s" % (t, last_status(os.path.join(work, t, "fuzz.log"))))
    lines += ["", "Logs: %s/<target>/fuzz.log (the fork mode's status lines), merge.log; inputs that crashed: "
              "<target>/artifacts/." % work]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(work, "report.md"), "w") as f:
        f.write(text)
    print(text, end="")
    return status
