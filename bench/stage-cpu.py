#!/usr/bin/env python3
"""Prints the wall time and the processor seconds of each stage of a run from
the samples bench/tree-peak.py logged (TREE_PEAK_LOG), and what the stages
leave out (the start and the end) against the run's whole processor time.

    stage-cpu.py TREE_LOG RUN TOTAL_CPU_SEC < STAGES

STAGES: one line per stage, "<name>\\t<ms since the start>", in order; the
last line ("end") closes the last stage. The processor seconds at a moment are
interpolated between the two samples around it (every 50 ms, or slower on a
busy machine). With CORVANITE_BENCH_JSON set, each stage is appended there too
as a JSON line {"kind": "stage", "run": RUN, "stage", "wallMs", "cpuSec"}.
"""
import bisect
import json
import os
import sys


def cpu_at(samples, t):
    times = [s[0] for s in samples]
    i = bisect.bisect_right(times, t)
    if i == 0:
        return 0.0
    if i == len(samples):
        return samples[-1][1]
    (t0, c0), (t1, c1) = samples[i - 1], samples[i]
    return c0 + (c1 - c0) * (t - t0) / max(t1 - t0, 1e-9)


def main():
    log, run, total = sys.argv[1], sys.argv[2], float(sys.argv[3])
    samples = [(0.0, 0.0)]
    for line in open(log):
        fields = line.split()
        samples.append((float(fields[0]), float(fields[2])))
    bounds = [(name, float(ms)) for name, ms in (l.rstrip("\n").split("\t") for l in sys.stdin if l.strip())]
    out = open(os.environ["CORVANITE_BENCH_JSON"], "a") if os.environ.get("CORVANITE_BENCH_JSON") else None
    staged = 0.0
    for (name, start), (_, end) in zip(bounds, bounds[1:]):
        cpu = cpu_at(samples, end) - cpu_at(samples, start)
        staged += cpu
        print("   %-22s %8.0f ms %8.1f s CPU" % (name, end - start, cpu))
        if out:
            out.write(json.dumps({"kind": "stage", "run": run, "stage": name, "wallMs": round(end - start),
                                  "cpuSec": round(cpu, 2)}) + "\n")
    print("   %-22s %8s    %8.1f s CPU" % ("(start and end)", "", total - staged))
    if out:
        out.write(json.dumps({"kind": "stage", "run": run, "stage": "(start and end)", "wallMs": None,
                              "cpuSec": round(total - staged, 2)}) + "\n")


if __name__ == "__main__":
    main()
