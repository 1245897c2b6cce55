"""zel setup: the Debian packages the build, the tests and the tools need."""
import os
import subprocess

from . import common

HELP = "install what the build and the tests need (Debian 12, apt-get)"
DESCRIPTION = """\
Installs with apt-get what the build, the tests and the tools need on a
Debian 12 machine, and does nothing when everything is there already (a
second or so). The x86 tree (32-bit processes under WOW64) needs the i686
compilers and Wine's 32-bit half, a package of Debian's i386 architecture:
the architecture is added and the lists read again first.

Needs root or sudo when something is missing (a few minutes then)."""

PACKAGES = (
    "cmake", "ninja-build", "g++-mingw-w64-x86-64-posix", "mingw-w64-x86-64-dev", "wine64",
    "g++-mingw-w64-i686-posix", "mingw-w64-i686-dev", "wine32:i386",
    "clang-14", "libclang-rt-14-dev", "googletest", "libgtest-dev", "g++", "python3", "util-linux",
    "libsndfile1-dev", "libsamplerate0-dev", "nlohmann-json3-dev", "libcli11-dev", "espeak-ng",
    "iproute2", "vde2", "gnuplot-nox",
    "pocketsphinx", "pocketsphinx-en-us", "pocketsphinx-testdata", "xvfb", "imagemagick",
    # zel lint and zel coverage
    "clang-format-14", "clang-tidy-14", "cppcheck", "llvm-14",
)


def configure(parser):
    parser.add_argument("--quiet", action="store_true",
                        help="apt-get's output goes to build/setup.log, shown only when it fails")


def missing():
    out = []
    for p in PACKAGES:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout
        if "install ok installed" not in status:
            out.append(p)
    return out


def install(packages, out=None):
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    # The i386 packages are only listed once the architecture is added and
    # the lists are read again.
    foreign = subprocess.run(["dpkg", "--print-foreign-architectures"], capture_output=True, text=True).stdout
    if "i386" not in foreign.split():
        common.check(sudo + ["dpkg", "--add-architecture", "i386"], stdout=out, stderr=out)
    common.check(sudo + ["apt-get", "update", "-q"], stdout=out, stderr=out)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    common.check(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                         "--no-install-recommends"] + packages, stdout=out, stderr=out, env=env)


def setup(quiet=False):
    """What is missing installed; nothing when nothing is."""
    packages = missing()
    if not packages:
        return
    print("installing: %s" % " ".join(packages), flush=True)
    if quiet:
        common.quietly("setup", lambda out: install(packages, out))
    else:
        install(packages)


def run(args):
    setup(args.quiet)
    return 0
