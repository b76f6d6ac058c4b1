// The report scrubber: paths, quoted names, clip and file names, then words.

import { describe, expect, it } from "vitest";
import { BLOT, KEPT_WORDS, blotWords, scrubDetail, scrubNames } from "../../../src/report/scrub";

const B = BLOT;

describe("scrubbing names", () => {
  const cases: [string, string, string][] = [
    ["ffprobe failed on file:///Users/ana/Shoot/C0001.MP4 now", "ffprobe failed on [path]", "file address to the line end"],
    ['open "/Volumes/CARD_A/PRIVATE/M4ROOT/CLIP/C0001.MP4" failed', 'open "[path]" failed', "mounted card path up to the quote"],
    ["~/Movies/day one/clip.mov\nnext line", "[path]\nnext line", "home path stops at the line end"],
    ["at D:\\Footage\\Day 2\\A001C003.MOV", "at [path]", "drive path"],
    ["\\\\nas\\share\\clip.mov", "[path]", "network path"],
    ["reading ./cards/a.wav", "reading [path]", "relative path"],
    ["and/or 3/4 a.b/c", "and/or 3/4 a.b/c", "slashes after letters, digits or dots are not paths"],
    ["see https://host/x", "see https:/[path]", "the second slash of an address starts a path"],
    ['name "Día de boda" here', 'name "[name]" here', "non-ASCII in double quotes"],
    ["device 'Zoom F8 Pro' lost", "device '[name]' lost", "single-quoted with a blank"],
    ["it's Sam's 'x y", "it's Sam's 'x y", "apostrophes are not quotes"],
    ["SYNC_FAILED Wedding Day Cam A.MOV", "SYNC_FAILED [file .mov]", "several capitalised words, code kept"],
    ["wrote (Final Cut Export.FCPXML)", "wrote ([file .fcpxml])", "upper-case extension lowered"],
    ["C0001.MP4 not matched", "[name] not matched", "clip name alone"],
    ["no shared sound: ZOOM0002_TR1.WAV, C0001.MP4", "no shared sound: [name], [name]", "recorder and camera names"],
    ['{"file":"C0001.MP4","src":A001C003_220101.mov}', '{"file":"[name]","src":[name]}', "clip names in JSON and after a colon"],
    ["clip=GX010042.MP4;", "[file .mp4];", "a name glued to a word goes with it"],
    ["ZOOM0002_TR1.WAV, Wedding Cam A.MOV", "[name], Wedding Cam [name]", "a list of clips: each a name, the words left to the blot"],
  ];
  it.each(cases)("%s", (input, expected) => {
    expect(scrubNames(input)).toBe(expected);
  });
});

describe("blotting words", () => {
  it("keeps codes, numbers with units, error types, locations and kept words", () => {
    expect(blotWords("ENGINE_CRASHED after 1500ms: TypeError in engine-runner.cpp:42:7 (timeout)")).toBe(
      "ENGINE_CRASHED after 1500ms: TypeError in engine-runner.cpp:42:7 (timeout)",
    );
  });
  it("a person's name becomes the blot with its punctuation", () => {
    expect(blotWords("received by Anna, (Marco) at 3.5 s")).toBe(`received by ${B}, (${B}) at 3.5 s`);
  });
  it("placeholders stay whole", () => {
    expect(blotWords("open [path] and [file .mov] and [Name]")).toBe("open [path] and [file .mov] and [Name]");
  });
  it("holds the 179 kept words", () => {
    expect(KEPT_WORDS.size).toBe(179);
  });
});

describe("the whole detail", () => {
  it("a sync-check detail keeps its numbers and loses its key names", () => {
    expect(scrubDetail('{"off":2,"checked":14,"maxErrMs":41.5}')).toBe(`{"${B}":2,"${B}":14,"${B}":41.5}`);
  });
  it("a Windows path to a camera file keeps nothing of the path", () => {
    const out = scrubDetail('ffprobe failed: "C:\\Users\\mia\\Desktop\\Hochzeit Müller\\A cam\\C0042.MP4" (exit 1)');
    expect(out).toBe('ffprobe failed: "[path]" (exit 1)');
  });
  it("no letter of a name survives in a mixed detail", () => {
    const out = scrubDetail("Cam Sarah clip GH010203.MP4 near /home/sarah/Wedding/Ceremony and 'Tom Jones'");
    for (const word of ["Sarah", "sarah", "GH010203", "Wedding", "Ceremony", "Tom", "Jones"]) expect(out).not.toContain(word);
  });
});
