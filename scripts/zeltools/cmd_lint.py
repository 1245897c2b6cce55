"""zel lint: the format check, clang-tidy and cppcheck over the product and the stand-ins."""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HELP = "check the format (clang-format) and lint the product and the stand-ins (clang-tidy, cppcheck)"
DESCRIPTION = """\
Checks that every C++ file of the product, the stand-ins, the tests and the
benchmarks is formatted as .clang-format says (clang-format-14), then runs
clang-tidy-14 (the checks of .clang-tidy) and cppcheck over the product
(MCI/, ControlRedirection/, diagnostics/) and the stand-ins (standins/). The
byte-level code is linted as the native tree compiles it (build/native), the
Windows code as the x64 Windows tree does (build/win, clang-tidy with the
mingw-w64 target and headers). Both trees must be configured: scripts/build.sh
does it. Fails on an unformatted file or any finding; every suppression
carries its reason in .clang-tidy, .cppcheck-suppressions or a NOLINT comment.

A translation unit whose sources and project headers are unchanged since it
was last found clean is not linted again (build/lint-cache/), so a second run
takes a few seconds; a first run about a minute on four cores. Needs nothing
but the packages scripts/setup.sh installs. --fix-format rewrites the files
in place instead of checking them."""

ROOT = Path(__file__).resolve().parents[2]
FORMAT_DIRS = ("MCI", "ControlRedirection", "diagnostics", "standins", "tests", "bench")
LINT_DIRS = ("MCI", "ControlRedirection", "diagnostics", "standins")
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".hpp")
CLANG_FORMAT = "clang-format-14"
CLANG_TIDY = "clang-tidy-14"
CPPCHECK = "cppcheck"
WIN_TARGET = "x86_64-w64-mingw32"

def configure(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--fix-format", action="store_true", help="apply .clang-format to the files instead of checking")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("ZEL_JOBS", "0") or 0) or max(1, (os.cpu_count() or 2) // 2),
                        help="processes at once (default: $ZEL_JOBS or half the cores)")
    parser.add_argument("--only", choices=("format", "tidy", "cppcheck"), action="append",
                        help="run only this part (may be given more than once)")
    parser.add_argument("--no-cache", action="store_true", help="lint every translation unit again")


def tracked_sources(dirs):
    """The C++ files under dirs that git knows of or would add (not ignored)."""
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--", *dirs],
                         cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return sorted({p for p in out.splitlines() if p.endswith(SOURCE_SUFFIXES) and (ROOT / p).is_file()})


def run_parallel(jobs, fn, items):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(fn, items))


# -- format -------------------------------------------------------------------

def check_format(files, jobs, fix):
    batches = [files[i:i + 16] for i in range(0, len(files), 16)]

    def one(batch):
        args = [CLANG_FORMAT, "-i"] if fix else [CLANG_FORMAT, "--dry-run", "-Werror"]
        return subprocess.run(args + batch, cwd=ROOT, capture_output=True, text=True)

    unformatted = set()
    for result in run_parallel(jobs, one, batches):
        for line in result.stderr.splitlines():
            m = re.match(r"(\S+?):\d+:\d+: error:", line)
            if m:
                unformatted.add(os.path.relpath(m.group(1), ROOT))
        if result.returncode != 0 and not unformatted and result.stderr:
            sys.stderr.write(result.stderr)
            unformatted.add("?")
    if fix:
        print(f"format: applied .clang-format to {len(files)} files")
        return 0
    for path in sorted(unformatted):
        print(f"format: {path} is not formatted (scripts/zel lint --fix-format)")
    return 1 if unformatted else 0


# -- compilation databases -----------------------------------------------------

def load_database(tree):
    path = ROOT / "build" / tree / "compile_commands.json"
    if not path.is_file():
        raise SystemExit(f"lint: {path.relative_to(ROOT)} is missing: configure the trees (scripts/build.sh)")
    entries = {}
    for entry in json.loads(path.read_text()):
        entries.setdefault(os.path.realpath(entry["file"]), entry)
    return entries


def translation_units():
    """(source, tree) for every source file of the linted folders: byte-level
    code as the native tree compiles it, the rest as the Windows tree does."""
    native, win = load_database("native"), load_database("win")
    units, missing = [], []
    for rel in tracked_sources(LINT_DIRS):
        if not rel.endswith((".cpp", ".c")):
            continue
        full = str(ROOT / rel)
        if full in native:
            units.append((rel, "native", native[full]))
        elif full in win:
            units.append((rel, "win", win[full]))
        else:
            missing.append(rel)
    return units, missing


# -- clang-tidy ---------------------------------------------------------------

def project_headers_digest():
    digest = hashlib.sha256()
    for rel in tracked_sources(FORMAT_DIRS):
        if rel.endswith((".h", ".hpp")):
            digest.update(rel.encode())
            digest.update((ROOT / rel).read_bytes())
    return digest.hexdigest()


def libstdcxx_dirs(compiler):
    """The C++ library's include folders of a mingw-w64 g++, which clang's
    mingw-w64 driver does not find by itself for the posix flavour."""
    result = subprocess.run([compiler, "-xc++", "-E", "-v", "-"], input="", capture_output=True, text=True)
    text = result.stderr.split("#include <...> search starts here:")[-1].split("End of search list.")[0]
    return [d.strip() for d in text.splitlines() if "/c++" in d]


def tidy_units(units, jobs, use_cache):
    cache = ROOT / "build" / "lint-cache"
    cache.mkdir(parents=True, exist_ok=True)
    version = subprocess.run([CLANG_TIDY, "--version"], capture_output=True, text=True).stdout
    common = hashlib.sha256((version + (ROOT / ".clang-tidy").read_text() + project_headers_digest()).encode()).hexdigest()
    win_compiler = next((e.get("command", "").split()[0] for _, t, e in units if t == "win"), None)
    win_args = [f"--extra-arg-before=--target={WIN_TARGET}"]
    win_args += [f"--extra-arg-before=-isystem{d}" for d in libstdcxx_dirs(win_compiler)] if win_compiler else []
    header_filter = "^" + re.escape(str(ROOT)) + "/(" + "|".join(LINT_DIRS) + ")/"

    def key(unit):
        rel, tree, entry = unit
        text = common + tree + entry.get("command", " ".join(entry.get("arguments", [])))
        return hashlib.sha256(text.encode() + (ROOT / rel).read_bytes()).hexdigest()

    def one(unit):
        rel, tree, _ = unit
        stamp = cache / key(unit)
        if use_cache and stamp.exists():
            return rel, 0, "", True
        args = [CLANG_TIDY, "-p", str(ROOT / "build" / tree), "--quiet", f"--header-filter={header_filter}"]
        if tree == "win":
            args += win_args
        result = subprocess.run(args + [str(ROOT / rel)], cwd=ROOT, capture_output=True, text=True)
        findings = "\n".join(l for l in result.stdout.splitlines() if l.strip())
        failed = result.returncode != 0 or any(
            re.match(r"^\S+:\d+:\d+: (warning|error):", l) for l in findings.splitlines())
        if not failed:
            stamp.touch()
        elif result.returncode != 0 and not findings:
            findings = result.stderr
        return rel, 1 if failed else 0, findings, False

    results = run_parallel(jobs, one, units)
    reported, status, cached = set(), 0, 0
    for rel, failed, text, was_cached in results:
        cached += was_cached
        status |= failed
        # A header's finding comes once from each unit that includes it.
        block = []
        for line in text.splitlines() + ["\0"]:
            if re.match(r"^\S+:\d+:\d+: (warning|error):", line) or line == "\0":
                if block and block[0] not in reported:
                    reported.add(block[0])
                    print("\n".join(block))
                block = [] if line == "\0" else [line]
            elif block:
                block.append(line)
    findings = sum(1 for r in reported if ": warning:" in r or ": error:" in r)
    return status, findings, cached


# -- cppcheck -----------------------------------------------------------------

def cppcheck_units(units, jobs):
    build_dir = ROOT / "build" / "cppcheck"
    status, findings = 0, []
    for tree in ("native", "win"):
        files = [rel for rel, t, _ in units if t == tree]
        if not files:
            continue
        entries = [e for rel, t, e in units if t == tree]
        work = build_dir / tree
        work.mkdir(parents=True, exist_ok=True)
        project = work / "compile_commands.json"
        project.write_text(json.dumps(entries))
        args = [CPPCHECK, f"--project={project}", f"--cppcheck-build-dir={work}", f"-j{jobs}",
                "--enable=warning,performance,portability", "--inline-suppr", "--std=c++17",
                f"--suppressions-list={ROOT / '.cppcheck-suppressions'}", "--quiet", "--error-exitcode=1",
                "--template={file}:{line}:{column}: {severity}: {message} [{id}]",
                ]
        if tree == "win":
            args += ["--library=windows", "-D_WIN32", "-DWIN32", "-D_WIN64", "-D__MINGW32__"]
        else:
            args += ["-D__linux__", "-D__GNUC__"]
        result = subprocess.run(args, cwd=ROOT, capture_output=True, text=True)
        lines = [l for l in result.stderr.splitlines() if re.match(r"^\S+:\d+:\d+: ", l)]
        findings += [os.path.relpath(l, ROOT) if l.startswith("/") else l for l in lines]
        if result.returncode != 0 or "cppcheck: error:" in result.stderr:
            status = 1
            if not lines:
                sys.stderr.write(result.stderr)
    for line in dict.fromkeys(findings):
        print(line)
    return status, len(dict.fromkeys(findings))


def run(args) -> int:
    parts = args.only or ["format", "tidy", "cppcheck"]
    status = 0
    for tool in ([CLANG_FORMAT] if "format" in parts else []) + ([CLANG_TIDY] if "tidy" in parts else []) + \
            ([CPPCHECK] if "cppcheck" in parts else []):
        if not shutil.which(tool):
            print(f"lint: {tool} is missing (scripts/setup.sh installs it)", file=sys.stderr)
            return 2
    if "format" in parts:
        start = time.monotonic()
        files = tracked_sources(FORMAT_DIRS)
        failed = check_format(files, args.jobs, args.fix_format)
        status |= failed
        print(f"lint: format {'applied to' if args.fix_format else 'checked over'} {len(files)} files in "
              f"{time.monotonic() - start:.1f} s{', unformatted files above' if failed else ''}")
        if args.fix_format:
            return 0
    if "tidy" in parts or "cppcheck" in parts:
        units, missing = translation_units()
        for rel in missing:
            print(f"lint: {rel} is in no compilation database (not built in either tree)")
    if "tidy" in parts:
        start = time.monotonic()
        failed, count, cached = tidy_units(units, args.jobs, not args.no_cache)
        status |= failed
        print(f"lint: clang-tidy over {len(units)} translation units ({cached} unchanged since clean) in "
              f"{time.monotonic() - start:.1f} s: {count} findings")
    if "cppcheck" in parts:
        start = time.monotonic()
        failed, count = cppcheck_units(units, args.jobs)
        status |= failed
        print(f"lint: cppcheck over {len(units)} translation units in {time.monotonic() - start:.1f} s: "
              f"{count} findings")
    return 1 if status else 0
