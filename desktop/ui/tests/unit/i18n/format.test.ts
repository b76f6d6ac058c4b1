// Placeholder filling, the one/many pair per language and durations in words.
import { describe, expect, test } from "vitest";
import { FSI, PDI, durationIn, formatText, pluralText } from "../../../src/i18n/format";
import { textTables, type LanguageCode } from "../../../src/i18n/languages";

const iso = (s: string) => FSI + s + PDI;

describe("formatText", () => {
  test.each([
    { why: "a file name is isolated", text: "Removed {name}", values: { name: "clip.MOV" }, want: `Removed ${iso("clip.MOV")}` },
    { why: "a number stays bare", text: "{n} files", values: { n: 3 }, want: "3 files" },
    { why: "a numeric text stays bare", text: "{n} files", values: { n: "42" }, want: "42 files" },
    { why: "a ratio stays bare", text: "{ok} verified", values: { ok: "12/14" }, want: "12/14 verified" },
    { why: "a time and a percentage stay bare", text: "{a} {b}", values: { a: "12:30", b: "50 %" }, want: "12:30 50 %" },
    { why: "an empty text stays empty", text: "[{x}]", values: { x: "" }, want: "[]" },
    { why: "a missing value removes the placeholder", text: "Sent to {editor} · {ok}/{total}", values: { editor: "Premiere" }, want: `Sent to ${iso("Premiere")} · /` },
    { why: "null removes the placeholder", text: "a{x}b", values: { x: null }, want: "ab" },
    { why: "a negative number is a number", text: "{n}", values: { n: -1.5 }, want: "-1.5" },
    { why: "a signed text is not numeric", text: "{n}", values: { n: "-3" }, want: iso("-3") },
    { why: "a duration in words is isolated", text: "took {time}", values: { time: "1 min 1 s" }, want: `took ${iso("1 min 1 s")}` },
    { why: "empty braces are not a placeholder", text: "{} and { n }", values: { n: 1 }, want: "{} and { n }" },
    { why: "the same name twice is filled twice", text: "{n} of {n}", values: { n: 2 }, want: "2 of 2" },
    { why: "names of letters, digits and underscores", text: "{a_1}{B2}", values: { a_1: 1, B2: 2 }, want: "12" },
    { why: "inherited names are not values", text: "{toString}", values: {}, want: "" },
    { why: "text outside placeholders is untouched", text: "‏a › b… {n}%", values: { n: 5 }, want: "‏a › b… 5%" },
  ])("$why", ({ text, values, want }) => {
    expect(formatText(text, values)).toBe(want);
  });

  test("a filled value is never read again", () => {
    expect(formatText("{a} {b}", { a: "{b}", b: "x" })).toBe(`${iso("{b}")} ${iso("x")}`);
    expect(formatText("Saved {file}", { file: "{n}.mov" })).toBe(`Saved ${iso("{n}.mov")}`);
    expect(formatText("{n}", { n: "{n}" })).toBe(iso("{n}"));
  });

  test("a right-to-left sentence keeps a left-to-right name whole", () => {
    const text = formatText(textTables.he.removed, { name: "A001_C002.MOV" });
    expect(text).toBe(`${iso("A001_C002.MOV")} הוסר`);
  });
});

// Sample counts per language with what the files pair gives for them; the
// samples must reach every plural category the language has for whole numbers.
const pluralCases: Record<LanguageCode, [number, string][]> = {
  he: [[1, "קובץ אחד"], [2, "2 קבצים"], [0, "0 קבצים"], [20, "20 קבצים"]],
  en: [[1, "1 file"], [0, "0 files"], [2, "2 files"]],
  ar: [[0, "ملفات: 0"], [1, "ملف واحد"], [2, "ملفات: 2"], [3, "ملفات: 3"], [11, "ملفات: 11"], [100, "ملفات: 100"]],
  es: [[1, "1 archivo"], [2, "2 archivos"], [1000000, "1000000 archivos"]],
  pt: [[1, "1 arquivo"], [0, "0 arquivos"], [2, "2 arquivos"], [1000000, "1000000 arquivos"]],
  fr: [[1, "1 fichier"], [0, "0 fichiers"], [2, "2 fichiers"], [1000000, "1000000 fichiers"]],
  de: [[1, "1 Datei"], [2, "2 Dateien"]],
  it: [[1, "1 file"], [2, "2 file"], [1000000, "1000000 file"]],
  ru: [[1, "1 файл"], [21, "Файлов: 21"], [2, "Файлов: 2"], [5, "Файлов: 5"], [0, "Файлов: 0"]],
  uk: [[1, "1 файл"], [21, "Файлів: 21"], [3, "Файлів: 3"], [11, "Файлів: 11"]],
  tr: [[1, "1 dosya"], [2, "2 dosya"]],
  ja: [[1, "1 ファイル"], [7, "7 ファイル"]],
  ko: [[1, "파일 1개"], [7, "파일 7개"]],
};

function wholeNumberCategories(code: string): Set<string> {
  const rules = new Intl.PluralRules(code);
  const out = new Set<string>();
  for (let n = 0; n <= 1000; n++) out.add(rules.select(n));
  out.add(rules.select(1000000));
  return out;
}

describe("pluralText", () => {
  test.each(Object.keys(pluralCases) as LanguageCode[])("%s: files for every plural category", (code) => {
    const t = textTables[code];
    const rules = new Intl.PluralRules(code);
    const reached = new Set<string>(pluralCases[code].map(([n]) => rules.select(n)));
    expect([...wholeNumberCategories(code)].filter((c) => !reached.has(c))).toEqual([]);
    for (const [n, want] of pluralCases[code]) {
      expect({ n, text: pluralText(n, t.filesOne, t.files) }).toEqual({ n, text: want });
    }
  });

  test("only exactly 1 takes the one text, which is not filled", () => {
    expect(pluralText(1, "1 {x}", "{n} files")).toBe("1 {x}");
    expect(pluralText(1.5, "1 file", "{n} files")).toBe("1.5 files");
    expect(pluralText(0, "1 folder", "{n} folders")).toBe("0 folders");
  });
});

// Per language: 400 ms, 1,499 ms, 1,500 ms, 59,600 ms, 61,000 ms, 2 hours.
const durationCases: Record<LanguageCode, string[]> = {
  he: ["פחות משנייה", "שנייה אחת", "2 ש׳", "1 ד׳", "1 ד׳ 1 ש׳", "120 ד׳"],
  en: ["under a second", "one second", "2 s", "1 min", "1 min 1 s", "120 min"],
  ar: ["أقل من ثانية", "ثانية واحدة", "2 ث", "1 د", "1 د 1 ث", "120 د"],
  es: ["menos de un segundo", "un segundo", "2 s", "1 min", "1 min 1 s", "120 min"],
  pt: ["menos de um segundo", "um segundo", "2 s", "1 min", "1 min 1 s", "120 min"],
  fr: ["moins d’une seconde", "une seconde", "2 s", "1 min", "1 min 1 s", "120 min"],
  de: ["unter einer Sekunde", "eine Sekunde", "2 s", "1 min", "1 min 1 s", "120 min"],
  it: ["meno di un secondo", "un secondo", "2 s", "1 min", "1 min 1 s", "120 min"],
  ru: ["меньше секунды", "одна секунда", "2 с", "1 мин", "1 мин 1 с", "120 мин"],
  uk: ["менше секунди", "одна секунда", "2 с", "1 хв", "1 хв 1 с", "120 хв"],
  tr: ["bir saniyeden kısa", "bir saniye", "2 sn", "1 dk", "1 dk 1 sn", "120 dk"],
  ja: ["1秒未満", "1秒", "2秒", "1分", "1分 1秒", "120分"],
  ko: ["1초 미만", "1초", "2초", "1분", "1분 1초", "120분"],
};
const durationInputsMs = [400, 1499, 1500, 59600, 61000, 2 * 3600 * 1000];

describe("durations", () => {
  test.each(Object.keys(durationCases) as LanguageCode[])("%s", (code) => {
    const got = durationInputsMs.map((ms) => durationIn(textTables[code], ms));
    expect(got).toEqual(durationCases[code]);
  });

  test.each([
    { ms: 0, want: "under a second" },
    { ms: 499, want: "under a second" },
    { ms: 500, want: "one second" },
    { ms: 59499, want: "59 s" },
    { ms: 60000, want: "1 min" },
    { ms: 119500, want: "2 min" },
    { ms: -5000, want: "under a second" },
    { ms: Number.NaN, want: "under a second" },
  ])("$ms ms in English is $want", ({ ms, want }) => {
    expect(durationIn(textTables.en, ms)).toBe(want);
  });
});
