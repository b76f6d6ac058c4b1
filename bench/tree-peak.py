#!/usr/bin/env python3
"""Runs a command and writes the peak of its whole process tree's memory: the
command and every process under it (the engine, its worker, its FFmpeg
children) summed, sampled every 50 ms from /proc. Tools that only watch
(strace, GNU time) are left out of the sum. Two sums: proportional set sizes
(a page shared by n processes, such as FFmpeg's libraries, counts 1/n in each:
what the tree holds together) and resident sizes (shared pages counted in every
process: an upper bound). A child shorter than one period can be missed. A
child between its spawn and its exec still runs in its parent's memory
(posix_spawn's vfork): it is left out, or the parent would count twice.

    tree-peak.py OUT_FILE COMMAND [ARG...]

OUT_FILE gets "<peak PSS MiB> <peak RSS MiB> <processes at the PSS peak>".
With TREE_PEAK_LOG set to a file, every sample is written there too, one line
each: ms since the start, the PSS sum in MiB, the processor seconds the tree
has used so far (user and system, every process under the command, those
already gone and waited for included), then each process as name:pid:PSS
MiB:anonymous PSS MiB (what holds the memory, stage by stage; a child's shared
libraries count less the more processes on the machine map them, its anonymous
memory does not). The processor seconds have the kernel's tick (10 ms) per
process; a child that ends between two samples shows in the next one through
its parent's count.
Exits with the command's status.
"""
import ctypes
import os
import subprocess
import sys
import time

WATCHERS = {"strace", "time"}
PAGE = os.sysconf("SC_PAGE_SIZE")
TICK = os.sysconf("SC_CLK_TCK")
LIBC = ctypes.CDLL(None, use_errno=True)
SYS_KCMP, KCMP_VM = 312, 1  # x86-64


def same_memory(a, b):
    return LIBC.syscall(SYS_KCMP, a, b, KCMP_VM, 0, 0) == 0


def tree_bytes(root):
    parent, name, ticks = {}, {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces and parentheses.
        close = stat.rfind(")")
        fields = stat[close + 2:].split()
        name[int(entry)] = stat[stat.find("(") + 1:close]
        parent[int(entry)] = int(fields[1])
        # utime, stime, then cutime, cstime: the children waited for.
        ticks[int(entry)] = (int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]))
    total, shared, count, each, cpu = 0, 0, 0, [], 0
    for pid in parent:
        p = pid
        while p in parent and p != root:
            p = parent[p]
        if p != root:
            continue
        # A watcher's own time is left out; the children it waited for are the command's.
        own, waited = ticks[pid]
        cpu += waited if name.get(pid) in WATCHERS else own + waited
        if name.get(pid) in WATCHERS:
            continue
        up = parent[pid]
        if pid != root and name.get(up) == name.get(pid) and same_memory(up, pid):
            continue
        try:
            with open("/proc/%d/statm" % pid) as f:
                resident = int(f.read().split()[1]) * PAGE
            with open("/proc/%d/smaps_rollup" % pid) as f:
                rollup = {l.split(":")[0]: int(l.split()[1]) * 1024 for l in f if l.startswith("Pss")}
            pss, anon = rollup.get("Pss", resident), rollup.get("Pss_Anon", 0)
        except (OSError, ValueError):
            continue
        total += resident
        shared += pss
        count += 1
        each.append("%s:%d:%.1f:%.1f" % (name.get(pid), pid, pss / 2**20, anon / 2**20))
    return shared, total, count, each, cpu / TICK


def main():
    out, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    peak, peak_rss, at_peak = 0, 0, 0
    log = open(os.environ["TREE_PEAK_LOG"], "w") if os.environ.get("TREE_PEAK_LOG") else None
    t0 = time.monotonic()
    cpu_seen = 0.0
    while child.poll() is None:
        pss, rss, count, each, cpu = tree_bytes(child.pid)
        # A child reaped between the reads of its stat and its parent's is
        # counted in neither: the sum only ever grows, so keep its highest.
        cpu = cpu_seen = max(cpu_seen, cpu)
        if log:
            log.write("%.0f %.1f %.2f %s\n" % ((time.monotonic() - t0) * 1000, pss / 2**20, cpu, " ".join(each)))
        if pss > peak:
            peak, at_peak = pss, count
        peak_rss = max(peak_rss, rss)
        time.sleep(0.05)
    with open(out, "w") as f:
        f.write("%.0f %.0f %d\n" % (peak / 2**20, peak_rss / 2**20, at_peak))
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
