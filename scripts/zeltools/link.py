"""The impaired link of scripts/netlink.sh, seen from the tools."""
import os
import subprocess
import sys

from . import common

NETLINK = os.path.join(common.ROOT, "scripts", "netlink.sh")


def describe(profile):
    """The settings of a profile, as `netlink.sh profiles` prints them."""
    out = subprocess.run([NETLINK, "profiles"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith(profile + ":"):
            return line.split(":", 1)[1]
    return ""


def run_inside(profile, zel_args, **kwargs):
    """`scripts/zel ZEL_ARGS` inside the link of PROFILE (up before, down
    after, also when interrupted); its exit status."""
    cmd = [NETLINK, "run", profile, "--", sys.executable, common.ZEL] + zel_args
    return subprocess.run(cmd, **kwargs).returncode
