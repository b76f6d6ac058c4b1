"""Writes a recorder and camera-like copies of one scene with a known offset.

scene: non-periodic noise bursts of varied colour at 48 kHz.
recorder.wav  scene 0 .. 70 s, mono
camera.m4a    scene from 7.3456 s for 45 s: EQ, two echoes (tail 6 dB and more
              below the direct sound), noise, stereo with the right channel
              inverted, AAC
clip4.wav     scene from 20 s for 4 s
broken.wav    bytes that are no media
"""
import subprocess
import sys
import wave

import numpy as np

RATE = 48000


def scene(seconds, seed):
    rng = np.random.default_rng(seed)
    out = np.zeros(int(seconds * RATE))
    at = 0
    while at < out.size:
        at += int((0.05 + 0.35 * rng.random()) * RATE)
        n = int((0.02 + 0.15 * rng.random()) * RATE)
        burst = rng.standard_normal(n)
        # a random one-pole colour so bursts differ in spectrum
        a = rng.random() * 0.9
        for k in range(1, n):
            burst[k] += a * burst[k - 1]
        burst *= (0.05 + 0.3 * rng.random()) / (np.max(np.abs(burst)) + 1e-9)
        burst *= np.exp(-3.0 * np.arange(n) / n)
        end = min(out.size, at + n)
        out[at:end] += burst[: end - at]
        at = end
    return out


def write_wav(path, samples):
    data = (np.clip(samples, -1, 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def main(out):
    s = scene(80, 11)
    rng = np.random.default_rng(5)
    write_wav(f"{out}/recorder.wav", s[: 70 * RATE] + 0.001 * rng.standard_normal(70 * RATE))
    first = int(round(7.3456 * RATE))
    cam = s[first : first + 45 * RATE].copy()
    for delay_ms, gain in ((9, 0.5), (23, 0.3)):
        d = int(delay_ms * RATE / 1000)
        cam[d:] += gain * s[first : first + 45 * RATE - d]
    cam += 0.004 * rng.standard_normal(cam.size)
    write_wav(f"{out}/camera-src.wav", cam * 0.6)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", f"{out}/camera-src.wav", "-af",
         "equalizer=f=300:t=q:w=1:g=5,equalizer=f=3500:t=q:w=1:g=-5,pan=stereo|c0=c0|c1=-1*c0",
         "-c:a", "aac", "-b:a", "160k", f"{out}/camera.m4a"],
        check=True)
    write_wav(f"{out}/clip4.wav", s[20 * RATE : 24 * RATE] * 0.7)
    with open(f"{out}/broken.wav", "wb") as f:
        f.write(bytes(np.random.default_rng(1).integers(0, 256, 50000, dtype=np.uint8)))


if __name__ == "__main__":
    main(sys.argv[1])
