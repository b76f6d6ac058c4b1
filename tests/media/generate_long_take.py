#!/usr/bin/env python3
"""Writes one long field-recorder take (96 kHz, 6 channels, 24-bit RF64) with a
few camera clips inside it, and its truth.json (the format of generate_media.py).

    generate_long_take.py --out DIR [--take-minutes 180] [--seed 1] [--jobs N] [--force]
                          [--clock-ppm PPM] [--rate HZ] [--channels 1-6] [--camera-ppm PPM] [--long-clip]

Hours of espeak-ng speech would take hours, so the scene is built from a
short bed of distinct sentences: segment after segment of it at a random
place, speed (pitch and tempo together) and level, never a stretch at nearly
the speed it already played at, with noise events over it. The take is
rendered by one ffmpeg run and streamed into the file: nothing of it is held
in memory. Its clock runs 48000/47999 fast (+20.8 ppm), or --clock-ppm
(made on a 0.21 ppm grid, the truth holds the rate made); the cameras are
steady, or all run --camera-ppm. --long-clip: CamA rolls one clip over
nearly the whole take instead of its short ones (a clock's walk shows over it).
--rate and --channels make a smaller take (the first channels of the six).
Cached like generate_media.py (same truth, same lock).
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import generate_media as gm

VERSION = 2
TAKE_RATE = 96000
CHANNELS = 6
CLOCK_RATE = 47999     # the scene's 48 kHz as the recorder's clock hears it
CLOCK_UP = 1           # the scene is upsampled this much before its clock is set
DRIFT_PPM = (gm.RATE / CLOCK_RATE - 1.0) * 1e6
DEFAULT_PPM = DRIFT_PPM
RECORDER = {"kind": "recorder", "originator": "SOUND DEVICES 833", "bits": 24, "driftPpm": DRIFT_PPM,
            "clockOffsetSec": 0.8, "room": (-20.0, 2.5, 0.3)}
TRACKS = ["Boom", "Lav 1", "Lav 2", "Boom 2", "Room L", "Room R"]
# (room tail dB, tail delay ms, RT60 s) per room the channels hear, and each
# channel's room, level, EQ and noise.
ROOMS = [(-20.0, 2.5, 0.3), (-17.0, 2.0, 0.25), (-6.0, 7.0, 0.6)]
CHANNEL_CHAIN = [
    (0, 0.9, "highpass=f=60", ("white", 0.0004)),
    (1, 0.8, "highpass=f=90,equalizer=f=4000:t=q:w=1:g=3", ("pink", 0.0008)),
    (1, 0.7, "highpass=f=120,lowpass=f=11000,equalizer=f=2500:t=q:w=1:g=-3", ("pink", 0.001)),
    (0, 0.8, "highpass=f=80,equalizer=f=6000:t=q:w=1:g=2", ("white", 0.0005)),
    (2, 0.5, "highpass=f=40,lowpass=f=14000", ("brown", 0.006)),
    (2, 0.5, "highpass=f=45,lowpass=f=13000,equalizer=f=300:t=q:w=1:g=2", ("brown", 0.006)),
]


CAMERA_PPM = 0.0
LONG_CLIP = False


def configure(ppm, rate, channels, camera_ppm=0.0, long_clip=False):
    """Another clock, rate or channel count than the 833's own. A clock other
    than 47999 Hz is set on the scene upsampled tenfold (a 0.21 ppm grid)."""
    global TAKE_RATE, CHANNELS, CLOCK_RATE, CLOCK_UP, DRIFT_PPM, CAMERA_PPM, LONG_CLIP
    CAMERA_PPM, LONG_CLIP = camera_ppm, long_clip
    TAKE_RATE, CHANNELS = rate, channels
    if ppm is not None and abs(ppm - DEFAULT_PPM) > 0.01:
        CLOCK_UP = 10
        CLOCK_RATE = int(round(gm.RATE * CLOCK_UP / (1.0 + ppm * 1e-6)))
    DRIFT_PPM = (gm.RATE * CLOCK_UP / CLOCK_RATE - 1.0) * 1e6
    RECORDER["driftPpm"] = DRIFT_PPM


def profile_of(minutes):
    """The cache's profile name: the 833's own take keeps its old name."""
    name = "long-take-%d" % minutes
    if CLOCK_UP != 1:
        name += "-ppm%+.3f" % DRIFT_PPM
    if (TAKE_RATE, CHANNELS) != (96000, 6):
        name += "-%dhz-%dch" % (TAKE_RATE, CHANNELS)
    if CAMERA_PPM:
        name += "-cameras%+g" % CAMERA_PPM
    if LONG_CLIP:
        name += "-long-clip"
    return name


def plan_take(rng, minutes, devices):
    """The take over the whole scene, and camera clips of a few minutes spread
    over it (one near 9000 s when the take is that long)."""
    scene_sec = minutes * 60.0 + 10.0
    if minutes >= 160:
        spots = [("CamA", 1500.0, 240.0), ("CamB", 5200.0, 200.0), ("CamA", 8980.0, 180.0)]
    else:
        # Shorter takes: three cameras rolling side by side over more than half
        # of it, in clips of about a minute and a half, so no piece of six
        # 96 kHz channels takes long to cut.
        count = max(1, int(minutes * 60 / 150))
        slot = (scene_sec - 60.0) / count
        spots = [(name, 20.0 + n * slot + rng.uniform(0.0, slot * 0.3), slot * rng.uniform(0.55, 0.65))
                 for n in range(count) for name in ("CamA", "CamB", "CamC")]
        if LONG_CLIP:
            spots = [s for s in spots if s[0] != "CamA"] + [("CamA", 30.0, scene_sec - 90.0)]
    patterns = {"CamA": "CamA/DCIM/100CANON/MVI_%04d.MOV", "CamB": "CamB/PRIVATE/M4ROOT/CLIP/C%04d.MP4",
                "CamC": "CamC/DCIM/100GOPRO/GX01%04d.MP4"}
    items, counts = [], {}
    for name, base, dur in spots:
        counts[name] = counts.get(name, 0) + 1
        items.append(gm.camera_item(rng, name, devices[name], patterns[name] % counts[name], base, dur))
    j = rng.uniform(0.0, 0.9)
    items.append(gm.recorder_item("833/T001.WAV", "833", 2.0 + j, scene_sec - 4.0 + j, 1))
    return {"sceneSec": scene_sec, "cameras": sorted(counts), "items": items,
            "extras": {"duplicate": None, "thm": [], "xml": []}}


def build_bed(rng, scene_sec, work, pool):
    """The scene from a bed of speech: random segments at varied speeds, with
    pauses and noise events, streamed into 16-bit 48 kHz mono."""
    bed_sec = min(420.0, max(150.0, scene_sec / 4))
    bed_path = gm.build_speech(random.Random(rng.random()), gm.SCENE_SPEAKERS, bed_sec, work, "bed", pool)
    bed = np.fromfile(bed_path, dtype="<i2").astype(np.float32) / 32768.0
    os.unlink(bed_path)
    total = int(round(scene_sec * gm.RATE))
    scene = os.path.join(work, "scene.raw")
    used = []   # (bed start, bed end, speed) of every segment so far
    ev_rng = random.Random(rng.random())
    pos = 0
    with open(scene, "wb") as out:
        while pos < total:
            length = int(rng.uniform(2.5, 7.0) * gm.RATE)
            for _ in range(60):
                speed = rng.uniform(0.86, 1.14)
                src = int(length * speed) + 2
                at = rng.randrange(0, len(bed) - src)
                if all(b1 <= at or b0 >= at + src or abs(s - speed) > 0.006 for b0, b1, s in used):
                    break
            used.append((at, at + src, speed))
            seg = np.interp(at + np.arange(length) * speed, np.arange(at, at + src), bed[at:at + src])
            seg *= rng.uniform(0.6, 1.3)
            fade = min(480, length // 4)
            ramp = np.linspace(0.0, 1.0, fade)
            seg[:fade] *= ramp
            seg[-fade:] *= ramp[::-1]
            gap = np.zeros(int(rng.uniform(0.05, 1.2) * gm.RATE) if rng.random() < 0.6 else 0)
            block = 0.5 * np.concatenate([seg, gap])
            # Noise events at random places over the speech (about 8 a minute).
            for _ in range(np.random.default_rng(ev_rng.randrange(1 << 30)).poisson(8.0 * len(block) / gm.RATE / 60)):
                ev = np.array(gm.event_samples(ev_rng))[:len(block)]
                k = ev_rng.randrange(0, len(block) - len(ev) + 1)
                block[k:k + len(ev)] += ev
            block = block[:total - pos]
            out.write(np.clip(np.round(block * 32767), -32767, 32767).astype("<i2").tobytes())
            pos += len(block)
    return scene


def rf64_head(frames, bext, ixml):
    """The RF64 header up to the data's first byte (ds64 carries the sizes)."""
    block = 3 * CHANNELS
    data = frames * block
    fmt = struct.pack("<HHIIHHHHI16s", 0xFFFE, CHANNELS, TAKE_RATE, TAKE_RATE * block, block, 24, 22, 24, 0,
                      bytes.fromhex("0100000000001000800000aa00389b71"))
    ixml_raw = ixml.encode("utf-8")
    chunks = [(b"bext", bext), (b"fmt ", fmt), (b"iXML", ixml_raw)]
    body = b"".join(cid + struct.pack("<I", len(b)) + b + b"\0" * (len(b) & 1) for cid, b in chunks)
    riff = 4 + (8 + 28) + len(body) + 8 + data
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, riff, data, frames, 0)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + body + b"data" + struct.pack("<I", 0xFFFFFFFF)


def render_take(ctx, item):
    """One ffmpeg run: six channels through their rooms, the recorder's clock,
    96 kHz, streamed into the RF64 file."""
    work, start, n_scene = ctx["work"], item["startSamples"], item["sceneSamples"]
    pre = min(gm.PRE_ROLL_SAMPLES, start)
    n_file = int(n_scene * gm.RATE * CLOCK_UP // CLOCK_RATE) * TAKE_RATE // gm.RATE
    pre_file = int(pre * gm.RATE * CLOCK_UP // CLOCK_RATE) * TAKE_RATE // gm.RATE
    irs = []
    for k, room in enumerate(ROOMS):
        path = os.path.join(work, "ir-take-%d.raw" % k)
        gm.room_ir(random.Random(ctx["rng"].random()), *room, path=path)
        irs += ["-f", "f32le", "-ar", str(gm.RATE), "-ac", "1", "-i", path]
    graph = ["[0:a]asplit=%d%s" % (len(ROOMS), "".join("[s%d]" % k for k in range(len(ROOMS))))]
    for k in range(len(ROOMS)):
        users = [c for c, chain in enumerate(CHANNEL_CHAIN[:CHANNELS]) if chain[0] == k]
        if not users:
            graph.append("[s%d][%d:a]afir=gtype=none[r%d];[r%d]anullsink" % (k, k + 1, 90 + k, 90 + k))
            continue
        graph.append("[s%d][%d:a]afir=gtype=none,asplit=%d%s" % (k, k + 1, len(users),
                                                                   "".join("[r%d]" % c for c in users)))
    for c, (_, level, eq, (color, amp)) in enumerate(CHANNEL_CHAIN[:CHANNELS]):
        graph.append("[r%d]volume=%.9f,%s[e%d];anoisesrc=sample_rate=%d:color=%s:amplitude=%g:seed=%d[n%d];"
                     "[e%d][n%d]amix=inputs=2:normalize=0:duration=first,aformat=sample_fmts=flt:channel_layouts=mono[c%d]" % (
                         c, level / ctx["afir_gain"], eq, c, gm.RATE, color, amp, ctx["seed_base"] + c, c, c, c, c))
    up = "aresample=%d:resampler=soxr:precision=24," % (gm.RATE * CLOCK_UP) if CLOCK_UP != 1 else ""
    merge = "amerge=inputs=%d," % CHANNELS if CHANNELS > 1 else ""
    graph.append("%s%s%sasetrate=%d,aresample=%d:resampler=soxr:precision=24,"
                 "atrim=start_sample=%d:end_sample=%d[a]" % ("".join("[c%d]" % c for c in range(CHANNELS)),
                                                              merge, up, CLOCK_RATE, TAKE_RATE, pre_file,
                                                              pre_file + n_file))
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-cpuflags", gm.FFMPEG_CPU_FLAGS,
           "-f", "s16le", "-ar", str(gm.RATE), "-ac", "1", "-ss", "%.6f" % ((start - pre) / gm.RATE),
           "-i", ctx["scene"]] + irs + ["-filter_complex", ";".join(graph), "-map", "[a]",
                                        "-c:a", "pcm_s24le", "-f", "s24le", "pipe:1"]
    dest = os.path.join(ctx["out"], item["path"])
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    start_sec = (start - pre) / gm.RATE + pre_file / (TAKE_RATE * (1.0 + DRIFT_PPM * 1e-6))
    clock_sec = gm.SCENE_ORIGIN_TOD_SEC + start_sec + RECORDER["clockOffsetSec"]
    time_ref = int(round(clock_sec * TAKE_RATE))
    date_text, time_text = gm.SHOOT_DATE.isoformat(), gm.tod_text(clock_sec)
    bext = gm.bext_chunk("sSCENE=1\r\nsTAKE=1\r\nsTAPE=LONG\r\n", RECORDER["originator"], "833T001", date_text,
                         time_text, time_ref, "A=PCM,F=%d,W=24,M=poly,T=%s\r\n" % (TAKE_RATE, RECORDER["originator"]))
    ixml = gm.ixml_text("Corvanite long take", "1", 1, "LONG", (25, 1), 24, time_ref, date_text, time_text,
                        RECORDER["originator"], TRACKS[0]).replace(str(gm.RATE), str(TAKE_RATE))
    tracks = "".join("<TRACK>\n<CHANNEL_INDEX>%d</CHANNEL_INDEX>\n<INTERLEAVE_INDEX>%d</INTERLEAVE_INDEX>\n"
                     "<NAME>%s</NAME>\n<FUNCTION>MIC</FUNCTION>\n</TRACK>\n" % (c + 1, c + 1, name)
                     for c, name in enumerate(TRACKS[:CHANNELS]))
    ixml = ixml[:ixml.index("<TRACK_LIST>")] + "<TRACK_LIST>\n<TRACK_COUNT>%d</TRACK_COUNT>\n%s</TRACK_LIST>" % (
        CHANNELS, tracks) + ixml[ixml.index("</TRACK_LIST>") + len("</TRACK_LIST>"):]
    block = 3 * CHANNELS
    with open(dest, "wb") as f:
        f.write(rf64_head(n_file, bext, ixml))
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got = 0
        while True:
            chunk = proc.stdout.read(block << 16)
            if not chunk:
                break
            f.write(chunk)
            got += len(chunk)
        err = proc.stderr.read()
        if proc.wait() != 0 or got != n_file * block:
            raise RuntimeError("take: ffmpeg %d, %d of %d bytes: %s" % (proc.returncode, got, n_file * block,
                                                                       err.decode("utf-8", "replace")[-2000:]))
    item.update({"startSec": start_sec, "fileSamples": n_file, "timeReference": time_ref})


def generate(out, seed, minutes, jobs):
    started = time.monotonic()
    profile = profile_of(minutes)
    build = tempfile.mkdtemp(prefix="." + os.path.basename(out) + ".build-", dir=os.path.dirname(out))
    work = tempfile.mkdtemp(prefix="work-", dir=build)
    shoot = os.path.join(build, "shoot")
    os.mkdir(shoot)
    try:
        rng = random.Random("corvanite-long-take-%d-%d" % (seed, minutes))
        devices = gm.device_table()
        devices["833"] = dict(RECORDER)
        for dev in devices.values():
            if dev["kind"] == "camera" and CAMERA_PPM:
                dev["driftPpm"] = CAMERA_PPM
        plan = plan_take(random.Random(rng.random()), minutes, devices)
        ctx = {"devices": devices, "work": work, "out": shoot, "seed_base": rng.randint(1, 1 << 30), "irs": {},
               "rng": random.Random(rng.random())}
        for i, it in enumerate(plan["items"]):
            it["seedIndex"] = i
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            ctx["afir_gain"] = gm.afir_gain(work)
            for name in sorted(devices):
                ctx["irs"][name] = os.path.join(work, "ir-%s.raw" % name)
                gm.room_ir(random.Random(rng.random()), *devices[name]["room"], path=ctx["irs"][name])
            ctx["scene"] = build_bed(random.Random(rng.random()), plan["sceneSec"] + 2.0, work, pool)
            scene_done = time.monotonic()
            order = sorted(plan["items"], key=lambda it: it["kind"] != "recorder")
            futures = [pool.submit(render_take if it["kind"] == "recorder" else gm.render_camera, ctx, it)
                       for it in order]
            for fut in futures:
                fut.result()
        truth = gm.build_truth(ctx, plan, seed, profile)
        truth["takeGeneratorVersion"] = VERSION
        for f in truth["files"]:
            if f["kind"] == "recorder":
                f.update({"durationSec": f["durationSec"] * gm.RATE / TAKE_RATE, "sampleRate": TAKE_RATE,
                          "channels": CHANNELS, "container": "rf64"})
        for f in truth["files"]:
            end = f["startSec"] + f.get("sceneDurationSec", f["durationSec"])
            t = gm.epoch_of(end + devices[f["device"]]["clockOffsetSec"])
            os.utime(os.path.join(shoot, f["path"]), (t, t))
        with open(os.path.join(shoot, "truth.json"), "w", encoding="utf-8") as fh:
            json.dump(truth, fh, indent=1)
            fh.write("\n")
        shutil.rmtree(work)
        if os.path.lexists(out):
            os.rename(out, os.path.join(build, "old"))
        os.rename(shoot, out)
        print("generated %s: %d files, %.1f MB, %.1f s (scene %.1f s)" % (
            out, len(truth["files"]), sum(f["sizeBytes"] for f in truth["files"]) / 1e6,
            time.monotonic() - started, scene_done - started))
    finally:
        shutil.rmtree(build, ignore_errors=True)


def up_to_date(out, seed, minutes):
    if not gm.up_to_date(out, seed, profile_of(minutes)):
        return False
    with open(os.path.join(out, "truth.json"), encoding="utf-8") as f:
        return json.load(f).get("takeGeneratorVersion") == VERSION


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--take-minutes", type=int, default=180)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=max(2, min(4, os.cpu_count() or 2)))
    parser.add_argument("--force", action="store_true")
    parser.add_argument("--clock-ppm", type=float, default=None, help="the recorder's clock against true time")
    parser.add_argument("--rate", type=int, default=TAKE_RATE)
    parser.add_argument("--channels", type=int, default=CHANNELS, choices=range(1, CHANNELS + 1))
    parser.add_argument("--camera-ppm", type=float, default=0.0, help="every camera's clock against true time")
    parser.add_argument("--long-clip", action="store_true", help="CamA rolls one clip over nearly the whole take")
    args = parser.parse_args()
    configure(args.clock_ppm, args.rate, args.channels, args.camera_ppm, args.long_clip)
    return gm.build_once(os.path.abspath(args.out),
                         lambda out: not args.force and up_to_date(out, args.seed, args.take_minutes),
                         lambda out: generate(out, args.seed, args.take_minutes, args.jobs))

if __name__ == "__main__":
    sys.exit(main())
