#!/usr/bin/env python3
"""Checks a generated shoot against its truth.json with a plain whitened
(phase-transform) waveform cross-correlation, independent of the engine.

For every file that carries scene sound, a window of its first channel is
located in each recorder take that covers it; the measured position must match
the one truth.json predicts (start times and recorder clock drift) within
--tolerance-ms. Also checks the unrelated clip matches nothing, the silent clip
is digital silence, the truncated clip does not probe, the duplicate is a
byte copy, a poly file's unarmed tracks are silent and an RF64 file is one.
Prints one line per measurement; exits 1 on any failure.

Usage: check_truth.py SHOOT_DIR [--tolerance-ms 1.0]
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

import numpy as np

RATE = 16000               # analysis rate: the band below fits, and FFTs stay small
MARGIN = RATE // 4          # search +-0.25 s around the predicted position
BAND_HZ = (150.0, 6000.0)
DISTINCT_SPAN = 120 * RATE   # lags searched either side of the truth for self-similarity


def decode(path):
    """First audio channel as float at RATE (the same resampler for every file)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:a:0",
                          "-af", "pan=mono|c0=c0", "-ar", str(RATE), "-f", "f32le", "-"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return np.frombuffer(out.stdout, dtype="<f4").astype(np.float64)


def phat(query, ref):
    """Whitened correlation c[k] = sum ref[n + k] * query[n] for 0 <= k <= len(ref) - len(query);
    those lags never wrap around once the transform holds all of ref."""
    n = 1 << int(np.ceil(np.log2(len(ref))))
    q = np.fft.rfft(query, n)
    r = np.fft.rfft(ref, n)
    cross = r * np.conj(q)
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    cross[(freqs < BAND_HZ[0]) | (freqs > BAND_HZ[1])] = 0.0
    cross /= np.maximum(np.abs(cross), 1e-12)
    return np.fft.irfft(cross, n)[:len(ref) - len(query) + 1]


def locate(query, ref, predicted):
    """Measures where query sits in ref near the predicted sample position.
    Returns (position in samples, peak z-score) or None when out of range."""
    lo = int(np.floor(predicted)) - MARGIN
    hi = int(np.floor(predicted)) + len(query) + MARGIN
    if lo < 0 or hi > len(ref):
        return None
    c = phat(query, ref[lo:hi])
    k = int(np.argmax(c))
    frac = 0.0
    if 0 < k < len(c) - 1:
        a, b, d = c[k - 1], c[k], c[k + 1]
        den = a - 2 * b + d
        if den != 0:
            frac = 0.5 * (a - d) / den
    z = (c[k] - np.median(c)) / (np.std(c) + 1e-12)
    return lo + k + frac, z


class Checker:
    def __init__(self, root, truth, tolerance_ms):
        self.root = root
        self.truth = truth
        self.tol = tolerance_ms
        self.failures = 0
        self.audio = {}
        self.errors = []

    def sig(self, f):
        if f["path"] not in self.audio:
            self.audio[f["path"]] = decode(os.path.join(self.root, f["path"]))
        return self.audio[f["path"]]

    def fail(self, text):
        self.failures += 1
        print("FAIL " + text)

    @staticmethod
    def scene_time(f, file_sec):
        return f["startSec"] + file_sec / (1.0 + f.get("driftPpm", 0) * 1e-6)

    @staticmethod
    def file_time(f, scene_sec):
        return (scene_sec - f["startSec"]) * (1.0 + f.get("driftPpm", 0) * 1e-6)

    @staticmethod
    def on_clock_of(ref, f, q):
        """A window of f resampled onto ref's clock, so a drifting recorder
        still gives one sharp peak."""
        ratio = (1.0 + ref.get("driftPpm", 0) * 1e-6) / (1.0 + f.get("driftPpm", 0) * 1e-6)
        if ratio != 1.0:
            q = np.interp(np.arange(int(len(q) * ratio)) / ratio, np.arange(len(q)), q)
        return q

    def measure(self, f, ref, file_sec, window_sec):
        x = self.sig(f)
        q = x[int(round(file_sec * RATE)):int(round((file_sec + window_sec) * RATE))]
        q = self.on_clock_of(ref, f, q)
        predicted = self.file_time(ref, self.scene_time(f, file_sec)) * RATE
        got = locate(q, self.sig(ref), predicted)
        if got is None:
            return
        pos, z = got
        err_ms = (pos - predicted) / RATE * 1000.0
        self.errors.append(abs(err_ms))
        line = "%-44s in %-24s at %7.2f s: error %+7.3f ms (peak z %.0f)" % (
            f["path"], ref["path"], file_sec, err_ms, z)
        if abs(err_ms) > self.tol:
            self.fail(line)
        else:
            print("ok   " + line)

    def covers(self, ref, f, file_sec, window_sec):
        a = self.file_time(ref, self.scene_time(f, file_sec))
        b = self.file_time(ref, self.scene_time(f, file_sec + window_sec))
        return a - 0.3 >= 0 and b + 0.3 <= ref["durationSec"]

    def run(self):
        files = self.truth["files"]
        sound = [f for f in files if f["kind"] not in ("side", "truncated")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for f, x in zip(sound, pool.map(lambda f: decode(os.path.join(self.root, f["path"])), sound)):
                self.audio[f["path"]] = x
        recorders = [f for f in files if f["kind"] == "recorder"]
        timed = [f for f in files if f["kind"] in ("camera", "short", "duplicate", "recorder")]
        for f in timed:
            dur = f["durationSec"]
            if f["kind"] == "recorder":
                # Several windows along the take show the clock drift too.
                window = 15.0
                spots = [1.0 + (dur - window - 2.0) * k / 4.0 for k in range(5)]
            else:
                window = min(15.0, dur - 0.1)
                spots = [0.05] if dur < 6.0 else [0.5, max(0.5, dur - window - 0.5)]
            for ref in recorders:
                if ref is f:
                    continue
                for at in spots:
                    if self.covers(ref, f, at, window):
                        self.measure(f, ref, at, window)
        self.check_distinct(files, recorders)
        self.check_unrelated(recorders)
        self.check_silent()
        self.check_truncated()
        self.check_duplicates()
        self.check_containers()
        if self.errors:
            print("timing: %d measurements, largest error %.3f ms, median %.3f ms" % (
                len(self.errors), max(self.errors), float(np.median(self.errors))))
        return self.failures

    def check_distinct(self, files, recorders):
        """The scene must not resemble itself: over every lag of a whole take,
        the true peak of a camera window stands far above the best other one."""
        for f in files:
            if f["kind"] != "camera" or f["durationSec"] < 12.0:
                continue
            for ref in recorders:
                if not self.covers(ref, f, 1.0, 10.0):
                    continue
                q = self.on_clock_of(ref, f, self.sig(f)[RATE:11 * RATE])
                predicted = int(round(self.file_time(ref, self.scene_time(f, 1.0)) * RATE))
                # Every lag of a short take; two minutes either side in a long one.
                lo = max(0, predicted - DISTINCT_SPAN)
                c = phat(q, self.sig(ref)[lo:predicted + len(q) + DISTINCT_SPAN])
                z = (c - np.median(c)) / (np.std(c) + 1e-12)
                predicted -= lo
                near = slice(max(0, predicted - RATE // 50), predicted + RATE // 50)
                true_z = float(z[near].max())
                z[near] = 0.0
                false_z = float(z.max())
                line = "%-44s in %-24s true peak z %.0f, best other lag z %.1f" % (
                    f["path"], ref["path"], true_z, false_z)
                if true_z < 2.0 * false_z:
                    self.fail(line)
                else:
                    print("ok   " + line)

    def check_unrelated(self, recorders):
        for f in self.truth["files"]:
            if f["kind"] != "unrelated":
                continue
            q = self.sig(f)[:int(10 * RATE)]
            best = 0.0
            for ref in recorders:
                c = phat(q, self.sig(ref))
                best = max(best, (c.max() - np.median(c)) / (np.std(c) + 1e-12))
            line = "%-44s best peak z %.1f against every recorder" % (f["path"], best)
            # Related windows score far above 20; chance peaks over minutes of
            # lags stay near 5.
            if best > 10.0:
                self.fail(line)
            else:
                print("ok   " + line)

    def check_silent(self):
        for f in self.truth["files"]:
            if f["kind"] == "silent":
                peak = float(np.max(np.abs(self.sig(f)))) if len(self.sig(f)) else 0.0
                line = "%-44s peak %.3g" % (f["path"], peak)
                self.fail(line) if peak != 0.0 else print("ok   " + line)

    def check_truncated(self):
        for f in self.truth["files"]:
            if f["kind"] == "truncated":
                rc = subprocess.run(["ffprobe", "-v", "error", "file:" + os.path.join(self.root, f["path"])],
                                    stdin=subprocess.DEVNULL, capture_output=True).returncode
                line = "%-44s ffprobe exit %d" % (f["path"], rc)
                self.fail(line) if rc == 0 else print("ok   " + line)

    def check_duplicates(self):
        for f in self.truth["files"]:
            if f["kind"] == "duplicate":
                with open(os.path.join(self.root, f["path"]), "rb") as a, \
                        open(os.path.join(self.root, f["duplicateOf"]), "rb") as b:
                    same = a.read() == b.read()
                line = "%-44s same bytes as %s" % (f["path"], f["duplicateOf"])
                print("ok   " + line) if same else self.fail(line)

    def check_containers(self):
        """Unarmed tracks of a poly file are digital silence; an RF64 file says so in its header."""
        for f in self.truth["files"]:
            path = os.path.join(self.root, f["path"])
            for channel in f.get("silentChannels", []):
                out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:a:0",
                                      "-af", "pan=mono|c0=c%d" % (channel - 1), "-f", "f32le", "-"],
                                     stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout
                peak = float(np.max(np.abs(np.frombuffer(out, dtype="<f4")))) if out else 0.0
                line = "%-44s track %d peak %.3g" % (f["path"], channel, peak)
                self.fail(line) if peak != 0.0 else print("ok   " + line)
            if f.get("container") == "rf64":
                with open(path, "rb") as fh:
                    head = fh.read(4)
                line = "%-44s header %r" % (f["path"], head)
                print("ok   " + line) if head == b"RF64" else self.fail(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("shoot")
    parser.add_argument("--tolerance-ms", type=float, default=1.0)
    args = parser.parse_args()
    with open(os.path.join(args.shoot, "truth.json"), encoding="utf-8") as f:
        truth = json.load(f)
    failures = Checker(args.shoot, truth, args.tolerance_ms).run()
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
