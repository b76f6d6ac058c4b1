#!/usr/bin/env python3
"""Runs a command and writes the peak of its whole process tree's memory: the
resident sizes of the command and every process under it (the engine, its
worker, its FFmpeg children) summed, sampled every 50 ms from /proc. Tools
that only watch (strace, GNU time) are left out of the sum. Shared pages
(libraries) count in every process that maps them, so the sum is an upper
bound of what the tree holds; a child shorter than one period can be missed.

    tree-peak.py OUT_FILE COMMAND [ARG...]

OUT_FILE gets "<peak MiB> <processes at the peak>". Exits with the command's status.
"""
import os
import subprocess
import sys
import time

WATCHERS = {"strace", "time"}
PAGE = os.sysconf("SC_PAGE_SIZE")


def tree_bytes(root):
    parent, name = {}, {}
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
        name[int(entry)] = stat[stat.find("(") + 1:close]
        parent[int(entry)] = int(stat[close + 2:].split()[1])
    total, count = 0, 0
    for pid in parent:
        p = pid
        while p in parent and p != root:
            p = parent[p]
        if p != root or name.get(pid) in WATCHERS:
            continue
        try:
            with open("/proc/%d/statm" % pid) as f:
                total += int(f.read().split()[1]) * PAGE
            count += 1
        except OSError:
            continue
    return total, count


def main():
    out, command = sys.argv[1], sys.argv[2:]
    child = subprocess.Popen(command)
    peak, at_peak = 0, 0
    while child.poll() is None:
        total, count = tree_bytes(child.pid)
        if total > peak:
            peak, at_peak = total, count
        time.sleep(0.05)
    with open(out, "w") as f:
        f.write("%.0f %d\n" % (peak / 2**20, at_peak))
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
