// A message kept as what was said (keys, values, lists, sizes and glued words)
// reads wholly in the language of the moment it is shown.
import { afterAll, describe, expect, test } from "vitest";
import { applyLanguage, say } from "../../../src/i18n";
import type { SaidPart } from "../../../src/i18n/said";

afterAll(() => applyLanguage("en"));

const plain = (text: string) => text.replace(/[\u2066-\u2069\u200e\u200f]/g, "");

// A saved file, where it went and the sound folders beside it, with their sizes.
const saved: SaidPart[] = [
  { key: "exported", values: { file: "day.fcpxml", ok: 11, total: 12 } },
  ". ",
  { key: "exportPlain.inFolder", values: { folder: "/o" } },
  {
    key: "exportPlain.soundBeside",
    values: {
      folders: {
        list: [
          { key: "exportPlain.soundFolder", values: { folder: "day_media", size: { bytes: 94_300_000 } } },
          { key: "exportPlain.soundFolder", values: { folder: "day_mic", size: { bytes: 2_000_000 } } },
        ],
      },
    },
  },
];

describe("what was said, in the language of the moment", () => {
  test.each([
    ["en", "Saved day.fcpxml · 11/12 media verified. Folder: /o. Sound files beside it: day_media (94 MB) and day_mic (2 MB)."],
    ["de", /^.*day\.fcpxml.*\/o.*day_media \(94 MB\) und day_mic \(2 MB\)/],
    ["he", "day.fcpxml נשמר · 11/12 קובצי מדיה אומתו. תיקייה: /o. קובצי הסאונד לידו: day_media (94 MB) ו-day_mic (2 MB)."],
  ] as const)("%s", (lang, want) => {
    applyLanguage(lang);
    const text = plain(say(saved));
    if (typeof want === "string") expect(text).toBe(want);
    else expect(text).toMatch(want);
  });

  test("a list marked to read from the right starts with a right-to-left mark in a right-to-left window only", () => {
    const files: SaidPart = { key: "exportErr.MEDIA_CHANGED", values: { files: { list: ["A.MOV", "B.MOV"], fromRight: true } } };
    applyLanguage("he");
    expect(say(files)).toContain("\u200f");
    applyLanguage("en");
    expect(say(files)).not.toContain("\u200f");
  });
});
