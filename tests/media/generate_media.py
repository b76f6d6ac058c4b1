#!/usr/bin/env python3
"""Writes a synthetic multi-camera shoot with a known truth (truth.json).

The shoot is deterministic from --seed and --profile. Output is cached: when the
target folder already holds a truth.json of the same generator version, seed
and profile (and every listed file has its recorded size), nothing is done.
A new shoot is built in a private folder beside the target and renamed into
place, so a killed run never leaves half a shoot behind.

Times on the scene timeline are seconds from the scene's start (10:00:00 UTC on
the shoot day); every file's `startSec` is the scene time of its first sample.
The format of truth.json is described in README.md next to this script.

Standard library only; sound and pictures come from espeak-ng, sox and ffmpeg,
run as child processes with argument lists.
"""

import argparse
import concurrent.futures
import copy
import datetime
import fcntl
import json
import math
import os
import platform
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from array import array

GENERATOR_VERSION = 6
RATE = 48000               # every device records at 48 kHz
SPEECH_RATE = 22050        # espeak-ng's own output rate
PRE_ROLL_SAMPLES = RATE    # scene sound before a clip, so room tails are settled
SHOOT_DATE = datetime.date(2024, 5, 18)
SCENE_ORIGIN_TOD_SEC = 10 * 3600    # scene time 0 is 10:00:00 UTC
VIDEO_SIZE = "256x144"


# ---------------------------------------------------------------------------
# Processes


def run(args, **kw):
    """Runs one tool; a failure stops the generator with the tool's message."""
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kw)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (
            args[0], proc.returncode, proc.stderr.decode("utf-8", "replace")[-2000:]))
    return proc.stdout


# FFmpeg picks its float code (filters, FFT, the AAC encoder) by the processor's
# features, and AVX or FMA round differently: a fixed baseline makes the same
# bytes on every x86-64 machine. Elsewhere the plain C code ("0") does.
FFMPEG_CPU_FLAGS = "sse2" if platform.machine().lower() in ("x86_64", "amd64") else "0"
# x264 likewise picks its own code, unless told to stay independent of it.
X264_PARAMS = "cpu-independent=1"


def ffmpeg(*args):
    return run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-cpuflags", FFMPEG_CPU_FLAGS]
               + list(args))


def sox(*args):
    # -R: repeatable (fixed seeds, fixed header stamps); -D: no dither.
    return run(["sox", "-R", "-D"] + list(args))


# ---------------------------------------------------------------------------
# Speech


SUBJECTS = [
    "the harbour master", "my neighbour", "a tired courier", "the old painter", "our sound engineer",
    "the bride's uncle", "a nervous waiter", "the youngest cousin", "the photographer", "a stranger in grey",
    "the florist", "her brother", "the night porter", "the choir leader", "a curious child",
    "the bus driver", "the best man", "our producer", "the baker from the corner", "a retired pilot",
]
VERBS = [
    "carried", "forgot", "borrowed", "painted", "counted", "dropped", "repaired", "hid",
    "sold", "measured", "polished", "delivered", "folded", "weighed", "described", "ordered",
    "returned", "wrapped", "lost", "photographed",
]
OBJECTS = [
    "seven blue lanterns", "a crate of lemons", "the silver ladder", "two broken umbrellas", "the wedding cake",
    "a map of the valley", "forty paper cranes", "the heavy velvet curtain", "a jar of honey", "the brass trumpet",
    "an envelope of receipts", "the spare microphone", "three wooden chairs", "a basket of plums", "the kitchen clock",
    "a box of candles", "the green bicycle", "nine folded napkins", "the garden hose", "a bundle of letters",
]
TAILS = [
    "before noon", "under the old bridge", "while the band was tuning", "at a quarter past eleven",
    "behind the chapel", "during the first dance", "without asking anyone", "in the pouring rain",
    "near the station", "after the speeches", "on the narrow staircase", "for the second time today",
    "next to the fountain", "as the guests arrived", "through the back door", "in complete silence",
    "beside the parking lot", "just after sunset", "on the crowded terrace", "with remarkable care",
]
OPENERS = ["", "", "", "Honestly, ", "Listen, ", "Well, ", "You know, ", "Apparently ", "Later that day ",
           "Believe it or not, ", "So ", "Yesterday "]
QUESTIONS = ["Did you see who it was?", "Why would anyone do that?", "Can you believe it?",
             "Where did they put it afterwards?", "Who told you that?", "Is that really true?",
             "What time is it now?", "Shall we start again?"]
NUMBER_WORDS = ["twelve", "thirty one", "eighty four", "two hundred", "sixty six", "nineteen",
                "forty five", "one thousand and three", "seventy seven", "nine"]

# Voices without random noise sources, so espeak-ng output is repeatable.
SCENE_SPEAKERS = [
    ("en-gb", "m3", 45), ("en-us", "f2", 62), ("en-gb-scotland", "m7", 38),
    ("en-gb-x-rp", "f4", 70), ("en-029", "m1", 52), ("en-gb-x-gbcwmd", "f1", 58),
]
OTHER_SPEAKERS = [("de", "m2", 40), ("fr-fr", "f3", 66), ("es", "m5", 48)]


def make_sentence(rng):
    roll = rng.random()
    if roll < 0.12:
        return rng.choice(QUESTIONS)
    sentence = "%s%s %s %s %s." % (rng.choice(OPENERS), rng.choice(SUBJECTS), rng.choice(VERBS),
                                   rng.choice(OBJECTS), rng.choice(TAILS))
    if roll > 0.85:
        sentence += " That makes %s of them." % rng.choice(NUMBER_WORDS)
    return sentence[0].upper() + sentence[1:]


def pause_samples(rng):
    """Pauses of very different lengths, so no rhythm repeats."""
    roll = rng.random()
    if roll < 0.55:
        sec = rng.uniform(0.12, 0.6)
    elif roll < 0.9:
        sec = rng.uniform(0.6, 1.6)
    else:
        sec = rng.uniform(1.6, 3.4)
    return int(sec * SPEECH_RATE)


def speak(job):
    """One sentence as 16-bit samples at SPEECH_RATE. espeak-ng builds unvoiced
    consonants from stored recordings, so two sentences share exact waveforms;
    a per-sentence resampling (here) and a slow pitch wobble over the whole
    track (build_speech) make every instance different, or the scene would
    correlate with itself at false lags."""
    text, voice, variant, pitch, speed, gap, factor, path = job
    run(["espeak-ng", "-w", path, "-v", "%s+%s" % (voice, variant), "-p", str(pitch),
         "-s", str(speed), "-g", str(gap), "-a", "140", text])
    body = sox(path, "-t", "s16", "-r", str(SPEECH_RATE), "-c", "1", "-", "speed", "%.5f" % factor,
               "rate", "-v", str(SPEECH_RATE))
    return body[:len(body) & ~1]


def build_speech(rng, speakers, min_sec, work, tag, pool):
    """Writes 16-bit 48 kHz mono speech of at least min_sec seconds; returns its path."""
    needed = int(min_sec * SPEECH_RATE) + SPEECH_RATE
    raw22 = os.path.join(work, tag + "-22k.raw")
    got = 0
    count = 0
    with open(raw22, "wb") as out:
        lead = pause_samples(rng)
        out.write(bytes(2 * lead))
        got += lead
        while got < needed:
            # Sentences last about 3 s with their pauses; ask for a batch at a time.
            batch = []
            for _ in range(max(4, int((needed - got) / SPEECH_RATE / 3.0) + 2)):
                voice, variant, pitch = rng.choice(speakers)
                batch.append((make_sentence(rng), voice, variant, pitch + rng.randint(-6, 6),
                              rng.randint(135, 185), rng.randint(0, 3), rng.uniform(0.93, 1.07),
                              os.path.join(work, "%s-%05d.wav" % (tag, count)), pause_samples(rng)))
                count += 1
            bodies = list(pool.map(lambda job: speak(job[:-1]), batch))
            for job, body in zip(batch, bodies):
                out.write(body)
                out.write(bytes(2 * job[-1]))
                got += len(body) // 2 + job[-1]
                os.unlink(job[-2])
    return wobble_to_rate(rng, raw22, lead, work, tag)


def wobble_to_rate(rng, raw22, lead, work, tag):
    """Speech at SPEECH_RATE (starting with lead samples of silence) through a
    slow pitch wobble onto RATE; returns the new path and removes the old."""
    raw48 = os.path.join(work, tag + "-48k.raw")
    # Two wobbles at unrelated rates never line up the same way twice.
    wobble = "vibrato=f=%.4f:d=%.3f,vibrato=f=%.4f:d=%.3f" % (
        rng.uniform(1.1, 1.9), rng.uniform(0.4, 0.6), rng.uniform(3.9, 5.3), rng.uniform(0.3, 0.5))
    ffmpeg("-f", "s16le", "-ar", str(SPEECH_RATE), "-ac", "1", "-i", raw22,
           "-af", wobble + ",aresample=%d" % RATE, "-f", "s16le", raw48)
    # The vibrato reads its delay line before filling it, so its first milliseconds
    # are whatever memory it got (they moved with the length of the paths): the lead
    # is silence, so it is written as silence again.
    with open(raw48, "r+b") as f:
        f.write(bytes(2 * min(int(0.02 * RATE), lead * RATE // SPEECH_RATE)))
    os.unlink(raw22)
    return raw48


# ---------------------------------------------------------------------------
# Noise events (knocks, claps, thumps, scrapes), written sparsely.


def event_samples(rng):
    kind = rng.choice(["knock", "clap", "thump", "scrape", "clap", "knock"])
    out = []
    if kind == "knock":
        for _ in range(rng.randint(2, 4)):
            n = int(rng.uniform(0.02, 0.04) * RATE)
            decay = rng.uniform(0.004, 0.01) * RATE
            lp = 0.0
            amp = rng.uniform(0.15, 0.3)
            for k in range(n):
                lp += 0.35 * (rng.gauss(0.0, 1.0) - lp)
                out.append(amp * lp * math.exp(-k / decay))
            out.extend([0.0] * int(rng.uniform(0.09, 0.26) * RATE))
    elif kind == "clap":
        n = int(0.05 * RATE)
        decay = rng.uniform(0.005, 0.012) * RATE
        amp = rng.uniform(0.12, 0.25)
        for k in range(n):
            out.append(amp * rng.gauss(0.0, 0.5) * math.exp(-k / decay))
    elif kind == "thump":
        n = int(rng.uniform(0.15, 0.3) * RATE)
        decay = rng.uniform(0.03, 0.07) * RATE
        amp = rng.uniform(0.4, 0.7)
        lp = 0.0
        for k in range(n):
            lp += 0.06 * (rng.gauss(0.0, 1.0) - lp)
            out.append(amp * lp * math.exp(-k / decay))
    else:
        n = int(rng.uniform(0.3, 0.8) * RATE)
        amp = rng.uniform(0.03, 0.06)
        hp = 0.0
        prev = 0.0
        for k in range(n):
            x = rng.gauss(0.0, 1.0)
            hp = 0.8 * (hp + x - prev)
            prev = x
            out.append(amp * hp * math.sin(math.pi * k / n))
    return out


def build_events(rng, total_samples, per_min, work, tag):
    """Writes 16-bit 48 kHz mono noise events at random, non-overlapping times."""
    path = os.path.join(work, tag + "-events.raw")
    pos = 0
    with open(path, "wb") as out:
        while True:
            gap = int(rng.expovariate(per_min / 60.0) * RATE) + RATE // 4
            samples = event_samples(rng)
            if pos + gap + len(samples) >= total_samples:
                break
            out.write(bytes(2 * gap))
            ints = array("h", (max(-32767, min(32767, int(round(v * 32767)))) for v in samples))
            out.write(ints.tobytes())
            pos += gap + len(samples)
        out.write(bytes(2 * (total_samples - pos)))
    return path


def build_scene(rng, duration_sec, speakers, events_per_min, work, tag, pool, close_events=None):
    """Writes the scene (speech and noise events); with close_events also a
    second mix for a mic worn by the speaker, which hears the events of the room
    only at that relative level. Returns the path, or (path, close path)."""
    total = int(round(duration_sec * RATE))
    speech = build_speech(random.Random(rng.random()), speakers, duration_sec, work, tag, pool)
    events = build_events(random.Random(rng.random()), total, events_per_min, work, tag)
    mixes = [(tag, 1.0)] + ([(tag + "-close", close_events)] if close_events is not None else [])
    paths = []
    for name, level in mixes:
        scene = os.path.join(work, name + ".raw")
        sox("-m", "-v", "0.5", "-t", "s16", "-r", str(RATE), "-c", "1", speech,
            "-v", repr(level), "-t", "s16", "-r", str(RATE), "-c", "1", events,
            "-t", "s16", scene, "trim", "0", "%ds" % total)
        if os.path.getsize(scene) != 2 * total:
            raise RuntimeError("scene has %d bytes, expected %d" % (os.path.getsize(scene), 2 * total))
        paths.append(scene)
    os.unlink(speech)
    os.unlink(events)
    return paths[0] if close_events is None else tuple(paths)


# ---------------------------------------------------------------------------
# Rooms: direct sound at lag 0 plus a diffuse tail a few ms later.


def room_ir(rng, tail_db, delay_ms, rt60_sec, path):
    """Writes a 32-bit float impulse response: 1.0 at sample 0, then an
    exponentially decaying noise tail starting delay_ms later whose energy is
    tail_db relative to the direct sound."""
    start = int(delay_ms * RATE / 1000.0)
    n = int(rt60_sec * RATE)
    decay = rt60_sec * RATE / 6.91   # -60 dB over rt60
    tail = [rng.gauss(0.0, 1.0) * math.exp(-k / decay) for k in range(n)]
    energy = sum(v * v for v in tail)
    scale = math.sqrt(10.0 ** (tail_db / 10.0) / energy)
    ir = array("f", [0.0] * (start + n))
    ir[0] = 1.0
    for k, v in enumerate(tail):
        ir[start + k] = v * scale
    with open(path, "wb") as f:
        f.write(ir.tobytes())


def afir_gain(work):
    """Measures the gain afir applies to a unit impulse response in this FFmpeg
    build, so device levels do not depend on it."""
    x = array("f", [0.0] * 4800)
    x[100] = 0.25
    h = array("f", [0.0] * 64)
    h[0] = 1.0
    xp, hp = os.path.join(work, "probe-x.raw"), os.path.join(work, "probe-h.raw")
    with open(xp, "wb") as f:
        f.write(x.tobytes())
    with open(hp, "wb") as f:
        f.write(h.tobytes())
    out = ffmpeg("-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", xp,
                 "-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", hp,
                 "-filter_complex", "[0:a][1:a]afir=gtype=none[o]", "-map", "[o]", "-f", "f32le", "-")
    y = array("f")
    y.frombytes(out[:len(out) & ~3])
    peak = max(range(len(y)), key=lambda i: abs(y[i]))
    if peak != 100:
        raise RuntimeError("afir moved an impulse from sample 100 to %d" % peak)
    return y[peak] / 0.25


# ---------------------------------------------------------------------------
# Devices


def device_table():
    return {
        "CamA": {"kind": "camera", "make": "Canon", "model": "Canon EOS 5D Mark III", "container": "mov",
                 "fps": (25, 1), "timecode": True, "invertSecondChannel": False, "clockOffsetSec": 0.0,
                 "room": (-3.0, 4.0, 0.35), "eq": "highpass=f=170,lowpass=f=9000,equalizer=f=2500:t=q:w=1.2:g=4",
                 "level": 0.6, "noise": ("pink", 0.012)},
        "CamB": {"kind": "camera", "make": "Sony", "model": "ILCE-7M3", "container": "mp4",
                 "fps": (30000, 1001), "timecode": False, "invertSecondChannel": True, "clockOffsetSec": 37.0,
                 "room": (-5.0, 6.0, 0.45), "eq": "highpass=f=120,lowpass=f=7000,equalizer=f=800:t=q:w=1:g=-5",
                 "level": 0.5, "noise": ("brown", 0.02)},
        "CamC": {"kind": "camera", "make": "GoPro", "model": "HERO9 Black", "container": "mp4",
                 "fps": (50, 1), "timecode": False, "invertSecondChannel": False, "clockOffsetSec": -4.0,
                 "room": (-1.5, 3.0, 0.3), "eq": "highpass=f=300,lowpass=f=6000,equalizer=f=1500:t=q:w=0.8:g=6",
                 "level": 0.45, "noise": ("white", 0.006)},
        "Zoom": {"kind": "recorder", "originator": "ZOOM F6", "bits": 24, "driftPpm": 0.0, "clockOffsetSec": 0.0,
                 "room": (-20.0, 2.5, 0.3), "eq": "highpass=f=60", "level": 0.9, "noise": ("white", 0.0004),
                 "chunkOrder": ["JUNK", "bext", "fmt ", "iXML", "data"]},
        "Tascam": {"kind": "recorder", "originator": "TASCAM DR-10L", "bits": 16, "driftPpm": 120.0,
                   "clockOffsetSec": 2.6, "room": (-17.0, 2.0, 0.25),
                   "eq": "highpass=f=90,equalizer=f=4000:t=q:w=1:g=3", "level": 0.8, "noise": ("pink", 0.0008),
                   "chunkOrder": ["fmt ", "bext", "data", "iXML"]},
    }


# The day's third camera; only in that profile's table, so the other profiles'
# random streams (one room per device) stay as they were.
DAY_CAMERA = {
    "CamD": {"kind": "camera", "make": "Panasonic", "model": "DC-GH5", "container": "mp4",
             "fps": (24000, 1001), "timecode": False, "invertSecondChannel": False, "clockOffsetSec": 11.0,
             "room": (-4.0, 5.0, 0.55), "eq": "highpass=f=140,lowpass=f=8000,equalizer=f=3200:t=q:w=1:g=-4",
             "level": 0.55, "noise": ("pink", 0.015)},
}


def fps_value(fps):
    return fps[0] / fps[1]


def fps_text(fps):
    return "%d/%d" % fps if fps[1] != 1 else str(fps[0])


def tod_text(sec):
    sec = int(math.floor(sec))
    return "%02d:%02d:%02d" % (sec // 3600, sec // 60 % 60, sec % 60)


def iso_utc(scene_sec, clock_offset_sec):
    base = datetime.datetime.combine(SHOOT_DATE, datetime.time(0, 0), tzinfo=datetime.timezone.utc)
    t = base + datetime.timedelta(seconds=math.floor(SCENE_ORIGIN_TOD_SEC + scene_sec + clock_offset_sec))
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def epoch_of(scene_sec):
    base = datetime.datetime.combine(SHOOT_DATE, datetime.time(0, 0), tzinfo=datetime.timezone.utc)
    return base.timestamp() + SCENE_ORIGIN_TOD_SEC + scene_sec


def timecode_of(scene_sec, fps):
    """Time of day of the clip's start, floored to the frame grid (non-drop)."""
    nominal = int(round(fps_value(fps)))
    frames = int(math.floor((SCENE_ORIGIN_TOD_SEC + scene_sec) * nominal + 1e-9))
    ff = frames % nominal
    sec = frames // nominal
    return "%s:%02d" % (tod_text(sec), ff)


# ---------------------------------------------------------------------------
# Plans: what to record, where on the scene timeline.


def off_grid_start(rng, base_sec, fps):
    """A start in whole samples that is clearly not on the frame grid."""
    f = fps_value(fps)
    while True:
        samples = int(round((base_sec + rng.uniform(0.0, 0.99)) * RATE))
        frac = (samples / RATE * f) % 1.0
        if 0.1 < frac < 0.9:
            return samples


def camera_item(rng, dev_name, dev, path, base_sec, dur_sec, kind="camera"):
    fps = dev["fps"]
    frames = int(round(dur_sec * fps_value(fps)))
    return {"path": path, "kind": kind, "device": dev_name,
            "startSamples": off_grid_start(rng, base_sec, fps), "frames": frames,
            "samples": int(round(frames * fps[1] * RATE / fps[0]))}


def recorder_item(path, dev_name, start_sec, end_sec, take):
    start = int(round(start_sec * RATE))
    return {"path": path, "kind": "recorder", "device": dev_name, "startSamples": start,
            "sceneSamples": int(round(end_sec * RATE)) - start, "take": take}


def plan_sample(rng, devices):
    a, b = devices["CamA"], devices["CamB"]
    cam_a = "CamA/DCIM/100CANON/MVI_%04d.MOV"
    cam_b = "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4"
    items = [
        camera_item(rng, "CamA", a, cam_a % 1, 6.0, 40.0),
        camera_item(rng, "CamA", a, cam_a % 2, 58.0, 34.0),
        camera_item(rng, "CamA", a, cam_a % 3, 121.0, 44.0),
        camera_item(rng, "CamA", a, cam_a % 4, 170.0, 1.52, kind="short"),
        camera_item(rng, "CamA", a, cam_a % 5, 175.0, 18.0, kind="truncated"),
        camera_item(rng, "CamB", b, cam_b % 1, 12.0, 50.0),
        camera_item(rng, "CamB", b, cam_b % 2, 70.0, 25.0),
        camera_item(rng, "CamB", b, cam_b % 3, 140.0, 50.0),
        camera_item(rng, "CamB", b, cam_b % 4, 0.0, 20.0, kind="unrelated"),
        camera_item(rng, "CamB", b, cam_b % 5, 0.0, 10.0, kind="silent"),
    ]
    j = rng.uniform(0.0, 0.9)
    items += [
        recorder_item("Zoom/ZOOM0001.WAV", "Zoom", 2.0 + j, 104.0 + j, 1),
        recorder_item("Zoom/ZOOM0002.WAV", "Zoom", 108.5 + j, 197.0 + j, 2),
        recorder_item("Tascam/TASCAM_0001.WAV", "Tascam", 3.3 + j, 198.5 + j, 1),
    ]
    extras = {"duplicate": ("Backup/CamA/DCIM/100CANON/MVI_0002.MOV", cam_a % 2),
              "thm": [cam_a % n for n in (1, 2, 3)],
              "xml": [cam_b % n for n in (1, 2, 3)]}
    return {"sceneSec": 200.0, "eventsPerMin": 9.0, "cameras": ["CamA", "CamB"], "items": items,
            "extras": extras}


def plan_hour(rng, devices):
    scene_sec = 3600.0
    layout = [("CamA", "CamA/DCIM/100CANON/MVI_%04d.MOV", 9),
              ("CamB", "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4", 8),
              ("CamC", "CamC/DCIM/100GOPRO/GX01%04d.MP4", 8)]
    items = []
    for name, pattern, count in layout:
        # Split the hour into count slots and put one clip somewhere in each.
        slot = (scene_sec - 20.0) / count
        for n in range(count):
            dur = rng.uniform(40.0, min(200.0, slot - 15.0))
            base = 10.0 + n * slot + rng.uniform(0.0, slot - dur - 5.0)
            items.append(camera_item(rng, name, devices[name], pattern % (n + 1), base, dur))
    spans = sorted((it["startSamples"] / RATE, it["startSamples"] / RATE + it["samples"] / RATE)
                   for it in items)
    takes = []
    for s, e in spans:
        if takes and s - takes[-1][1] < 90.0:
            takes[-1][1] = max(takes[-1][1], e)
        else:
            takes.append([s, e])
    for n, (s, e) in enumerate(takes):
        items.append(recorder_item("Zoom/ZOOM%04d.WAV" % (n + 1), "Zoom", max(0.5, s - rng.uniform(2.0, 6.0)),
                                   min(scene_sec - 0.5, e + rng.uniform(2.0, 6.0)), n + 1))
    items.append(recorder_item("Tascam/TASCAM_0001.WAV", "Tascam", 1.7, scene_sec - 2.0, 1))
    return {"sceneSec": scene_sec, "eventsPerMin": 7.0, "cameras": ["CamA", "CamB", "CamC"], "items": items,
            "extras": {"duplicate": None, "thm": [], "xml": []}}


def plan_day(rng, devices):
    """Half an hour of one scene: three cameras at three frame rates in short
    clips, a field recorder in two long takes and a lavalier in one, both with
    drifting clocks; the cameras hear a reverberant room."""
    devices["Zoom"].update({"driftPpm": 31.0})
    devices["Tascam"].update({"driftPpm": -17.0, "closeMix": True})
    devices["CamA"]["room"] = (-2.0, 4.0, 0.7)
    devices["CamB"]["room"] = (-5.0, 6.0, 0.8)
    devices["CamD"]["room"] = (-3.5, 5.0, 0.75)
    scene_sec = 1820.0
    layout = [("CamA", "CamA/DCIM/100CANON/MVI_%04d.MOV"),
              ("CamB", "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4"),
              ("CamD", "CamD/DCIM/100_PANA/P100%04d.MP4")]
    items = []
    count = 8
    slot = (scene_sec - 40.0) / count
    for name, pattern in layout:
        for n in range(count):
            dur = rng.uniform(30.0, 100.0)
            base = 12.0 + n * slot + rng.uniform(0.0, slot - dur - 6.0)
            items.append(camera_item(rng, name, devices[name], pattern % (n + 1), base, dur))
    items += [
        camera_item(rng, "CamB", devices["CamB"], layout[1][1] % 9, 0.0, 30.0, kind="unrelated"),
        camera_item(rng, "CamA", devices["CamA"], layout[0][1] % 9, 1500.0, 40.0, kind="truncated"),
    ]
    j = rng.uniform(0.0, 0.9)
    items += [
        recorder_item("Zoom/ZOOM0001.WAV", "Zoom", 4.0 + j, 844.0 + j, 1),
        recorder_item("Zoom/ZOOM0002.WAV", "Zoom", 850.0 + j, 1810.0 + j, 2),
        recorder_item("Tascam/TASCAM_0001.WAV", "Tascam", 2.0 + j, 1802.0 + j, 1),
    ]
    extras = {"duplicate": ("Backup/CamB/PRIVATE/M4ROOT/CLIP/C0003.MP4", layout[1][1] % 3),
              "thm": [layout[0][1] % n for n in range(1, count + 1)],
              "xml": [layout[1][1] % n for n in range(1, count + 1)]}
    return {"sceneSec": scene_sec, "eventsPerMin": 8.0, "cameras": [name for name, _ in layout], "items": items,
            "extras": extras, "closeEvents": 0.15}


def plan_long_day(rng, devices):
    """The day twice as long, for showing that the cost grows with the footage:
    the same cameras, recorders and clocks, twice the clips and takes. The
    recorders change takes at different times, so one sound links the day."""
    plan = plan_day(rng, devices)
    scene_sec = 2 * plan["sceneSec"]
    layout = [("CamA", "CamA/DCIM/100CANON/MVI_%04d.MOV"),
              ("CamB", "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4"),
              ("CamD", "CamD/DCIM/100_PANA/P100%04d.MP4")]
    count = 16
    slot = (scene_sec - 40.0) / count
    items = []
    for name, pattern in layout:
        for n in range(count):
            dur = rng.uniform(30.0, 100.0)
            base = 12.0 + n * slot + rng.uniform(0.0, slot - dur - 6.0)
            items.append(camera_item(rng, name, devices[name], pattern % (n + 1), base, dur))
    j = rng.uniform(0.0, 0.9)
    half = scene_sec / 2
    items += [
        recorder_item("Zoom/ZOOM0001.WAV", "Zoom", 4.0 + j, 844.0 + j, 1),
        recorder_item("Zoom/ZOOM0002.WAV", "Zoom", 850.0 + j, half + 600.0 + j, 2),
        recorder_item("Zoom/ZOOM0003.WAV", "Zoom", half + 606.0 + j, half + 1400.0 + j, 3),
        recorder_item("Zoom/ZOOM0004.WAV", "Zoom", half + 1406.0 + j, scene_sec - 10.0 + j, 4),
        recorder_item("Tascam/TASCAM_0001.WAV", "Tascam", 2.0 + j, half - 18.0 + j, 1),
        recorder_item("Tascam/TASCAM_0002.WAV", "Tascam", half - 12.0 + j, scene_sec - 18.0 + j, 2),
    ]
    plan.update({"sceneSec": scene_sec, "items": items,
                 "extras": {"duplicate": None, "thm": [], "xml": []}})
    return plan


# The event's own devices: the day's third camera, a phone far from the action
# in a reverberant hall (about 6 dB of speech over its noise) and a mixing
# desk's recorder fed from close microphones.
EVENT_DEVICES = dict(copy.deepcopy(DAY_CAMERA), **{
    "Phone": {"kind": "camera", "make": "Apple", "model": "iPhone 12", "container": "mov",
              "fps": (30, 1), "timecode": False, "invertSecondChannel": False, "clockOffsetSec": 63.0,
              "room": (-1.0, 9.0, 1.3), "eq": "highpass=f=200,lowpass=f=7500,equalizer=f=1800:t=q:w=1:g=3",
              "level": 0.16, "noise": ("pink", 0.038)},
    "Board": {"kind": "recorder", "originator": "SOUNDCRAFT UI24R", "bits": 24, "driftPpm": 0.0,
              "clockOffsetSec": -1.4, "room": (-26.0, 1.5, 0.2), "eq": "highpass=f=50,lowpass=f=12000",
              "level": 0.85, "noise": ("white", 0.0003), "chunkOrder": ["fmt ", "bext", "iXML", "data"]},
})


def spread_clips(rng, count, scene_sec, lo_sec, hi_sec, keep_out):
    """count clips of lo..hi seconds, one per slot of the scene, none touching
    a keep-out span; returns (start, duration) pairs."""
    slot = (scene_sec - 30.0) / count
    out = []
    for n in range(count):
        for _ in range(200):
            dur = rng.uniform(lo_sec, min(hi_sec, slot - 6.0))
            base = 12.0 + n * slot + rng.uniform(0.0, slot - dur - 4.0)
            if all(base + dur + 2.0 < a or base > b + 2.0 for a, b in keep_out):
                out.append((base, dur))
                break
    return out


def plan_event(rng, devices):
    """Twenty minutes of an event: four cameras whose clocks differ by tens of
    ppm (one a phone far away, in many short clips), three recorders with
    drifting clocks in long takes, and a stretch of the scene that plays twice
    (45 s from 300 s again at 840 s) with one phone clip that hears only the
    repeat."""
    clocks = {"CamA": -6.0, "CamB": 19.0, "CamD": -27.0, "Phone": 9.0, "Zoom": 31.0, "Tascam": -29.0,
              "Board": 14.0}
    for name, ppm in clocks.items():
        devices[name]["driftPpm"] = ppm
    devices["CamA"]["room"] = (-2.0, 4.0, 0.7)
    devices["CamB"]["room"] = (-5.0, 6.0, 0.8)
    devices["CamD"]["room"] = (-3.5, 5.0, 0.75)
    scene_sec = 1200.0
    repeat = (300.0, 840.0, 45.0)
    keep_out = [(repeat[0], repeat[0] + repeat[2]), (repeat[1], repeat[1] + repeat[2])]
    layout = [("CamA", "CamA/DCIM/100CANON/MVI_%04d.MOV", 7, 60.0, 140.0, []),
              ("CamB", "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4", 7, 40.0, 110.0, []),
              ("CamD", "CamD/DCIM/100_PANA/P100%04d.MP4", 6, 40.0, 100.0, []),
              ("Phone", "Phone/DCIM/100APPLE/IMG_%04d.MOV", 20, 8.0, 45.0, keep_out)]
    items = []
    for name, pattern, count, lo, hi, avoid in layout:
        for n, (base, dur) in enumerate(spread_clips(rng, count, scene_sec, lo, hi, avoid)):
            items.append(camera_item(rng, name, devices[name], pattern % (n + 1), base, dur))
    items.append(camera_item(rng, "Phone", devices["Phone"], "Phone/DCIM/100APPLE/IMG_%04d.MOV" % 90,
                             repeat[1] + 10.0, 24.0, kind="repeat"))
    j = rng.uniform(0.0, 0.9)
    items += [
        recorder_item("Zoom/ZOOM0001.WAV", "Zoom", 4.0 + j, 610.0 + j, 1),
        recorder_item("Zoom/ZOOM0002.WAV", "Zoom", 616.0 + j, 1195.0 + j, 2),
        recorder_item("Tascam/TASCAM_0001.WAV", "Tascam", 2.0 + j, 1190.0 + j, 1),
        recorder_item("Board/UI24R_0001.WAV", "Board", 1.0 + j, 1197.0 + j, 1),
    ]
    return {"sceneSec": scene_sec, "eventsPerMin": 8.0, "cameras": [name for name, *_ in layout], "items": items,
            "extras": {"duplicate": None, "thm": [], "xml": []}, "repeat": repeat}


def repeat_scene(scene, source_sec, again_sec, length_sec):
    """The scene's sound from source_sec plays again from again_sec (16-bit mono)."""
    with open(scene, "r+b") as f:
        f.seek(2 * int(round(source_sec * RATE)))
        body = f.read(2 * int(round(length_sec * RATE)))
        f.seek(2 * int(round(again_sec * RATE)))
        f.write(body)


# The formats shoot: the containers and codecs real sets bring besides H.264 in
# MOV/MP4 and mono 16/24-bit WAV. Every device's sound is first made as a 24-bit
# 48 kHz take (its room, EQ, noise and clock), then put into the device's own
# format.


def formats_sound(ctx, item, tag, **override):
    """The device's sound for one item as a mono 24-bit 48 kHz WAV in the work
    folder; returns (path, the take's fields: startSec, fileSamples, timeReference)."""
    dev = dict(ctx["devices"][item["device"]], **override)
    dev.update(bits=24, chunkOrder=["fmt ", "data"], driftPpm=dev.get("driftPpm", 0.0),
               originator=dev.get("originator") or dev["model"])
    take = dict(item, path="sound-%s.wav" % tag, take=item.get("take", 1))
    render_recorder(dict(ctx, out=ctx["work"], devices=dict(ctx["devices"], **{item["device"]: dev})), take)
    return os.path.join(ctx["work"], take["path"]), take


def render_formats_camera(ctx, item):
    dev = ctx["devices"][item["device"]]
    fps = dev["fps"]
    dest = os.path.join(ctx["out"], item["path"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    scene_n = int(round(item["samples"] / (1.0 + dev.get("driftPpm", 0.0) * 1e-6)))
    sound, take = formats_sound(ctx, dict(item, sceneSamples=scene_n), item["path"].replace("/", "_"))
    n = take["fileSamples"]
    item.update(startSec=take["startSec"], samples=n)
    audio = "[0:a]pan=stereo|c0=c0|c1=%sc0" % ("-1*" if dev["invertSecondChannel"] else "")
    rate = dev.get("rate", RATE)
    if rate != RATE:
        audio += ",aresample=%d,atrim=end_sample=%d" % (rate, n * rate // RATE)
    if dev["codec"].endswith("ac3"):
        # In a transport stream nothing hides the encoder's 256 samples of
        # priming: they take the place of the first 256 samples of sound, so the
        # first decoded sample keeps its scene time and sound and picture start
        # at the same PTS.
        audio += ",atrim=start_sample=256,asetpts=(N+256)/SR/TB"
    video = "testsrc2=size=%s:rate=%s,trim=end_frame=%d,setpts=PTS-STARTPTS" % (
        VIDEO_SIZE, fps_text(fps), item["frames"])
    args = ["-i", "file:" + sound, "-f", "lavfi", "-i", video, "-filter_complex", audio + "[a]",
            "-map", "1:v", "-map", "[a]"] + dev["encode"] + [
        "-threads", "1", "-metadata", "creation_time=" + iso_utc(item["startSamples"] / RATE, dev["clockOffsetSec"]),
        "-metadata", "make=" + dev["make"], "-metadata", "model=" + dev["model"]]
    if dev["timecode"]:
        args += ["-timecode", timecode_of(item["startSamples"] / RATE, fps)]
    ffmpeg(*(args + ["file:" + dest]))
    if dev["container"] == "mxf":
        stamp_mxf_umids(dest, ctx["seed_base"] + item["seedIndex"])
    os.unlink(sound)
    item["truth"] = {"codec": dev["codec"], "sampleRate": rate, "durationSec": (n * rate // RATE) / rate}


def stamp_mxf_umids(path, seed):
    """A bit-exact FFmpeg MXF carries zero UMIDs, the same in every file; a
    camera gives each clip its own (instance number and material number)."""
    prefix = bytes.fromhex("060a2b340101010501010d0013")
    with open(path, "rb") as f:
        data = f.read()
    own = random.Random(seed).randbytes(18)
    stamped = data.replace(prefix + bytes(18), prefix + own)
    if stamped.count(prefix + own) < 2:
        raise RuntimeError("%s: no UMID to stamp" % path)
    with open(path, "wb") as f:
        f.write(stamped)


def write_wave(dest, chunks, data_path):
    """A RIFF WAVE file: the (id, body) chunks in order, then the data chunk from a raw file."""
    data_size = os.path.getsize(data_path)
    riff_size = 4 + sum(8 + len(b) + (len(b) & 1) for _, b in chunks) + 8 + data_size + (data_size & 1)
    with open(dest, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", riff_size) + b"WAVE")
        for cid, body in chunks:
            out.write(cid.encode("ascii") + struct.pack("<I", len(body)) + body + bytes(len(body) & 1))
        out.write(b"data" + struct.pack("<I", data_size))
        with open(data_path, "rb") as src:
            shutil.copyfileobj(src, out, 1 << 22)
        out.write(bytes(data_size & 1))


def render_formats_recorder(ctx, item):
    dev = ctx["devices"][item["device"]]
    dest = os.path.join(ctx["out"], item["path"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    tag = item["path"].replace("/", "_").replace(" ", "_")
    # One take per armed track: the same sound, each with its own level and noise.
    tracks = []
    for k, level in enumerate(dev.get("tracks", [1.0])):
        path, take = formats_sound(ctx, dict(item, seedIndex=item["seedIndex"] + 1000 * k), "%s-%d" % (tag, k),
                                   level=dev["level"] * level)
        tracks.append(path)
    n = take["fileSamples"]
    rate = dev.get("rate", RATE)
    item.update(startSec=take["startSec"], fileSamples=n, timeReference=take["timeReference"] * rate // RATE)
    clock_sec = item["timeReference"] / rate
    form = dev["form"]
    date_text, time_text = SHOOT_DATE.isoformat(), tod_text(clock_sec)
    raw = os.path.join(ctx["work"], "pcm-%s.raw" % tag)
    truth = {"sampleRate": rate, "channels": len(dev.get("tracks", [1])) + dev.get("unarmed", 0),
             "durationSec": (n * rate // RATE) / rate, "timeReference": item["timeReference"]}
    if form in ("float", "poly"):
        bext = bext_chunk("sSCENE=7\r\nsTAKE=%d\r\n" % item["take"], dev["originator"], "%s%04d" % (
            item["device"].upper()[:4], item["take"]), date_text, time_text, item["timeReference"],
            "A=PCM,F=%d,W=%d,T=%s\r\n" % (rate, dev["bits"], dev["originator"]))
        ixml = ixml_text("Corvanite formats", "7", item["take"], "FMT01", (25, 1), dev["bits"],
                         item["timeReference"], date_text, time_text, dev["originator"], "Boom")
    if form == "float":
        # 32-bit float recorders are set hot: loud events go over full scale.
        ffmpeg("-i", "file:" + tracks[0], "-af", "volume=%g" % dev["hotGain"], "-c:a", "pcm_f32le", "-f", "f32le", raw)
        fmt = struct.pack("<HHIIHH", 3, 1, RATE, RATE * 4, 4, 32)
        write_wave(dest, [("fmt ", fmt), ("fact", struct.pack("<I", n)), ("bext", bext), ("iXML", ixml.encode())],
                   raw)
        truth["codec"] = "pcm_f32"
    elif form == "poly":
        channels = truth["channels"]
        names = "".join("<TRACK>\n<CHANNEL_INDEX>%d</CHANNEL_INDEX>\n<INTERLEAVE_INDEX>%d</INTERLEAVE_INDEX>\n"
                        "<NAME>%s</NAME>\n</TRACK>\n" % (c + 1, c + 1, "Mic %d" % (c + 1) if c < len(tracks)
                                                          else "Unarmed") for c in range(channels))
        ixml = ixml.replace(ixml[ixml.index("<TRACK_LIST>"):ixml.index("</TRACK_LIST>")],
                            "<TRACK_LIST>\n<TRACK_COUNT>%d</TRACK_COUNT>\n%s" % (channels, names))
        silent = "".join("anullsrc=r=%d:cl=mono,atrim=end_sample=%d[z%d];" % (RATE, n, c)
                         for c in range(len(tracks), channels))
        ffmpeg(*(sum((["-i", "file:" + t] for t in tracks), []) + [
            "-filter_complex", silent + "".join("[%d:a]" % c for c in range(len(tracks)))
            + "".join("[z%d]" % c for c in range(len(tracks), channels)) + "amerge=inputs=%d[a]" % channels,
            "-map", "[a]", "-c:a", "pcm_s24le", "-f", "s24le", raw]))
        fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * 3 * channels, 3 * channels, 24)
        write_wave(dest, [("fmt ", fmt), ("bext", bext), ("iXML", ixml.encode())], raw)
        truth.update(codec="pcm", silentChannels=list(range(len(tracks) + 1, channels + 1)))
    elif form == "rf64":
        ffmpeg("-i", "file:" + tracks[0], "-af", "aresample=%d,atrim=end_sample=%d" % (rate, n * rate // RATE),
               "-c:a", "pcm_s24le", "-rf64", "always", "-write_bext", "1", "-metadata", "originator=" + dev["originator"],
               "-metadata", "origination_date=" + date_text, "-metadata", "origination_time=" + time_text,
               "-metadata", "time_reference=%d" % item["timeReference"], "-flags", "+bitexact", "-fflags", "+bitexact",
               "-f", "wav", "file:" + dest)
        truth.update(codec="pcm", container="rf64")
    else:
        ffmpeg("-i", "file:" + tracks[0], "-af", "aresample=%d,atrim=end_sample=%d" % (rate, n * rate // RATE),
               "-c:a", "aac", "-b:a", "48k", "-threads", "1",
               "-metadata", "creation_time=" + iso_utc(item["startSec"], dev["clockOffsetSec"]),
               "-f", "ipod", "file:" + dest)
        truth.update(codec="aac", container="m4a", timeReference=None, bitsPerSample=None)
        item["timeReference"] = None
    for path in tracks:
        os.unlink(path)
    if os.path.exists(raw):
        os.unlink(raw)
    if form != "m4a":
        got = ffprobe_samples(dest)
        if got != n * rate // RATE:
            raise RuntimeError("%s: %d samples, expected %d" % (item["path"], got, n * rate // RATE))
    item["truth"] = truth


def ffprobe_samples(path):
    """Sample frames of a PCM file's first audio stream, as FFmpeg reads them."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration_ts",
               "-of", "default=nw=1:nk=1", "file:" + path])
    return int(out.decode().split()[0])


_FORMATS_MPEG2 = ["-c:v", "mpeg2video", "-q:v", "12", "-g", "12", "-pix_fmt", "yuv420p"]
# The formats shoot's own devices.
FORMATS_DEVICES = {
    "Broadcast": {"kind": "camera", "make": "Sony", "model": "PXW-Z190", "container": "mxf", "fps": (25, 1),
                  "timecode": True, "invertSecondChannel": False, "clockOffsetSec": 0.0,
                  "room": (-2.5, 4.0, 0.5), "eq": "highpass=f=150,lowpass=f=8500,equalizer=f=2200:t=q:w=1:g=3",
                  "level": 0.55, "noise": ("pink", 0.012), "codec": "mpeg2video+pcm_s24le",
                  "encode": _FORMATS_MPEG2 + ["-c:a", "pcm_s24le", "-flags", "+bitexact", "-fflags", "+bitexact",
                                              "-f", "mxf"], "render": render_formats_camera},
    "Cinema": {"kind": "camera", "make": "Blackmagic Design", "model": "Pocket Cinema Camera 6K", "container": "mov",
               "fps": (24000, 1001), "timecode": True, "invertSecondChannel": False, "clockOffsetSec": -3.0,
               "room": (-4.0, 5.0, 0.6), "eq": "highpass=f=110,lowpass=f=7500,equalizer=f=900:t=q:w=1:g=-4",
               "level": 0.5, "noise": ("brown", 0.018), "codec": "prores+pcm_s24le",
               "encode": ["-c:v", "prores_ks", "-profile:v", "0", "-qscale:v", "64", "-vendor", "apl0",
                          "-c:a", "pcm_s24le", "-f", "mov"], "render": render_formats_camera},
    "Camcorder": {"kind": "camera", "make": "Panasonic", "model": "AG-AC30", "container": "mts",
                  "fps": (30000, 1001), "timecode": False, "invertSecondChannel": True, "clockOffsetSec": 21.0,
                  "room": (-3.0, 6.0, 0.55), "eq": "highpass=f=130,lowpass=f=8000,equalizer=f=3000:t=q:w=1:g=-3",
                  "level": 0.5, "noise": ("white", 0.008), "codec": "h264+ac3",
                  # AVCHD: 192-byte packets; sound and picture from PTS 1.4 s.
                  "encode": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "38", "-bf", "0", "-pix_fmt",
                             "yuv420p", "-x264-params", X264_PARAMS, "-c:a", "ac3", "-b:a", "192k",
                             "-mpegts_m2ts_mode", "1", "-f", "mpegts"], "render": render_formats_camera},
    "Phone": {"kind": "camera", "make": "Apple", "model": "iPhone 13", "container": "mov", "fps": (30, 1),
              "timecode": False, "invertSecondChannel": False, "clockOffsetSec": 48.0, "driftPpm": 14.0,
              "room": (-1.5, 7.0, 0.9), "eq": "highpass=f=200,lowpass=f=7500,equalizer=f=1800:t=q:w=1:g=3",
              "level": 0.35, "noise": ("pink", 0.02), "rate": 44100, "codec": "hevc+aac",
              "encode": ["-c:v", "libx265", "-preset", "ultrafast", "-crf", "38", "-pix_fmt", "yuv420p",
                         "-x265-params", "pools=none:frame-threads=1:wpp=0:log-level=error", "-tag:v", "hvc1",
                         "-c:a", "aac", "-b:a", "96k", "-f", "mov"], "render": render_formats_camera},
    "Float": {"kind": "recorder", "originator": "ZOOM F3", "bits": 32, "driftPpm": 0.0, "clockOffsetSec": 1.2,
              "room": (-19.0, 2.5, 0.3), "eq": "highpass=f=70", "level": 0.9, "noise": ("white", 0.0004),
              "form": "float", "hotGain": 2.2, "render": render_formats_recorder},
    "Poly": {"kind": "recorder", "originator": "MixPre-6 II", "bits": 24, "driftPpm": 0.0, "clockOffsetSec": 0.0,
             "room": (-18.0, 2.0, 0.3), "eq": "highpass=f=80,equalizer=f=3500:t=q:w=1:g=2", "level": 0.8,
             "noise": ("pink", 0.0006), "form": "poly", "tracks": [1.0, 0.7, 0.55, 0.85], "unarmed": 2,
             "render": render_formats_recorder},
    "Hires": {"kind": "recorder", "originator": "Sound Devices 833", "bits": 24, "driftPpm": 0.0,
              "clockOffsetSec": -0.4, "room": (-21.0, 2.0, 0.25), "eq": "highpass=f=50,lowpass=f=16000",
              "level": 0.85, "noise": ("white", 0.0003), "rate": 96000, "form": "rf64",
              "render": render_formats_recorder},
    "Memo": {"kind": "recorder", "originator": "Voice Memos", "bits": None, "driftPpm": 25.0, "clockOffsetSec": 52.0,
             "room": (-14.0, 3.0, 0.4), "eq": "highpass=f=150,lowpass=f=7000", "level": 0.6,
             "noise": ("pink", 0.003), "rate": 44100, "form": "m4a", "render": render_formats_recorder},
}


def plan_formats(rng, devices):
    """A few minutes of one scene in the formats real sets bring: an MXF
    broadcast camera, a ProRes cinema camera, an AVCHD camcorder and a drifting
    HEVC phone; a 32-bit float recorder, a six-track poly WAV with two silent
    tracks, a 96 kHz RF64 recorder and a drifting AAC voice memo."""
    scene_sec = 800.0
    # The memo runs the whole scene: its clock walks 20 ms, past half a frame,
    # so it must be re-timed; the camcorder films again near the end.
    layout = [("Broadcast", "Broadcast/XDROOT/Clip/Clip%04d.MXF", 1, [(8.0, 34.0), (118.0, 30.0)]),
              ("Cinema", "Cinema/A001_C%03d.mov", 1, [(47.0, 32.0), (150.0, 30.0)]),
              ("Camcorder", "Camcorder/PRIVATE/AVCHD/BDMV/STREAM/%05d.MTS", 0,
               [(20.0, 45.0), (95.0, 48.0), (730.0, 40.0)]),
              ("Phone", "Phone/DCIM/100APPLE/IMG_%04d.MOV", 201,
               [(14.0, 12.0), (62.0, 18.0), (104.0, 9.0), (160.0, 16.0), (420.0, 14.0)])]
    items = []
    for name, pattern, first, spans in layout:
        for n, (base, dur) in enumerate(spans):
            items.append(camera_item(rng, name, devices[name], pattern % (first + n), base, dur))
    j = rng.uniform(0.0, 0.9)
    items += [
        recorder_item("Float/ZOOM0001.WAV", "Float", 3.0 + j, 158.0 + j, 1),
        recorder_item("Poly/240518_003.WAV", "Poly", 60.0 + j, 100.0 + j, 3),
        recorder_item("Hires/240518_T07.WAV", "Hires", 112.0 + j, 160.0 + j, 7),
        recorder_item("Memos/Memo 1.m4a", "Memo", 1.5 + j, 796.0 + j, 1),
    ]
    return {"sceneSec": scene_sec, "eventsPerMin": 9.0, "cameras": [name for name, *_ in layout], "items": items,
            "extras": {"duplicate": None, "thm": [], "xml": []}}


PLANS = {"sample": plan_sample, "hour": plan_hour, "day": plan_day, "long-day": plan_long_day, "event": plan_event,
         "formats": plan_formats}


# ---------------------------------------------------------------------------
# Rendering


def slice_scene(scene, start, count, dest):
    """Copies count samples from sample start (16-bit mono); before 0 is silence."""
    lead = max(0, -start)
    with open(scene, "rb") as src, open(dest, "wb") as out:
        out.write(bytes(2 * lead))
        src.seek(2 * max(0, start))
        left = 2 * (count - lead)
        while left > 0:
            chunk = src.read(min(left, 1 << 22))
            if not chunk:
                break
            out.write(chunk)
            left -= len(chunk)
        if left > 0:
            out.write(bytes(left))


def device_chain(dev, gain_fix):
    return "afir=gtype=none,volume=%.9f,%s" % (dev["level"] / gain_fix, dev["eq"])


def resample_to_clock(seg, drift):
    """Puts 16-bit mono scene sound on a device clock running drift fast (in place)."""
    clocked = seg + ".clock"
    sox("-t", "s16", "-r", str(RATE), "-c", "1", seg, "-t", "s16", "-r", str(RATE), "-c", "1", clocked,
        "speed", repr(1.0 / (1.0 + drift)), "rate", "-v")
    os.replace(clocked, seg)


def render_camera(ctx, item):
    dev = ctx["devices"][item["device"]]
    fps = dev["fps"]
    work = ctx["work"]
    dest = os.path.join(ctx["out"], item["path"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    n = item["samples"]
    seg = os.path.join(work, "seg-%s.raw" % item["path"].replace("/", "_"))
    source = ctx["other"] if item["kind"] == "unrelated" else ctx["scene"]
    start = 0 if item["kind"] == "unrelated" else item["startSamples"]
    pre = min(PRE_ROLL_SAMPLES, start)
    drift = dev.get("driftPpm", 0.0) * 1e-6
    slice_scene(source, start - pre, pre + (int(math.ceil(n / (1.0 + drift))) + RATE // 2 if drift else n), seg)
    if drift:
        resample_to_clock(seg, drift)
        # File sample 0 is camera sample `pre` after scene sample start - pre.
        item["startSec"] = (start - pre) / RATE + pre / (RATE * (1.0 + drift))
    noise_color, noise_amp = dev["noise"]
    pan = "pan=stereo|c0=c0|c1=-1*c0" if dev["invertSecondChannel"] else "pan=stereo|c0=c0|c1=c0"
    seed = ctx["seed_base"] + item["seedIndex"]
    if item["kind"] == "silent":
        audio = "anullsrc=r=%d:cl=stereo,atrim=end_sample=%d[a]" % (RATE, n)
    else:
        audio = ("[0:a][1:a]%s[s];anoisesrc=sample_rate=%d:color=%s:amplitude=%g:seed=%d:duration=%f[n];"
                 "[s][n]amix=inputs=2:normalize=0:duration=first,atrim=start_sample=%d:end_sample=%d,"
                 "asetpts=PTS-STARTPTS,%s[a]" % (device_chain(dev, ctx["afir_gain"]), RATE, noise_color,
                                                 noise_amp, seed, (pre + n) / RATE + 1.0, pre, pre + n, pan))
    video = "testsrc2=size=%s:rate=%s,trim=end_frame=%d,setpts=PTS-STARTPTS[v]" % (
        VIDEO_SIZE, fps_text(fps), item["frames"])
    args = ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", seg,
            "-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", ctx["irs"][item["device"]],
            "-filter_complex", audio + ";" + video, "-map", "[v]", "-map", "[a]",
            "-c:v", "libx264", "-preset", "veryfast", "-crf", "38", "-pix_fmt", "yuv420p",
            "-x264-params", X264_PARAMS,
            "-g", str(2 * int(round(fps_value(fps)))), "-threads", "1",
            "-c:a", "aac", "-b:a", "96k", "-ar", str(RATE),
            "-metadata", "creation_time=" + iso_utc(item["startSamples"] / RATE, dev["clockOffsetSec"]),
            "-metadata", "make=" + dev["make"], "-metadata", "model=" + dev["model"]]
    if dev["container"] == "mov":
        if dev["timecode"]:
            args += ["-timecode", timecode_of(item["startSamples"] / RATE, fps)]
        args += ["-f", "mov"]
    else:
        args += ["-movflags", "use_metadata_tags", "-f", "mp4"]
    ffmpeg(*(args + [dest]))
    os.unlink(seg)
    if item["kind"] == "truncated":
        size = os.path.getsize(dest)
        with open(dest, "r+b") as f:
            f.truncate(size // 2)
        item["originalSize"] = size


def bext_chunk(description, originator, reference, date_text, time_text, time_ref, coding_history):
    def fixed(text, size):
        raw = text.encode("ascii")[:size]
        return raw + bytes(size - len(raw))
    body = (fixed(description, 256) + fixed(originator, 32) + fixed(reference, 32) + fixed(date_text, 10)
            + fixed(time_text, 8) + struct.pack("<IIH", time_ref & 0xFFFFFFFF, time_ref >> 32, 1)
            + bytes(64) + bytes(190) + coding_history.encode("ascii"))
    return body


def ixml_text(project, scene, take, tape, fps, bits, time_ref, date_text, time_text, originator, track_name):
    rate_text = "%d/%d" % fps
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n"
            "<IXML_VERSION>1.61</IXML_VERSION>\n<PROJECT>%s</PROJECT>\n<SCENE>%s</SCENE>\n<TAKE>%d</TAKE>\n"
            "<TAPE>%s</TAPE>\n<CIRCLED>FALSE</CIRCLED>\n<NOTE>Kitchen &amp; terrace</NOTE>\n"
            "<SPEED>\n<NOTE>Timecode jam: %s</NOTE>\n<MASTER_SPEED>%s</MASTER_SPEED>\n"
            "<CURRENT_SPEED>%s</CURRENT_SPEED>\n<TIMECODE_RATE>%s</TIMECODE_RATE>\n"
            "<TIMECODE_FLAG>NDF</TIMECODE_FLAG>\n<FILE_SAMPLE_RATE>%d</FILE_SAMPLE_RATE>\n"
            "<AUDIO_BIT_DEPTH>%d</AUDIO_BIT_DEPTH>\n<DIGITIZER_SAMPLE_RATE>%d</DIGITIZER_SAMPLE_RATE>\n"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>%d</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>\n"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>%d</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>\n"
            "<TIMESTAMP_SAMPLE_RATE>%d</TIMESTAMP_SAMPLE_RATE>\n</SPEED>\n"
            "<TRACK_LIST>\n<TRACK_COUNT>1</TRACK_COUNT>\n<TRACK>\n<CHANNEL_INDEX>1</CHANNEL_INDEX>\n"
            "<INTERLEAVE_INDEX>1</INTERLEAVE_INDEX>\n<NAME>%s</NAME>\n<FUNCTION>MIC</FUNCTION>\n</TRACK>\n"
            "</TRACK_LIST>\n<BEXT>\n<BWF_ORIGINATOR>%s</BWF_ORIGINATOR>\n"
            "<BWF_ORIGINATION_DATE>%s</BWF_ORIGINATION_DATE>\n<BWF_ORIGINATION_TIME>%s</BWF_ORIGINATION_TIME>\n"
            "<BWF_TIME_REFERENCE_LOW>%d</BWF_TIME_REFERENCE_LOW>\n"
            "<BWF_TIME_REFERENCE_HIGH>%d</BWF_TIME_REFERENCE_HIGH>\n</BEXT>\n</BWFXML>\n") % (
        project, scene, take, tape, "yes" if originator.startswith("ZOOM") else "no", rate_text, rate_text,
        rate_text, RATE, bits, RATE, time_ref >> 32, time_ref & 0xFFFFFFFF, RATE, track_name, originator,
        date_text, time_text, time_ref & 0xFFFFFFFF, time_ref >> 32)


def write_bwf(dest, pcm_path, bits, chunks_order, bext, ixml):
    """Writes a mono PCM Broadcast-WAV from raw little-endian samples."""
    data_size = os.path.getsize(pcm_path)
    block = bits // 8
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * block, block, bits)
    ixml_raw = ixml.encode("utf-8")
    bodies = {"JUNK": bytes(28), "bext": bext, "fmt ": fmt, "iXML": ixml_raw}
    sizes = {k: len(v) for k, v in bodies.items()}
    sizes["data"] = data_size
    riff_size = 4 + sum(8 + sizes[k] + (sizes[k] & 1) for k in chunks_order)
    with open(dest, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", riff_size) + b"WAVE")
        for key in chunks_order:
            out.write(key.encode("ascii") + struct.pack("<I", sizes[key]))
            if key == "data":
                with open(pcm_path, "rb") as src:
                    shutil.copyfileobj(src, out, 1 << 22)
            else:
                out.write(bodies[key])
            if sizes[key] & 1:
                out.write(b"\0")


def render_recorder(ctx, item):
    dev = ctx["devices"][item["device"]]
    work = ctx["work"]
    dest = os.path.join(ctx["out"], item["path"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    tag = item["path"].replace("/", "_")
    start = item["startSamples"]
    n_scene = item["sceneSamples"]
    pre = min(PRE_ROLL_SAMPLES, start)
    drift = dev["driftPpm"] * 1e-6
    # Scene time s maps to file time (s - start) * (1 + drift): a fast clock
    # writes more samples per scene second.
    n_file = int(math.floor(n_scene * (1.0 + drift)))
    tail = RATE // 2 if drift else 0
    seg = os.path.join(work, "seg-%s.raw" % tag)
    slice_scene(ctx["scene_close" if dev.get("closeMix") else "scene"], start - pre, pre + n_scene + tail, seg)
    noise_color, noise_amp = dev["noise"]
    seed = ctx["seed_base"] + item["seedIndex"]
    fmt = "s24le" if dev["bits"] == 24 else "s16le"
    pcm = os.path.join(work, "pcm-%s.raw" % tag)
    mixed = ("[0:a][1:a]%s[s];anoisesrc=sample_rate=%d:color=%s:amplitude=%g:seed=%d:duration=%f[n];"
             "[s][n]amix=inputs=2:normalize=0:duration=first" % (
                 device_chain(dev, ctx["afir_gain"]), RATE, noise_color, noise_amp, seed,
                 (pre + n_scene + tail) / RATE + 1.0))
    inputs = ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", seg,
              "-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", ctx["irs"][item["device"]]]
    if not drift:
        ffmpeg(*(inputs + ["-filter_complex", mixed + ",atrim=start_sample=%d:end_sample=%d[a]" % (pre, pre + n_scene),
                           "-map", "[a]", "-f", fmt, pcm]))
        start_sec = start / RATE
    else:
        room = os.path.join(work, "room-%s.raw" % tag)
        ffmpeg(*(inputs + ["-filter_complex", mixed + "[a]", "-map", "[a]", "-f", "f32le", room]))
        # Resample the scene onto the recorder's clock, then drop the pre-roll
        # (counted in recorder samples).
        sox("-t", "f32", "-r", str(RATE), "-c", "1", room,
            "-t", "s%d" % dev["bits"], "-r", str(RATE), "-c", "1", pcm,
            "speed", repr(1.0 / (1.0 + drift)), "rate", "-v", "trim", "%ds" % pre, "%ds" % n_file)
        os.unlink(room)
        # File sample 0 is recorder sample `pre` after scene sample start - pre.
        start_sec = (start - pre) / RATE + pre / (RATE * (1.0 + drift))
    os.unlink(seg)
    got = os.path.getsize(pcm) // (dev["bits"] // 8)
    expected = n_file if drift else n_scene
    if got != expected:
        raise RuntimeError("%s: %d samples, expected %d" % (item["path"], got, expected))
    clock_sec = SCENE_ORIGIN_TOD_SEC + start_sec + dev["clockOffsetSec"]
    time_ref = int(round(clock_sec * RATE))
    date_text = SHOOT_DATE.isoformat()
    time_text = tod_text(clock_sec)
    take = item["take"]
    bext = bext_chunk("sSCENE=12A\r\nsTAKE=%d\r\nsTAPE=DAY01\r\n" % take, dev["originator"],
                      "%s%04d" % (item["device"].upper()[:4], take), date_text, time_text, time_ref,
                      "A=PCM,F=%d,W=%d,M=mono,T=%s\r\n" % (RATE, dev["bits"], dev["originator"]))
    ixml = ixml_text("Corvanite test shoot", "12A", take, "DAY01", (25, 1), dev["bits"], time_ref, date_text,
                     time_text, dev["originator"], "Boom" if item["device"] == "Zoom" else "Lav 1")
    if item["device"] == "Zoom":
        ixml += " "     # odd-sized chunk: the reader must skip its pad byte
    write_bwf(dest, pcm, dev["bits"], dev["chunkOrder"], bext, ixml)
    os.unlink(pcm)
    item["startSec"] = start_sec
    item["fileSamples"] = expected
    item["timeReference"] = time_ref


def write_sidecars(ctx, plan):
    out = ctx["out"]
    for path in plan["extras"]["thm"]:
        thm = os.path.join(out, os.path.splitext(path)[0] + ".THM")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x90:rate=1", "-frames:v", "1", "-update", "1", "-c:v", "mjpeg",
               "-f", "image2", thm)
    items = {it["path"]: it for it in plan["items"]}
    for path in plan["extras"]["xml"]:
        it = items[path]
        dev = ctx["devices"][it["device"]]
        xml = os.path.join(out, os.path.splitext(path)[0] + "M01.XML")
        with open(xml, "w", encoding="utf-8") as f:
            f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n"
                    "\t<Duration value=\"%d\"/>\n"
                    "\t<CreationDate value=\"%s\"/>\n"
                    "\t<VideoFormat><VideoFrame captureFps=\"29.97p\" formatFps=\"29.97p\"/></VideoFormat>\n"
                    "\t<Device manufacturer=\"%s\" modelName=\"%s\" serialNo=\"4712093\"/>\n"
                    "</NonRealTimeMeta>\n" % (it["frames"], iso_utc(it["startSamples"] / RATE,
                                                                    dev["clockOffsetSec"]),
                                              dev["make"], dev["model"]))


# ---------------------------------------------------------------------------
# Truth


def build_truth(ctx, plan, seed, profile):
    devices = ctx["devices"]
    files = []
    for it in plan["items"]:
        dev = devices[it["device"]]
        rec = {"path": it["path"], "kind": it["kind"], "device": it["device"], "deviceKind": dev["kind"]}
        if dev["kind"] == "camera":
            fps = dev["fps"]
            scene_sound = it["kind"] in ("camera", "short", "truncated", "repeat")
            rec.update({
                "startSec": it.get("startSec", it["startSamples"] / RATE) if scene_sound else None,
                "durationSec": it["samples"] / RATE,
                "fps": fps_value(fps), "fpsText": fps_text(fps), "frames": it["frames"],
                "driftPpm": dev.get("driftPpm", 0), "sampleRate": RATE, "channels": 2, "codec": "h264+aac",
                "container": dev["container"],
                "invertedSecondChannel": dev["invertSecondChannel"],
                "timecode": timecode_of(it["startSamples"] / RATE, fps) if dev["timecode"] else None,
                "creationTime": iso_utc(it["startSamples"] / RATE, dev["clockOffsetSec"]),
            })
            if it["kind"] == "truncated":
                rec["originalSizeBytes"] = it["originalSize"]
        else:
            rec.update({
                "startSec": it["startSec"], "durationSec": it["fileSamples"] / RATE,
                "sceneDurationSec": it["sceneSamples"] / RATE, "fps": None, "driftPpm": dev["driftPpm"],
                "sampleRate": RATE, "channels": 1, "bitsPerSample": dev["bits"], "codec": "pcm",
                "container": "wav", "timeReference": it["timeReference"], "take": it["take"],
                "originator": dev["originator"],
            })
        rec.update(it.get("truth", {}))
        files.append(rec)
    by_path = {f["path"]: f for f in files}
    dup = plan["extras"]["duplicate"]
    if dup:
        copy = dict(by_path[dup[1]])
        copy.update({"path": dup[0], "kind": "duplicate", "duplicateOf": dup[1]})
        files.append(copy)
    for path in plan["extras"]["thm"]:
        files.append({"path": os.path.splitext(path)[0] + ".THM", "kind": "side", "device": by_path[path]["device"],
                      "sideOf": path})
    for path in plan["extras"]["xml"]:
        files.append({"path": os.path.splitext(path)[0] + "M01.XML", "kind": "side",
                      "device": by_path[path]["device"], "sideOf": path})

    def span(f):
        if f["kind"] not in ("camera", "recorder", "short", "duplicate") or f.get("startSec") is None:
            return None
        scene_len = f.get("sceneDurationSec", f["durationSec"])
        return f["startSec"], f["startSec"] + scene_len

    pairs = []
    for f in files:
        f["sharesSoundWith"] = []
    for i, a in enumerate(files):
        for b in files[i + 1:]:
            sa, sb = span(a), span(b)
            if not sa or not sb:
                continue
            overlap = min(sa[1], sb[1]) - max(sa[0], sb[0])
            if overlap < 1.0:
                continue
            a["sharesSoundWith"].append(b["path"])
            b["sharesSoundWith"].append(a["path"])
            pairs.append({"a": a["path"], "b": b["path"], "lagSec": b["startSec"] - a["startSec"],
                          "overlapSec": overlap})
    for f in files:
        full = os.path.join(ctx["out"], f["path"])
        f["sizeBytes"] = os.path.getsize(full)
        f["sharesSoundWith"].sort()
    files.sort(key=lambda f: f["path"])
    dev_list = []
    for name in sorted({f["device"] for f in files}):
        dev = devices[name]
        entry = {"name": name, "kind": dev["kind"], "driftPpm": dev.get("driftPpm", 0),
                 "clockOffsetSec": dev["clockOffsetSec"], "roomTailDb": dev["room"][0],
                 "roomTailDelayMs": dev["room"][1]}
        if dev["kind"] == "camera":
            entry.update({"make": dev["make"], "model": dev["model"], "fps": fps_value(dev["fps"]),
                          "container": dev["container"], "timecodeTrack": dev["timecode"],
                          "invertedSecondChannel": dev["invertSecondChannel"]})
        else:
            entry.update({"originator": dev["originator"], "bitsPerSample": dev["bits"]})
        dev_list.append(entry)
    return {"schema": "corvanite-test-media-truth", "generatorVersion": GENERATOR_VERSION, "seed": seed,
            "profile": profile, "sampleRate": RATE, "sceneDurationSec": plan["sceneSec"],
            "sceneOrigin": iso_utc(0.0, 0.0), "devices": dev_list, "files": files, "pairs": pairs}


# ---------------------------------------------------------------------------
# Family: varied shoots from a member spec (README.md), to judge the engine's
# decisions on shoots it was never tuned on.

# A model gives a device its name, metadata, EQ and file naming; each model
# at most once per member, so no two devices share metadata.
FAMILY_MODELS = {
    "canon": ("CamA", "CamA/DCIM/100CANON/MVI_%04d.MOV"),
    "sony": ("CamB", "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4"),
    "gopro": ("CamC", "CamC/DCIM/100GOPRO/GX01%04d.MP4"),
    "gh5": ("CamD", "CamD/DCIM/100_PANA/P100%04d.MP4"),
    "iphone": ("Phone", "Phone/DCIM/100APPLE/IMG_%04d.MOV"),
    "zoom": ("Zoom", "Zoom/ZOOM%04d.WAV"),
    "tascam": ("Tascam", "Tascam/TASCAM_%04d.WAV"),
    "board": ("Board", "Board/UI24R_%04d.WAV"),
}
FAMILY_FPS = {"25": (25, 1), "29.97": (30000, 1001), "30000/1001": (30000, 1001), "23.976": (24000, 1001),
              "24000/1001": (24000, 1001), "30": (30, 1), "50": (50, 1)}
FAMILY_DEFAULT = {
    "name": "default", "seed": 1, "sceneSec": 300.0, "eventsPerMin": 8.0,
    "cameras": [{"model": "canon", "fps": "25", "tailDb": -3.0, "rt60": 0.6, "snrDb": 24.0, "ppm": -6.0,
                 "clips": 4, "clipSec": [30.0, 60.0]},
                {"model": "iphone", "fps": "30", "tailDb": -1.0, "rt60": 1.2, "snrDb": 8.0, "ppm": 9.0,
                 "clips": 8, "clipSec": [8.0, 25.0]}],
    "recorders": [{"model": "zoom", "ppm": 31.0, "takes": 2}],
    "takes": None, "music": None,
}
FAMILY_VERSION = 1          # in the spec kept in truth.json: a change here regenerates only the family
BLOCK_SEC = 0.1              # the activity grid of the scene (truth "findable")
ACTIVE_BELOW_RMS_DB = -30.0  # a block is active when its RMS is at most this far below the scene's
FINDABLE_SEC = 3.0           # active, once-heard sound shared with another device


def family_member(spec_path, sets):
    """The member spec: FAMILY_DEFAULT, then the file's keys, then KEY=JSON overrides."""
    spec = copy.deepcopy(FAMILY_DEFAULT)
    if spec_path:
        with open(spec_path, encoding="utf-8") as f:
            spec.update(json.load(f))
    for text in sets or []:
        key, _, value = text.partition("=")
        try:
            spec[key] = json.loads(value)
        except ValueError:
            spec[key] = value
    spec["familyVersion"] = FAMILY_VERSION
    # As it reads back from truth.json, so the cache compares like with like.
    return json.loads(json.dumps(spec))


def family_device(spec, kind):
    if spec["model"] not in FAMILY_MODELS:
        raise RuntimeError("unknown model %r (one of %s)" % (spec["model"], ", ".join(sorted(FAMILY_MODELS))))
    name, pattern = FAMILY_MODELS[spec["model"]]
    templates = device_table()
    templates.update(copy.deepcopy(EVENT_DEVICES))
    dev = templates[name]
    if dev["kind"] != kind:
        raise RuntimeError("model %r is not a %s" % (spec["model"], kind))
    dev["driftPpm"] = float(spec.get("ppm", 0.0))
    dev["pattern"] = pattern
    if kind == "camera":
        if str(spec["fps"]) not in FAMILY_FPS:
            raise RuntimeError("frame rate %r is not one of %s" % (spec["fps"], ", ".join(FAMILY_FPS)))
        dev["fps"] = FAMILY_FPS[str(spec["fps"])]
        dev["room"] = (float(spec["tailDb"]), float(spec.get("tailDelayMs", dev["room"][1])), float(spec["rt60"]))
    dev["snrDb"] = float(spec.get("snrDb", 40.0))
    return name, dev


def family_clips(rng, count, scene_sec, lo_sec, hi_sec, keep_out):
    """count clips of lo..hi seconds, one per slot of the scene's time outside
    the keep-out spans (2 s clear of them); a clip that would run into one ends
    before it, or starts after it when too little is left."""
    edges = [(a - 2.0, b + 2.0) for a, b in sorted(keep_out)]
    segments = []
    at = 12.0
    for a, b in edges + [(scene_sec - 12.0, scene_sec)]:
        if a > at:
            segments.append((at, a))
        at = max(at, b)
    free = sum(b - a for a, b in segments)
    slot = free / count
    out = []
    for n in range(count):
        dur = rng.uniform(lo_sec, max(lo_sec, min(hi_sec, slot - 3.0)))
        t = n * slot + rng.uniform(0.0, max(0.0, slot - dur - 2.0))
        before = 0.0
        for k, (a, b) in enumerate(segments):
            if t < before + (b - a):
                break
            before += b - a
        start = a + (t - before)
        if start + dur > b:
            if b - start >= min(lo_sec, 5.0) or k + 1 == len(segments):
                dur = b - start
            else:
                before += b - a
                a, b = segments[k + 1]
                start, dur = a, min(dur, (n + 1) * slot - 2.0 - before, b - a)
        if dur >= 3.0:
            out.append((start, dur))
    return out


def plan_family(rng, devices, member=None):
    """A member of the family: its cameras in clips spread over the scene
    (none inside a copy of the music), its recorders in takes whose changes
    fall at different times, the same lines said again in takes and a music
    bed heard twice with one clip inside its second copy."""
    spec = member or FAMILY_DEFAULT
    scene_sec = float(spec["sceneSec"])
    devices.clear()
    for c in spec["cameras"]:
        name, dev = family_device(c, "camera")
        if name in devices:
            raise RuntimeError("model %r twice in one member" % c["model"])
        devices[name] = dev
    for r in spec["recorders"]:
        name, dev = family_device(r, "recorder")
        if name in devices:
            raise RuntimeError("model %r twice in one member" % r["model"])
        devices[name] = dev
    if not 1 <= len(spec["cameras"]) <= 4 or not 1 <= len(spec["recorders"]) <= 3:
        raise RuntimeError("a member has 1-4 cameras and 1-3 recorders")
    music = spec.get("music")
    takes = spec.get("takes")
    at = 0.1 * scene_sec
    repeat = None
    if music:
        length = float(music["lengthSec"])
        repeat = [round(at + rng.uniform(0.0, 5.0), 3), None, length]
        at = repeat[0] + length + 10.0
    takes_span = None
    if takes:
        takes_span = (round(at, 3), round(at + float(takes["spanSec"]), 3))
        at = takes_span[1] + 10.0
    if music:
        repeat[1] = round(max(at, 0.75 * scene_sec) + rng.uniform(0.0, 5.0), 3)
        if repeat[1] + repeat[2] > scene_sec - 15.0:
            raise RuntimeError("the scene is too short for its takes and music")
    keep_out = [(repeat[0], repeat[0] + repeat[2]), (repeat[1], repeat[1] + repeat[2])] if repeat else []
    items = []
    for c in spec["cameras"]:
        name, _ = FAMILY_MODELS[c["model"]]
        lo, hi = c["clipSec"]
        for n, (base, dur) in enumerate(family_clips(rng, int(c["clips"]), scene_sec, lo, hi, keep_out)):
            items.append(camera_item(rng, name, devices[name], devices[name]["pattern"] % (n + 1), base, dur))
    if repeat:
        c = spec["cameras"][int(music.get("clipCamera", -1))]
        name, _ = FAMILY_MODELS[c["model"]]
        dur = min(20.0, repeat[2] - 8.0)
        items.append(camera_item(rng, name, devices[name], devices[name]["pattern"] % 90,
                                 repeat[1] + (repeat[2] - dur) / 2.0 - 0.5, dur, kind="repeat"))
    for r in spec["recorders"]:
        name, _ = FAMILY_MODELS[r["model"]]
        count = int(r.get("takes", 1))
        edges = [scene_sec * n / count + rng.uniform(-0.1, 0.1) * scene_sec / count for n in range(1, count)]
        starts = [rng.uniform(0.5, 4.0)] + [e + rng.uniform(2.5, 4.0) for e in edges]
        ends = [e - rng.uniform(2.5, 4.0) for e in edges] + [scene_sec - rng.uniform(0.5, 4.0)]
        for n, (s, e) in enumerate(zip(starts, ends)):
            items.append(recorder_item(devices[name]["pattern"] % (n + 1), name, s, e, n + 1))
    plan = {"sceneSec": scene_sec, "eventsPerMin": float(spec.get("eventsPerMin", 8.0)),
            "cameras": [FAMILY_MODELS[c["model"]][0] for c in spec["cameras"]], "items": items,
            "extras": {"duplicate": None, "thm": [], "xml": []}, "member": spec}
    plan["devices"] = devices
    plan["buildScene"] = lambda scene_rng, ctx, pool: family_scene(plan, repeat, takes_span, scene_rng, ctx, pool)
    plan["finishTruth"] = lambda truth: family_truth(plan, repeat, truth)
    return plan


def read_s16(path):
    samples = array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


def paste(samples, at, source, add=False):
    """Writes (or adds) source into samples from index at, clipped to 16 bits."""
    end = min(len(samples), at + len(source))
    if add:
        for k in range(at, end):
            samples[k] = max(-32767, min(32767, samples[k] + int(source[k - at])))
    else:
        samples[at:end] = array("h", (max(-32767, min(32767, int(v))) for v in source[:end - at]))


def family_music(rng, sec, work, tag):
    """A non-periodic music bed: plucked melody and bass notes of random
    lengths on a pentatonic scale, and soft ticks at random times."""
    total = int(round(sec * RATE))
    scale = [0, 2, 4, 7, 9]
    voices = []
    for voice, (base_hz, lo, hi, gain) in enumerate([(330.0, 0.12, 0.5, -14), (110.0, 0.4, 1.3, -12)]):
        args = []
        got = 0.0
        while got < sec:
            dur = rng.uniform(lo, hi)
            step = rng.choice(scale) + 12 * rng.randint(0, 1)
            if args:
                args.append(":")
            args += ["synth", "%.4f" % dur, "pluck", "%.2f" % (base_hz * 2.0 ** (step / 12.0)),
                     "gain", str(gain + rng.randint(-3, 3))]
            got += dur
        path = os.path.join(work, "%s-%d.raw" % (tag, voice))
        sox("-n", "-r", str(RATE), "-c", "1", "-t", "s16", path, *args)
        voices.append(read_s16(path))
        os.unlink(path)
    out = [0.0] * total
    for v in voices:
        for k in range(min(total, len(v))):
            out[k] += v[k]
    pos = int(rng.uniform(0.1, 0.6) * RATE)
    while pos < total - RATE // 10:
        amp = rng.uniform(1500.0, 3500.0)
        for k in range(int(0.03 * RATE)):
            if pos + k < total:
                out[pos + k] += amp * rng.gauss(0.0, 1.0) * math.exp(-k / (0.004 * RATE))
        pos += int(rng.uniform(0.2, 1.1) * RATE)
    return out


def slate_clap(rng):
    n = int(0.06 * RATE)
    decay = rng.uniform(0.004, 0.009) * RATE
    amp = rng.uniform(7000.0, 12000.0)
    return [amp * rng.gauss(0.0, 0.6) * math.exp(-k / decay) for k in range(n)]


def family_takes(rng, takes, span_sec, work, pool):
    """The same lines said again and again by the same voices at nearly the
    same pace (each take re-spoken with a little other speed, pitch and
    pauses), with room tone, a slate clap or a short music phrase between
    takes, as many takes as fit in span_sec (the free speech goes on after
    them). Returns (16-bit path at RATE, [(start index, float samples)] to
    add, take spans in seconds)."""
    voices = rng.sample(SCENE_SPEAKERS, min(len(SCENE_SPEAKERS), int(takes.get("voices", 2))))
    script = []
    for _ in range(int(takes["lines"])):
        voice, variant, pitch = rng.choice(voices)
        script.append((make_sentence(rng), voice, variant, pitch, rng.randint(140, 175), rng.randint(0, 2),
                       min(pause_samples(rng), int(1.2 * SPEECH_RATE))))
    budget = int(span_sec * SPEECH_RATE)
    lead = SPEECH_RATE
    body = bytearray(2 * lead)
    fills = []
    spans = []
    count = 0
    while True:
        jobs = [(text, voice, variant, pitch + rng.randint(-2, 2), speed + rng.randint(-5, 5), gap,
                 rng.uniform(0.975, 1.025), os.path.join(work, "take-%03d-%02d.wav" % (count, k)))
                for k, (text, voice, variant, pitch, speed, gap, _) in enumerate(script)]
        pauses = [int(p * rng.uniform(0.85, 1.15)) for *_, p in script]
        spoken = list(pool.map(speak, jobs))
        for job in jobs:
            os.unlink(job[-1])
        take = bytearray()
        for sound, pause in zip(spoken, pauses):
            take += sound + bytes(2 * pause)
        kind = rng.choice(["clap", "music", "tone"])
        tone = int(rng.uniform(0.8, 2.0) * SPEECH_RATE)
        fill_sec = {"clap": 0.5, "music": rng.uniform(3.0, 7.0), "tone": rng.uniform(2.0, 5.0)}[kind]
        after = tone + int(fill_sec * SPEECH_RATE) + int(rng.uniform(0.8, 2.0) * SPEECH_RATE)
        if len(body) // 2 + len(take) // 2 + after > budget:
            break
        start = len(body) // 2
        body += take
        spans.append((start / SPEECH_RATE, (start + len(take) // 2) / SPEECH_RATE))
        at48 = int(round((start + len(take) // 2 + tone) * RATE / SPEECH_RATE))
        if kind == "clap":
            fills.append((at48, slate_clap(rng)))
        elif kind == "music":
            fills.append((at48, family_music(random.Random(rng.random()), fill_sec, work, "phrase-%d" % count)))
        body += bytes(2 * after)
        count += 1
    if count < 2:
        raise RuntimeError("takes: %.0f s holds fewer than two takes" % span_sec)
    raw22 = os.path.join(work, "takes-22k.raw")
    with open(raw22, "wb") as f:
        f.write(body)
    return wobble_to_rate(rng, raw22, lead, work, "takes"), fills, spans


def noise_rms(color, work):
    """The RMS of FFmpeg's noise of this colour at amplitude 1."""
    out = ffmpeg("-f", "lavfi", "-i", "anoisesrc=sample_rate=%d:color=%s:amplitude=1:seed=7:duration=10" % (
        RATE, color), "-f", "f32le", "-")
    y = array("f")
    y.frombytes(out[:len(out) & ~3])
    return math.sqrt(sum(v * v for v in y) / len(y))


def family_scene(plan, repeat, takes_span, rng, ctx, pool):
    """The scene: free speech and noise events, the takes written over their
    span, the music over both of its copies; then every device's noise set
    for its signal-to-noise ratio, and the activity of the scene kept for
    the truth."""
    work = ctx["work"]
    path = build_scene(rng, plan["sceneSec"] + 2.0, SCENE_SPEAKERS, plan["eventsPerMin"], work, "scene", pool)
    samples = read_s16(path)
    takes_rng = random.Random(rng.random())
    music_rng = random.Random(rng.random())
    if takes_span:
        takes_path, fills, spans = family_takes(takes_rng, plan["member"]["takes"],
                                                takes_span[1] - takes_span[0], work, pool)
        at = int(round(takes_span[0] * RATE))
        body = read_s16(takes_path)
        os.unlink(takes_path)
        end = min(len(body), int(round(takes_span[1] * RATE)) - at)
        paste(samples, at, [0.5 * v for v in body[:end]])   # the level of the free speech
        for k, fill in fills:
            paste(samples, at + k, fill, add=True)
        plan["takeSpans"] = [(takes_span[0] + a, takes_span[0] + b) for a, b in spans]
    if repeat:
        bed = family_music(music_rng, repeat[2], work, "music")
        for sec in repeat[:2]:
            paste(samples, int(round(sec * RATE)), bed)
    with open(path, "wb") as f:
        f.write(samples.tobytes())
    block = int(BLOCK_SEC * RATE)
    energy = [sum(map(int.__mul__, samples[k:k + block], samples[k:k + block])) / block
              for k in range(0, len(samples) - block + 1, block)]
    floor = sum(energy) / len(energy) * 10.0 ** (ACTIVE_BELOW_RMS_DB / 10.0)
    active = [e >= floor for e in energy]
    level = math.sqrt(sum(e for e, a in zip(energy, active) if a) / max(1, sum(active))) / 32768.0
    plan["active"] = active
    unit = {}
    for name, dev in sorted(ctx["devices"].items()):
        color = dev["noise"][0]
        if color not in unit:
            unit[color] = noise_rms(color, work)
        signal = dev["level"] * level * math.sqrt(1.0 + 10.0 ** (dev["room"][0] / 10.0))
        dev["noise"] = (color, signal / 10.0 ** (dev["snrDb"] / 20.0) / unit[color])
    return path


def family_truth(plan, repeat, truth):
    """Marks every recording findable or not (README.md): it shares at least
    FINDABLE_SEC of active sound heard once with a recording of another
    device rolling at the same time."""
    active = list(plan["active"])
    if repeat:
        for sec in repeat[:2]:
            for b in range(int(sec / BLOCK_SEC), min(len(active), int(math.ceil((sec + repeat[2]) / BLOCK_SEC)))):
                active[b] = False
    prefix = [0]
    for a in active:
        prefix.append(prefix[-1] + (1 if a else 0))

    def span(f):
        if f["kind"] not in ("camera", "recorder", "short", "repeat") or f.get("startSec") is None:
            return None
        scene_len = f.get("sceneDurationSec") or f["durationSec"] / (1.0 + f.get("driftPpm", 0) * 1e-6)
        return f["startSec"], f["startSec"] + scene_len

    def shared_sec(a, b):
        lo = int(math.ceil(max(a[0], b[0]) / BLOCK_SEC - 1e-9))
        hi = int(math.floor(min(a[1], b[1]) / BLOCK_SEC + 1e-9))
        lo, hi = max(0, lo), min(len(active), hi)
        return (prefix[hi] - prefix[lo]) * BLOCK_SEC if hi > lo else 0.0

    for f in truth["files"]:
        sf = span(f)
        if sf is None:
            continue
        best = max([shared_sec(sf, span(g)) for g in truth["files"]
                    if g["device"] != f["device"] and span(g) is not None] or [0.0])
        f["findableSec"] = round(best, 1)
        f["findable"] = best >= FINDABLE_SEC
    truth["member"] = plan["member"]
    truth["activity"] = {"blockSec": BLOCK_SEC, "activeBelowRmsDb": ACTIVE_BELOW_RMS_DB,
                         "findableSec": FINDABLE_SEC}
    if repeat:
        truth["repeat"] = dict(zip(("fromSec", "againSec", "lengthSec"), repeat))
    if plan.get("takeSpans"):
        truth["takes"] = [{"startSec": a, "endSec": b} for a, b in plan["takeSpans"]]
    for d in truth["devices"]:
        dev = plan["devices"][d["name"]]
        d.update({"rt60Sec": dev["room"][2], "snrDb": dev["snrDb"]})


PLANS["family"] = plan_family


# ---------------------------------------------------------------------------
# Cache and atomic placement


def up_to_date(out, seed, profile, tascam_ppm=None, member=None):
    try:
        with open(os.path.join(out, "truth.json"), encoding="utf-8") as f:
            truth = json.load(f)
        if (truth.get("generatorVersion"), truth.get("seed"), truth.get("profile"), truth.get("tascamPpm"),
                truth.get("member")) != (GENERATOR_VERSION, seed, profile, tascam_ppm, member):
            return False
        return all(os.path.getsize(os.path.join(out, f["path"])) == f["sizeBytes"] for f in truth["files"])
    except (OSError, ValueError, KeyError, TypeError):
        return False


def generate(out, seed, profile, jobs, keep_work, tascam_ppm=None, member=None):
    started = time.monotonic()
    parent = os.path.dirname(out)
    build = tempfile.mkdtemp(prefix="." + os.path.basename(out) + ".build-", dir=parent)
    work = tempfile.mkdtemp(prefix="work-", dir=build)
    shoot = os.path.join(build, "shoot")
    os.mkdir(shoot)
    try:
        rng = random.Random("corvanite-media-%d-%s" % (seed, profile))
        devices = device_table()
        if profile in ("day", "long-day"):
            devices.update(copy.deepcopy(DAY_CAMERA))
        if profile == "event":
            devices.update(copy.deepcopy(EVENT_DEVICES))
        if profile == "formats":
            devices.update(copy.deepcopy(FORMATS_DEVICES))
        plan = PLANS[profile](random.Random(rng.random()), devices, *([member] if member is not None else []))
        if tascam_ppm is not None:
            devices["Tascam"]["driftPpm"] = tascam_ppm
        ctx = {"devices": devices, "work": work, "out": shoot, "seed_base": rng.randint(1, 1 << 30)}
        for i, it in enumerate(plan["items"]):
            it["seedIndex"] = i
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            ctx["afir_gain"] = afir_gain(work)
            ctx["irs"] = {}
            for name in sorted(devices):
                ir = os.path.join(work, "ir-%s.raw" % name)
                room_ir(random.Random(rng.random()), *devices[name]["room"], path=ir)
                ctx["irs"][name] = ir
            scene_rng = random.Random(rng.random())
            other_rng = random.Random(rng.random())
            if plan.get("buildScene"):
                scene = plan["buildScene"](scene_rng, ctx, pool)
            else:
                scene = build_scene(scene_rng, plan["sceneSec"] + 2.0, SCENE_SPEAKERS, plan["eventsPerMin"],
                                    work, "scene", pool, plan.get("closeEvents"))
            ctx["scene"], ctx["scene_close"] = scene if isinstance(scene, tuple) else (scene, scene)
            if plan.get("repeat"):
                for path in set((ctx["scene"], ctx["scene_close"])):
                    repeat_scene(path, *plan["repeat"])
            if any(it["kind"] == "unrelated" for it in plan["items"]):
                ctx["other"] = build_scene(other_rng, 40.0, OTHER_SPEAKERS, 6.0, work, "other", pool)
            # Longest first keeps both workers busy to the end.
            order = sorted(plan["items"], key=lambda it: -it.get("samples", it.get("sceneSamples", 0)))
            futures = [pool.submit(devices[it["device"]].get("render") or (
                render_recorder if devices[it["device"]]["kind"] == "recorder" else render_camera), ctx, it)
                for it in order]
            for fut in futures:
                fut.result()
        write_sidecars(ctx, plan)
        dup = plan["extras"]["duplicate"]
        if dup:
            os.makedirs(os.path.dirname(os.path.join(shoot, dup[0])), exist_ok=True)
            shutil.copyfile(os.path.join(shoot, dup[1]), os.path.join(shoot, dup[0]))
        truth = build_truth(ctx, plan, seed, profile)
        if tascam_ppm is not None:
            truth["tascamPpm"] = tascam_ppm
        if plan.get("repeat"):
            truth["repeat"] = dict(zip(("fromSec", "againSec", "lengthSec"), plan["repeat"]))
        if plan.get("finishTruth"):
            plan["finishTruth"](truth)
        # Modification times as the devices would leave them: the end of each recording.
        for f in truth["files"]:
            if f.get("startSec") is not None:
                end = f["startSec"] + f.get("sceneDurationSec", f["durationSec"])
            else:
                end = 300.0
            t = epoch_of(end + next(d["clockOffsetSec"] for d in truth["devices"] if d["name"] == f["device"]))
            os.utime(os.path.join(shoot, f["path"]), (t, t))
        with open(os.path.join(shoot, "truth.json"), "w", encoding="utf-8") as fh:
            json.dump(truth, fh, indent=1)
            fh.write("\n")
            fh.flush()
            os.fsync(fh.fileno())
        if not keep_work:
            shutil.rmtree(work)
        # Swap into place: the old shoot (if any) moves aside first.
        old = None
        if os.path.lexists(out):
            old = os.path.join(build, "old")
            os.rename(out, old)
        os.rename(shoot, out)
        total = sum(f["sizeBytes"] for f in truth["files"])
        print("generated %s: %d files, %.1f MB, %.1f s" % (out, len(truth["files"]), total / 1e6,
                                                          time.monotonic() - started))
    finally:
        if keep_work and os.path.isdir(work):
            print("work folder kept: " + work)
        else:
            shutil.rmtree(build, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="folder to write the shoot into")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--profile", choices=sorted(PLANS), default="sample")
    parser.add_argument("--jobs", type=int, default=max(2, min(4, os.cpu_count() or 2)))
    parser.add_argument("--force", action="store_true", help="regenerate even when up to date")
    parser.add_argument("--tascam-ppm", type=float, default=None,
                        help="the Tascam's clock rate instead of the profile's (a variant of the same shoot)")
    parser.add_argument("--keep-work", action="store_true", help="keep intermediate audio for inspection")
    parser.add_argument("--member", help="family: the member spec (JSON file, README.md)")
    parser.add_argument("--set", action="append", metavar="KEY=JSON",
                        help="family: one key of the member spec instead of the file's (repeatable)")
    args = parser.parse_args()
    member = None
    if args.profile == "family":
        member = family_member(args.member, args.set)
        args.seed = int(member["seed"])
    elif args.member or args.set:
        parser.error("--member and --set are for --profile family")
    return build_once(os.path.abspath(args.out),
                      lambda out: not args.force and up_to_date(out, args.seed, args.profile, args.tascam_ppm, member),
                      lambda out: generate(out, args.seed, args.profile, args.jobs, args.keep_work, args.tascam_ppm,
                                           member))


def build_once(out, fresh, make):
    """Runs make(out) under the folder's lock unless fresh(out); 1 on a failure."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    if fresh(out):
        print("up to date: " + out)
        return 0
    with open(os.path.join(os.path.dirname(out), "." + os.path.basename(out) + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if fresh(out):
            print("up to date: " + out)
            return 0
        # Leftovers of a killed run; no other run for this folder holds the lock.
        prefix = "." + os.path.basename(out) + ".build-"
        for name in os.listdir(os.path.dirname(out)):
            if name.startswith(prefix):
                shutil.rmtree(os.path.join(os.path.dirname(out), name), ignore_errors=True)
        try:
            make(out)
        except (RuntimeError, OSError) as e:
            print("error: %s" % e, file=sys.stderr)
            return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
