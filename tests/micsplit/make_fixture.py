#!/usr/bin/python3
"""Writes a small shoot for the mic-piece tests into a folder.

recorder.wav: 40 s of non-periodic scene sound, 24-bit 48 kHz mono.
camA.mov, camB.mov: picture plus their own degraded sound of the same scene
(band-limited, an echo a few ms after the direct sound, own noise; camB's
second channel inverted), cut so that against the timeline written by the
tests the recorder plays ahead of camA by A_ERR samples and behind camB by
B_ERR samples (sub-frame, sub-sample at 16 kHz). truth.json holds the numbers.
"""
import json
import os
import subprocess
import sys
import wave

import numpy as np

RATE = 48000
REC_SEC = 40
A_START_SEC, A_LEN_SEC, A_ERR = 4, 17, 155     # camA true start = 4 s - 155 samples
B_START_SEC, B_LEN_SEC, B_ERR = 24, 14, -341   # camB true start = 24 s + 341 samples

# leads/: camera files whose sound starts after or before their picture, made
# the ways such files come about (an empty edit, a remux keeping the stream
# start times, an MPEG stream). Name: (container, ffmpeg options, audio offset).
LEAD_SEC = 12
LEAD_FILES = {
    "after.mov": ("mov", ["-c:v", "mpeg4", "-c:a", "aac"], 0.3),
    "after.mp4": ("mp4", ["-c:v", "mpeg4", "-c:a", "aac"], 0.3),
    "before.mov": ("mov", ["-c:v", "mpeg4", "-c:a", "aac"], -0.25),
    "before.mp4": ("mp4", ["-c:v", "mpeg4", "-c:a", "aac"], -0.25),
    "after.ts": ("mpegts", ["-c:v", "mpeg2video", "-c:a", "mp2"], 0.4),
    "before.ts": ("mpegts", ["-c:v", "mpeg2video", "-c:a", "mp2"], -0.3),
    "late.mts": ("mpegts", ["-c:v", "mpeg2video", "-c:a", "ac3"], 1.7),
}


def scene(rng, seconds):
    n = seconds * RATE
    noise = rng.standard_normal(n)
    # Brown-ish tilt so it sounds like a room, not hiss.
    spec = np.fft.rfft(noise)
    f = np.fft.rfftfreq(n, 1 / RATE)
    spec *= 1 / np.sqrt(np.maximum(f, 60.0))
    spec[f > 9000] *= 0.2
    x = np.fft.irfft(spec, n)
    env = np.zeros(n)
    pos = 0
    while pos < n:  # bursts of 60-400 ms with gaps: syllable-like, never periodic
        length = int(rng.uniform(0.06, 0.4) * RATE)
        env[pos:pos + length] = rng.uniform(0.3, 1.0)
        pos += length + int(rng.uniform(0.02, 0.25) * RATE)
    k = int(0.005 * RATE)
    env = np.convolve(env, np.ones(k) / k, mode="same")
    x = x * env
    return x / np.max(np.abs(x)) * 0.6


def degrade(rng, x):
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    spec[f > 6000] = 0
    spec[f < 120] = 0
    y = np.fft.irfft(spec, len(x))
    d = int(0.006 * RATE)  # reflection 6 ms later, about 8 dB down
    y[d:] += 0.4 * y[:-d]
    y += rng.standard_normal(len(y)) * 0.01
    return y / np.max(np.abs(y)) * 0.5


def write_wav(path, channels, width, data):
    data = np.clip(data, -1, 1)
    ints = np.round(data * (2 ** (8 * width - 1) - 1)).astype(np.int32)
    if data.ndim == 1:
        ints = ints[:, None]
    raw = bytearray()
    b = ints.astype("<i4").tobytes()
    arr = np.frombuffer(b, dtype=np.uint8).reshape(-1, 4)
    raw = arr[:, :width].tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(RATE)
        w.writeframes(raw)


def camera(rng, out, name, x, invert):
    y = degrade(rng, x)
    right = -y if invert else y.copy()
    wav = os.path.join(out, name + ".tmp.wav")
    write_wav(wav, 2, 2, np.stack([y, right], axis=1))
    seconds = len(x) / RATE
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=gray:s=64x36:r=25:d=%g" % seconds, "-i", wav,
                    "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac",
                    "-b:a", "160k", "-shortest", os.path.join(out, name + ".mov")], check=True)
    os.remove(wav)


def lead_files(out):
    folder = os.path.join(out, "leads")
    if all(os.path.exists(os.path.join(folder, n)) for n in LEAD_FILES):
        return
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(11)
    x = scene(rng, LEAD_SEC)
    # Two different channels, so that the stereo path is the one measured.
    wav = os.path.join(folder, "sound.tmp.wav")
    write_wav(wav, 2, 2, np.stack([x, 0.7 * x + rng.standard_normal(len(x)) * 0.01], axis=1))
    picture = ["-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25:d=%d" % LEAD_SEC]
    for name, (fmt, codecs, offset) in LEAD_FILES.items():
        target = os.path.join(folder, name)
        maps = ["-map", "0:v", "-map", "1:a"]
        if offset >= 0 or fmt == "mpegts":
            subprocess.run(["ffmpeg", "-v", "error", "-y"] + picture + ["-itsoffset", str(offset), "-i", wav]
                           + maps + codecs + ["-f", fmt, target], check=True)
        else:
            # The picture starts later: written to NUT (exact stream start
            # times) and copied into the container, which keeps them.
            nut = target + ".tmp.nut"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-itsoffset", str(-offset)] + picture + ["-i", wav]
                           + maps + codecs + [nut], check=True)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", nut, "-map", "0", "-c", "copy", "-f", fmt, target],
                           check=True)
            os.remove(nut)
    os.remove(wav)


def main():
    out = sys.argv[1]
    lead_files(out)
    names = ["recorder.wav", "camA.mov", "camB.mov", "truth.json"]
    if all(os.path.exists(os.path.join(out, n)) for n in names):
        return  # already made; the content is deterministic
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(7)
    s = scene(rng, 45)
    rec = s[:REC_SEC * RATE] + rng.standard_normal(REC_SEC * RATE) * 0.002
    write_wav(os.path.join(out, "recorder.wav"), 1, 3, rec)
    a0 = A_START_SEC * RATE - A_ERR
    camera(rng, out, "camA", s[a0:a0 + A_LEN_SEC * RATE], False)
    b0 = B_START_SEC * RATE - B_ERR
    camera(rng, out, "camB", s[b0:b0 + B_LEN_SEC * RATE], True)
    truth = {"rate": RATE, "recorderSec": REC_SEC,
             "camA": {"startSec": A_START_SEC, "lengthSec": A_LEN_SEC, "errMs": A_ERR / RATE * 1000},
             "camB": {"startSec": B_START_SEC, "lengthSec": B_LEN_SEC, "errMs": B_ERR / RATE * 1000}}
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f)


if __name__ == "__main__":
    main()
