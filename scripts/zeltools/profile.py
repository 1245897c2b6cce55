"""Where the CPU of a density run goes (zel density --perf): `perf record`
of the hosts' CPUs for a stretch of the run, split by process (the hosts,
the wineserver, Wine's own processes), by the module a sample is in (our
DLLs, the host program, Wine's DLLs, the kernel) and, for the kernel, by the
system call it is in (from the call chain). Figures in CPU seconds per
session-hour, so that runs of different N and ways compare."""
import collections
import os
import re
import struct
import subprocess

from . import common

# The modules of the hosts, by file name (lower case); the rest by file name.
OURS = {
    "zelmavrovmwarehorizonsrv.dll": "driver DLL",
    "vdp_rdpvcbridge.dll": "bridge stand-in",
    "xzellog.dll": "log stand-in",
    "zelhost.exe": "zelhost",
    "channelbench.exe": "channelbench",
}
HOSTS = ("zelhost.exe", "channelbench.exe")
# Linux keeps 15 characters of a thread's name (perf's comm).
HOST_COMMS = tuple(h[:15] for h in HOSTS)
SCHEDULER = re.compile(r"^(__schedule|schedule|finish_task_switch|try_to_wake_up|ttwu_|pick_next_|enqueue_|dequeue_|"
                       r"update_curr|update_load_avg|__switch_to|switch_mm|select_task_rq|psi_)")
FRAME = re.compile(r"^\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)$")
SYSCALL = re.compile(r"^(?:__x64_sys_|__do_sys_|__se_sys_|ksys_|do_sys_|do_)")
LEAF_KINDS = [(k, re.compile(p)) for k, p in (
    ("wake-up", r"^(try_to_wake_up|ttwu_|wake_up_|__wake_up|autoremove_wake_function|pollwake|ep_poll_callback)"),
    ("scheduler", SCHEDULER.pattern),
    ("futex", r"^(futex_|__futex|do_futex)"),
    ("epoll", r"^(ep_|do_epoll|__ep_)"),
    ("pipe", r"^(anon_pipe_|pipe_)"),
    ("TCP loopback", r"^(tcp_|__tcp|inet_|ip_|__ip_|skb_|__skb|sock_|__sock|sk_|__dev_queue|loopback|__netif|"
                     r"net_rx|process_backlog|__release_sock|release_sock)"),
    ("unix socket", r"^(unix_)"),
    ("signals", r"^(.*sigprocmask|__set_current_blocked|recalc_sigpending|signal_)"),
    ("system call entry and exit", r"^(entry_SYSCALL|do_syscall_64|syscall_exit|exit_to_user_mode|"
                                   r"syscall_return|x64_sys_call)"),
)]


def record(cpus, seconds, out):
    """perf record of CPUS ("" for all) for SECONDS into OUT; returns the process."""
    where = ["-C", cpus] if cpus else ["-a"]
    return subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "1000", "-g"] + where +
                            ["-o", out, "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=open(out + ".log", "w"))


def image_range(path):
    """(ImageBase, SizeOfImage) of a 64-bit PE file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    opt = pe + 24
    if struct.unpack_from("<H", head, opt)[0] != 0x20B:
        return None
    return struct.unpack_from("<Q", head, opt + 24)[0], struct.unpack_from("<I", head, opt + 56)[0]


def our_images(bin_dir=common.shipped("win")):
    """[(start, end, label)] of our modules as shipped. Wine copies a PE file
    whose sections are not page-aligned in the file into anonymous memory
    (perf names it [JIT] or /tmp/perf-PID.map), at its ImageBase when that is
    free (as it is in the hosts), so a sample there is told by its address."""
    out = []
    for name, label in OURS.items():
        for f in os.listdir(bin_dir):
            if f.lower() == name:
                r = image_range(os.path.join(bin_dir, f))
                if r:
                    out.append((r[0], r[0] + r[1], label))
    return out


def module(dso, ip=0, images=()):
    name = os.path.basename(dso).lower()
    if dso == "[kernel.kallsyms]" or dso.startswith("[kernel"):
        return "kernel"
    if name in OURS:
        return OURS[name]
    if name.startswith(("perf-", "[jit]", "[unknown]", "//anon")) or not name:
        for start, end, label in images:
            if start <= ip < end:
                return label
        return "anonymous memory"
    return name


def samples(data):
    """(pid, comm, seconds, frames) of each sample, frames (sym, dso, ip) leaf first."""
    text = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,period,ip,sym,dso"],
                          capture_output=True, text=True, errors="replace").stdout
    head, frames = None, []
    for line in text.splitlines() + [""]:
        if not line.strip():
            if head:
                yield head + (frames,)
            head, frames = None, []
        elif line[0].isspace():
            m = FRAME.match(line)
            if m:
                frames.append((m.group(2).split("+0x")[0], m.group(3), int(m.group(1), 16)))
        else:
            m = re.match(r"^(.*?)\s+(\d+)/(\d+)\s+(\d+)\s*$", line)
            head = (int(m.group(2)), m.group(1).strip(), int(m.group(4)) / 1e9) if m else None


def kernel_part(frames):
    """What a kernel sample is in: its system call (the frame the system call
    entry called: `do_writev` is writev), or an interrupt, a fault."""
    outer = [f[0] for f in reversed(frames) if module(f[1]) == "kernel"]  # outermost first
    for i, sym in enumerate(outer):
        if sym in ("do_syscall_64", "x64_sys_call") and i + 1 < len(outer) and outer[i + 1] != "x64_sys_call":
            return SYSCALL.sub("", outer[i + 1])
    if any("page_fault" in s for s in outer):
        return "page fault"
    if any(s.startswith(("asm_sysvec", "asm_common_interrupt", "irq_", "__do_softirq", "handle_softirqs"))
           for s in outer):
        return "interrupt"
    if any(s.startswith(("exit_to_user_mode", "syscall_exit", "irqentry_exit")) for s in outer):
        return "return to user"
    return "other"


def kernel_leaf(frames):
    """The kind of the kernel function a sample is in, by the first frame
    that tells (a lock's release is charged to what took it)."""
    for sym, dso, _ in frames[:8]:
        if module(dso) != "kernel":
            break
        for kind, pattern in LEAF_KINDS:
            if pattern.match(sym):
                return kind
    return "other"


def split(data, sessions, window_s):
    """The run's CPU in the perf data: {"kind|part": CPU s per session-hour},
    kind host / wineserver / wine / other, part the module a sample is in or
    "kernel: CALL" (the system call it is in, its waits and wake-ups
    included); the kernel's part again by the kind of function a sample is
    in (scheduler, wake-up, futex, epoll, pipe, socket...), and the top
    kernel symbols."""
    rows = list(samples(data))
    first_comm = {}
    for pid, comm, _, _ in rows:
        if comm.lower() in HOST_COMMS or comm.startswith("wineserver") or ".exe" in comm.lower():
            first_comm.setdefault(pid, comm.lower())
    images = our_images()

    def kind(pid, comm):
        c = first_comm.get(pid, comm.lower())
        if comm == "swapper" or pid == 0:
            return None
        if c in HOST_COMMS:
            return "host"
        if c.startswith("wineserver"):
            return "wineserver"
        if ".exe" in c:
            return "wine"
        return "other"

    scale = 3600.0 / window_s / sessions
    parts, kernel_syms, leaf = collections.Counter(), collections.Counter(), collections.Counter()
    idle = 0.0
    for pid, comm, s, frames in rows:
        k = kind(pid, comm)
        if k is None or not frames:
            idle += s
            continue
        sym, dso, ip = frames[0]
        m = module(dso, ip, images)
        if m == "kernel":
            part = "kernel: " + kernel_part(frames)
            kernel_syms["%s|%s" % (k, sym)] += s * scale
            leaf["%s|kernel %s" % (k, kernel_leaf(frames))] += s * scale
        else:
            part = m
        parts["%s|%s" % (k, part)] += s * scale
    return {"window_s": window_s, "idle_cpu_s": round(idle, 2),
            "by": {p: round(v, 2) for p, v in parts.most_common()},
            "kernel_by_leaf": {p: round(v, 2) for p, v in leaf.most_common()},
            "kernel_symbols": {p: round(v, 2) for p, v in kernel_syms.most_common(40)}}


OWN = set(OURS.values())


def group(key):
    """The coarse share a "kind|part" of split() belongs to."""
    kind, part = key.split("|", 1)
    if kind == "host":
        if part in OWN:
            return "hosts: our code (driver, bridge, log, host program)"
        if part.startswith("kernel"):
            return "hosts: kernel"
        if part.endswith((".dll", ".so", ".drv")) and part != "libc.so.6":
            return "hosts: Wine's DLLs (ntdll, ws2_32, kernelbase...)"
        return "hosts: libc and the rest"
    if kind == "wineserver":
        return "wineserver: kernel" if part.startswith("kernel") else "wineserver: its own code and libc"
    return "Wine's processes and others"


def groups(by):
    out = collections.Counter()
    for k, v in by.items():
        out[group(k)] += v
    return dict(out)
