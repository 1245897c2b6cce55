"""The client stand-in in the impaired link's network namespace, and the host
tool under Wine, as the network benchmark and the soak run them (inside
`netlink.sh run`, which sets ZEL_NET_NS and ZEL_NET_CLIENT_IP)."""
import os
import subprocess
import time

from . import common


class Client:
    """zelclient in the link's namespace, listening on its address there: on
    the port given, or on one of its choosing when the port is 0. The files
    of a client are named after it in WORK (NAME.port, NAME.transcript.jsonl,
    NAME.client.txt). With wait false the constructor returns at once and
    ready() waits for the client to listen (many clients started together)."""

    def __init__(self, exe, work, name, options, port=0, wait=True):
        self.port_file = os.path.join(work, name + ".port")
        self.transcript = os.path.join(work, name + ".transcript.jsonl")
        for f in (self.port_file, self.transcript):
            if os.path.exists(f):
                os.remove(f)
        cmd = ["ip", "netns", "exec", os.environ["ZEL_NET_NS"], exe,
               "--listen", "%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], port), "--port-file", self.port_file,
               "--transcript", self.transcript] + options
        self.log = open(os.path.join(work, name + ".client.txt"), "w")
        # A client ends by a signal: its leak check is not wanted.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.port = port
        if wait:
            self.ready()

    def ready(self):
        """Waits (up to 10 s) until the client listens; its port."""
        for _ in range(400):
            if os.path.exists(self.port_file) and open(self.port_file).read().strip():
                break
            if self.proc.poll() is not None:
                break
            time.sleep(0.025)
        self.port = self.port or int(open(self.port_file).read().strip())
        return self.port

    def endpoint(self):
        return "%s:%d" % (os.environ["ZEL_NET_CLIENT_IP"], self.port)

    def kill(self):
        """The client gone at once, as with its connection in a cut."""
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        return common.read_jsonl(self.transcript)


def host(work, args, endpoint, name):
    """zelhost.exe of build/win with ARGS against the client at ENDPOINT, its
    output in WORK/NAME.host.txt and the driver's log (errors) in
    WORK/NAME.driver.log; returns its exit status."""
    env = dict(os.environ, ZEL_BUILD_DIR=common.BUILD, ZEL_BRIDGE_ENDPOINT=endpoint,
               XZELLOG_LEVEL="error", XZELLOG_FILE=common.windows_path(os.path.join(work, name + ".driver.log")))
    bin_dir = os.path.join(common.BUILD, "win", "bin")
    with open(os.path.join(work, name + ".host.txt"), "w") as out:
        return subprocess.run([common.WINE_RUN, "zelhost.exe"] + args, cwd=bin_dir, env=env,
                              stdout=out, stderr=subprocess.STDOUT).returncode
