"""zel coverage: which product lines and branches the whole suite reaches, natively and in both Windows trees."""

import argparse
import collections
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HELP = "measure the product's line and branch coverage over the whole suite (native, win64, win32) into docs/coverage.md"
DESCRIPTION = """\
Builds three trees of their own with coverage instrumentation and runs the
whole suite in each: build/coverage-native (clang-14 source-based coverage,
the native tests and the fuzzers' committed corpora and findings replayed,
read with llvm-cov-14), build/coverage-win and build/coverage-win32 (the
driver and the tests under Wine, built by mingw-w64 with --coverage; the gcov
data is written through Wine's file system and read with the toolchain's gcov).
Writes a table per product file (MCI/, ControlRedirection/, diagnostics/:
lines and branches for native, win64 and win32) and the uncovered lines of
each tree into docs/coverage.md, between its markers; the triage written
below them is kept. There is no percentage gate: the figures say where tests
are missing.

Takes three builds and three runs of the suite: about a quarter of an hour
on four cores from nothing, most of it the two Windows builds; once built,
some four minutes (native 5 s, win64 about 2 minutes, win32 under 2). Needs the
packages scripts/setup.sh installs and no root: the network-namespace cases
and the soak are left out (--exclude), as they are of every run beside other
work on the machine."""

ROOT = Path(__file__).resolve().parents[2]
PRODUCT_DIRS = ("MCI", "ControlRedirection", "diagnostics")
DOC = ROOT / "docs" / "coverage.md"
BEGIN = "<!-- zel coverage: the figures below are written by scripts/zel coverage -->"
END = "<!-- zel coverage: end of the written figures -->"
TREES = ("native", "win64", "win32")
TREE_DIRS = {"native": "coverage-native", "win64": "coverage-win", "win32": "coverage-win32"}
GCOV = {"win64": "x86_64-w64-mingw32-gcov-posix", "win32": "i686-w64-mingw32-gcov-posix"}  # of the posix compilers
TOOLCHAINS = {"win64": "cmake/mingw-w64-x86_64.cmake", "win32": "cmake/mingw-w64-i686.cmake"}
# Unoptimised, so that each line keeps its own counters; NDEBUG as in the test trees.
OPT = "-O0 -g -DNDEBUG"


def configure(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--trees", nargs="+", choices=TREES, default=list(TREES),
                        help="the trees to build and run again (the others' last figures are kept in the table)")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("ZEL_JOBS", "0") or 0) or os.cpu_count(),
                        help="build jobs (default: $ZEL_JOBS or the cores)")
    parser.add_argument("--test-jobs", type=int,
                        default=int(os.environ.get("ZEL_TEST_JOBS", "0") or 0) or 2 * (os.cpu_count() or 2),
                        help="test cases at once (default: $ZEL_TEST_JOBS or twice the cores)")
    parser.add_argument("--exclude", default="network|Soak|\\.run$",
                        help="ctest -E pattern of what is left out (default: the namespace cases, the soak, "
                             "the timed fuzzing runs)")
    parser.add_argument("--report-only", action="store_true",
                        help="read the data of the last run again without building or running")


# -- building -----------------------------------------------------------------

def configure_tree(tree):
    build = ROOT / "build" / TREE_DIRS[tree]
    if (build / "CMakeCache.txt").is_file():
        return build
    args = ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            f"-DCMAKE_C_FLAGS_RELWITHDEBINFO={OPT}", f"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO={OPT}"]
    if tree == "native":
        flags = "-fprofile-instr-generate -fcoverage-mapping"
        args += ["-DCMAKE_C_COMPILER=clang-14", "-DCMAKE_CXX_COMPILER=clang++-14",
                 f"-DCMAKE_C_FLAGS={flags}", f"-DCMAKE_CXX_FLAGS={flags}",
                 "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate",
                 "-DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate"]
    else:
        args += [f"-DCMAKE_TOOLCHAIN_FILE={ROOT / TOOLCHAINS[tree]}", "-DCMAKE_C_FLAGS=--coverage",
                 "-DCMAKE_CXX_FLAGS=--coverage", "-DCMAKE_EXE_LINKER_FLAGS=--coverage",
                 "-DCMAKE_SHARED_LINKER_FLAGS=--coverage"]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return build


def build_tree(tree, jobs):
    build = configure_tree(tree)
    subprocess.run(["cmake", "--build", str(build), "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)
    return build


# -- running ------------------------------------------------------------------

class WineSlots:
    """Holds one idle Wine process in each slot's prefix for the run, as the
    test command does, so that no case starts a slot's wineserver."""

    def __init__(self, count):
        self.count = count
        self.slots = ROOT / "build" / "wineprefixes"
        self.procs = []

    def __enter__(self):
        wine_run = str(ROOT / "tools" / "wine-run")
        self.slots.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, ZEL_BUILD_DIR=str(ROOT / "build"))
        makers = [subprocess.Popen([wine_run, "--prefix-only"], env=dict(env, WINEPREFIX=str(self.slots / str(i))))
                  for i in range(self.count)]
        for p in makers:
            p.wait()
        for i in range(self.count):
            log = open(self.slots / f"coverage-{i}.log", "w")
            p = subprocess.Popen([wine_run, "cmd", "/c", "echo ready&set /p line="], stdin=subprocess.PIPE,
                                 stdout=log, stderr=subprocess.STDOUT, env=dict(env, WINEPREFIX=str(self.slots / str(i))))
            self.procs.append((p, log, i))
        deadline = time.monotonic() + 60
        for _, _, i in self.procs:
            while time.monotonic() < deadline and "ready" not in (self.slots / f"coverage-{i}.log").read_text():
                time.sleep(0.1)
        return self

    def __exit__(self, *exc):
        server = shutil.which("wineserver64") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        for p, log, i in self.procs:
            p.stdin.close()
            subprocess.run([server, "-k"], env=dict(os.environ, WINEPREFIX=str(self.slots / str(i))),
                           stderr=subprocess.DEVNULL)
            p.wait()
            log.close()


def run_suite(tree, build, test_jobs, exclude):
    env = dict(os.environ, ZEL_BUILD_DIR=str(ROOT / "build"))
    if tree == "native":
        profiles = build / "profiles"
        shutil.rmtree(profiles, ignore_errors=True)
        profiles.mkdir()
        env["LLVM_PROFILE_FILE"] = str(profiles / "%p-%m.profraw")
    else:
        for gcda in build.rglob("*.gcda"):
            gcda.unlink()
    args = ["ctest", "--test-dir", str(build), "-j", str(test_jobs), "-E", exclude, "--output-on-failure"]
    start = time.monotonic()
    if tree == "native":
        result = subprocess.run(args, env=env, capture_output=True, text=True)
    else:
        with WineSlots(test_jobs):
            result = subprocess.run(args, env=env, capture_output=True, text=True)
    summary = [l for l in result.stdout.splitlines() if "tests passed" in l or "tests failed" in l]
    print(f"coverage: {tree}: the suite ran in {time.monotonic() - start:.0f} s: {' '.join(summary)}")
    if result.returncode != 0:
        failed = [l for l in result.stdout.splitlines() if re.search(r"\(Failed|\(Timeout|\(SEGFAULT|Not Run", l)]
        print("\n".join(failed) or result.stdout[-2000:])
    return " ".join(summary), result.returncode == 0


# -- reading ------------------------------------------------------------------

def product_file(path):
    """The repository-relative path of a product source, or None."""
    try:
        rel = Path(os.path.realpath(path)).relative_to(ROOT)
    except ValueError:
        return None
    return str(rel) if rel.parts[0] in PRODUCT_DIRS else None


FileCounts = collections.namedtuple("FileCounts", "lines branches")  # {line: count}, {(line, n): count}


def read_native(build):
    profiles = list((build / "profiles").glob("*.profraw"))
    if not profiles:
        return {}
    merged = build / "profiles" / "merged.profdata"
    subprocess.run(["llvm-profdata-14", "merge", "-sparse", "-o", str(merged)] + [str(p) for p in profiles], check=True)
    objects = []
    for path in build.rglob("*"):
        if path.is_file() and os.access(path, os.X_OK) and "CMakeFiles" not in path.parts:
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    objects.append(str(path))
    sources = [str(ROOT / d) for d in PRODUCT_DIRS]
    args = ["llvm-cov-14", "export", "-format=lcov", f"-instr-profile={merged}", objects[0]]
    args += [f"-object={o}" for o in objects[1:]] + sources
    lcov = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    files, current = {}, None
    for line in lcov.splitlines():
        if line.startswith("SF:"):
            rel = product_file(line[3:])
            current = files.setdefault(rel, FileCounts({}, {})) if rel else None
        elif current is None:
            continue
        elif line.startswith("DA:"):
            number, count = line[3:].split(",")[:2]
            current.lines[int(number)] = current.lines.get(int(number), 0) + int(count)
        elif line.startswith("BRDA:"):
            number, block, branch, taken = line[5:].split(",")
            key = (int(number), f"{block}.{branch}")
            current.branches[key] = current.branches.get(key, 0) + (0 if taken == "-" else int(taken))
    return files


def read_gcov(tree, build, jobs):
    gcdas = [p for p in build.rglob("*.gcda")]
    gcov = GCOV[tree]

    def one(gcda):
        result = subprocess.run([gcov, "--json-format", "--stdout", "--branch-probabilities", str(gcda)],
                                cwd=gcda.parent, capture_output=True, text=True)
        return [json.loads(l) for l in result.stdout.splitlines() if l.startswith("{")]

    files = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for reports in pool.map(one, gcdas):
            for report in reports:
                for f in report["files"]:
                    rel = product_file(f["file"] if os.path.isabs(f["file"]) else report["current_working_directory"] + "/" + f["file"])
                    if not rel:
                        continue
                    counts = files.setdefault(rel, FileCounts({}, {}))
                    for line in f["lines"]:
                        n = line["line_number"]
                        counts.lines[n] = counts.lines.get(n, 0) + line["count"]
                        for i, b in enumerate(line["branches"]):
                            if b.get("throw"):
                                continue
                            key = (n, f"{line.get('function_name', '')}.{i}")
                            counts.branches[key] = counts.branches.get(key, 0) + b["count"]
    # Objects that were built but never run have .gcno files only: their
    # lines count as uncovered.
    for gcno in build.rglob("*.gcno"):
        if gcno.with_suffix(".gcda").exists():
            continue
        result = subprocess.run([gcov, "--json-format", "--stdout", str(gcno)], cwd=gcno.parent,
                                capture_output=True, text=True)
        for l in result.stdout.splitlines():
            if not l.startswith("{"):
                continue
            for f in json.loads(l)["files"]:
                rel = product_file(f["file"])
                if rel:
                    counts = files.setdefault(rel, FileCounts({}, {}))
                    for line in f["lines"]:
                        counts.lines.setdefault(line["line_number"], 0)
    return files


# -- writing ------------------------------------------------------------------

def ratio(covered, total):
    return f"{covered}/{total} ({100 * covered / total:.0f} %)" if total else "–"


def figures(counts, measured):
    if counts is None:
        return ("not built", "not built") if measured else ("not measured", "not measured")
    lines = ratio(sum(1 for c in counts.lines.values() if c), len(counts.lines))
    branches = ratio(sum(1 for c in counts.branches.values() if c), len(counts.branches))
    return lines, branches


def ranges(numbers):
    numbers = sorted(numbers)
    out, start, prev = [], None, None
    for n in numbers + [None]:
        if start is not None and (n is None or n != prev + 1):
            out.append(f"{start}" if start == prev else f"{start}–{prev}")
            start = None
        if n is not None and start is None:
            start = n
        prev = n
    return out


def write_doc(results, runs):
    # Files without a line of code (declarations only) are left out.
    names = sorted(n for n in set().union(*[set(r) for r in results.values()])
                   if any(r.get(n) and r[n].lines for r in results.values()))
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    out = [BEGIN, "", "## Figures", "", f"Measured on {today} over the whole suite (`scripts/zel coverage`).", ""]
    for tree in TREES:
        if tree in runs:
            out.append(f"- {tree}: {runs[tree]}")
    out += ["", "| file | native lines | native branches | win64 lines | win64 branches | win32 lines | win32 branches |",
            "|---|---|---|---|---|---|---|"]
    totals = {t: [0, 0, 0, 0] for t in TREES}
    for name in names:
        cells = []
        for tree in TREES:
            counts = results.get(tree, {}).get(name)
            cells += figures(counts, tree in results)
            if counts:
                totals[tree][0] += sum(1 for c in counts.lines.values() if c)
                totals[tree][1] += len(counts.lines)
                totals[tree][2] += sum(1 for c in counts.branches.values() if c)
                totals[tree][3] += len(counts.branches)
        out.append(f"| `{name}` | " + " | ".join(cells) + " |")
    out.append("| **all** | " + " | ".join(f"{ratio(t[0], t[1])} | {ratio(t[2], t[3])}" for t in totals.values()) + " |")
    out += ["", "### Uncovered lines", "",
            "Per file, the lines no test of a tree reaches (a file that a tree does not build is left out there).", ""]
    for name in names:
        per_tree = []
        for tree in TREES:
            counts = results.get(tree, {}).get(name)
            if counts:
                missed = ranges([n for n, c in counts.lines.items() if not c])
                if missed:
                    per_tree.append(f"{tree}: {', '.join(missed)}")
        if per_tree:
            out.append(f"- `{name}`: " + "; ".join(per_tree))
    out += ["", "### Reached by no tree", "",
            "The lines above that no tree reaches (each tree counted where it builds the file): what the triage "
            "below answers for.", ""]
    for name in names:
        lines = {}
        for tree in TREES:
            counts = results.get(tree, {}).get(name)
            for n, c in (counts.lines.items() if counts else ()):
                lines[n] = lines.get(n, 0) + c
        missed = ranges([n for n, c in lines.items() if not c])
        if missed:
            out.append(f"- `{name}`: {', '.join(missed)}")
    out += ["", END]
    text = DOC.read_text() if DOC.exists() else "# Coverage of the product\n\n" + BEGIN + "\n" + END + "\n\n## Triage\n"
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + "\n".join(out) + text[text.index(END) + len(END):]
    else:
        text = text + "\n" + "\n".join(out) + "\n"
    DOC.write_text(text)
    print(f"coverage: wrote {DOC.relative_to(ROOT)}")


def run(args) -> int:
    results, runs, status = {}, {}, 0
    for tree in TREES:
        start = time.monotonic()
        build = ROOT / "build" / TREE_DIRS[tree]
        measured = tree in args.trees and not args.report_only
        if not measured and not (build / "coverage-run.txt").is_file():
            continue  # never measured: left out of the table
        if measured:
            build = build_tree(tree, args.jobs)
            print(f"coverage: {tree}: built in {time.monotonic() - start:.0f} s")
            runs[tree], ok = run_suite(tree, build, args.test_jobs, args.exclude)
            status |= 0 if ok else 1
            (build / "coverage-run.txt").write_text(runs[tree])
        elif (build / "coverage-run.txt").is_file():
            runs[tree] = (build / "coverage-run.txt").read_text()
        results[tree] = read_native(build) if tree == "native" else read_gcov(tree, build, args.jobs)
    write_doc(results, runs)
    if status:
        print("coverage: a suite had failures: its figures miss what the failing cases reach", file=sys.stderr)
    return status
