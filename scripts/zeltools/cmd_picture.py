"""zel picture: the driver's configuration dialog as a user sees it."""
import os
import shutil
import subprocess
import time

from . import cmd_build, cmd_setup, common

HELP = "a picture of the driver's configuration dialog (Xvfb; about half a minute)"
DESCRIPTION = """\
Draws the driver's configuration dialog as a user sees it and saves a
picture of it (default docs/config-dialog.png).

Starts a virtual X display (Xvfb, so no display of your own is needed),
makes a Wine prefix of its own (build/wineprefix-dialog) with Wine's X11
graphics driver, not the null driver of the build's prefix, and shows the
dialog with `zelhost config` inside a Wine desktop window, which draws the
dialog's frame and caption. The stored settings it opens with are a user's
choice: PCM at 16 kHz and a buffer size of 2. ImageMagick's `import` takes
the picture once the dialog has been drawn. Everything it started is ended
on exit. About half a minute (a minute the first time, for the prefix); no
root."""

DESKTOP = "480x320"
RECORD_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Volume Control\\Quendal Extensions Record\\Rec"
# WAVEFORMATEX of PCM, 1 channel, 16000 Hz, 32000 bytes/s, block 2, 16 bits.
FORMAT = "01000100803e0000007d0000020010000000"


def configure(parser):
    parser.add_argument("out", nargs="?", default=os.path.join(common.ROOT, "docs", "config-dialog.png"),
                        help="the picture (default docs/config-dialog.png)")


def identify(fmt, path):
    return subprocess.run(["identify", "-format", fmt, path], capture_output=True, text=True).stdout.strip()


def take(work, out, env):
    """The picture, once two captures a second apart have the same pixels and
    show more than the empty desktop."""
    capture = os.path.join(work, "capture.png")
    previous = None
    for _ in range(60):
        time.sleep(1)
        if subprocess.run(["import", "-window", "root", "-crop", DESKTOP + "+0+0", "+repage", capture],
                          stderr=subprocess.DEVNULL, env=env).returncode != 0:
            continue
        colours = identify("%k", capture)
        checksum = identify("%#", capture)
        if colours.isdigit() and int(colours) > 20 and checksum == previous:
            shutil.copy(capture, out)
            return True
        previous = checksum
    return False


def run(args):
    out = os.path.abspath(args.out)
    cmd_setup.setup(quiet=True)
    cmd_build.build("dictation", quiet=True)
    wine = os.environ.get("WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
    wineserver = (os.environ.get("WINESERVER") or shutil.which("wineserver64") or shutil.which("wineserver")
                  or "/usr/lib/wine/wineserver64")
    prefix = os.path.join(common.BUILD, "wineprefix-dialog")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    work = os.path.join(common.BUILD, "dialog-picture")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    xvfb = host = None
    try:
        # Xvfb picks a free display and writes its number to the descriptor given.
        read, write = os.pipe()
        with open(os.path.join(work, "xvfb.log"), "w") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten",
                                     "tcp"], pass_fds=(write,), stdout=log, stderr=subprocess.STDOUT)
        os.close(write)
        with os.fdopen(read) as displayfd:
            display = displayfd.readline().strip()
        if not display:
            print("zel picture: Xvfb did not start (see %s)" % os.path.join(work, "xvfb.log"))
            return 1
        env["DISPLAY"] = ":" + display
        ready = os.path.join(prefix, ".zel-dialog-ready")
        if not os.path.exists(ready):
            shutil.rmtree(prefix, ignore_errors=True)
            with open(os.path.join(work, "wineboot.log"), "w") as log:
                subprocess.run([wine, "wineboot", "-i"], stdout=log, stderr=subprocess.STDOUT, env=env)
            subprocess.run([wine, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "x11",
                            "/f"], **quiet)
            subprocess.run([wineserver, "-w"], env=env)
            open(ready, "w").close()
        subprocess.run([wine, "reg", "add", RECORD_KEY, "/v", "Format", "/t", "REG_BINARY", "/d", FORMAT, "/f"],
                       **quiet)
        subprocess.run([wine, "reg", "add", RECORD_KEY, "/v", "Buffersize", "/t", "REG_DWORD", "/d", "2", "/f"],
                       **quiet)
        with open(os.path.join(work, "config.txt"), "w") as log:
            host = subprocess.Popen([wine, "explorer", "/desktop=zeldialog," + DESKTOP, "zelhost.exe", "config"],
                                    cwd=os.path.join(common.BUILD, "win", "bin"), env=env, stdout=log,
                                    stderr=subprocess.STDOUT)
        if take(work, out, env):
            print("picture: %s" % out)
            return 0
        print("zel picture: the dialog did not show within 60 s (see %s)" % os.path.join(work, "config.txt"))
        return 1
    finally:
        if host is not None:
            host.kill()
        subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
        if xvfb is not None:
            xvfb.kill()
            xvfb.wait()
