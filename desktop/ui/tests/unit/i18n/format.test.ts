// Placeholder filling, the one/many pair per language and durations in words.
import { describe, expect, test } from "vitest";
import { FSI, PDI, durationIn, formatText, pluralText } from "../../../src/i18n/format";
import { textTables, type LanguageCode } from "../../../src/i18n/languages";
import { platformKeys } from "../../../src/i18n/platform-keys";

const iso = (s: string) => FSI + s + PDI;

describe("plural blocks", () => {
  test.each([
    { why: "English one", text: "{n, plural, one {# file} other {# files}}", n: 1, lang: "en", want: "1 file" },
    { why: "English zero is plural", text: "{n, plural, one {# file} other {# files}}", n: 0, lang: "en", want: "0 files" },
    { why: "French zero is singular", text: "{n, plural, one {# fichier} other {# fichiers}}", n: 0, lang: "fr", want: "0 fichier" },
    { why: "an exact form wins", text: "{n, plural, =0 {none} one {# file} other {# files}}", n: 0, lang: "en", want: "none" },
    { why: "a missing category takes other", text: "{n, plural, other {# файлов}}", n: 1, lang: "ru", want: "1 файлов" },
    { why: "placeholders outside the block are filled", text: "{n, plural, one {# clip} other {# clips}} ({names})", n: 2, lang: "en", want: `2 clips (${iso("a, b")})` },
    { why: "a count that is no number takes other without a number", text: "{n, plural, one {# file} other {# files}}", n: Number.NaN, lang: "en", want: " files" },
    { why: "a value does not open a block", text: "{x}", n: 1, lang: "en", want: iso("{n, plural, other {#}}") },
  ])("$why", ({ text, n, lang, want }) => {
    expect(formatText(text, { n, names: "a, b", x: "{n, plural, other {#}}" }, lang)).toBe(want);
  });
});

describe("platform keys", () => {
  test.each([
    { platform: "Win32", want: "Ctrl+Shift+I" },
    { platform: "Linux x86_64", want: "Ctrl+Shift+I" },
    { platform: "MacIntel", want: "Cmd+Shift+I" },
    { platform: "", want: "Ctrl+Shift+I" },
  ])("$platform: $want", ({ platform, want }) => {
    expect(platformKeys(platform).importKeys).toBe(want);
    expect(formatText(textTables.en.resolveHowBody, { file: "a.fcpxml", ...platformKeys(platform) })).toContain(`(or ${iso(want)})`);
  });
});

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
  ar: [[0, "لا ملفات"], [1, "ملف واحد"], [2, "ملفان"], [3, "3 ملفات"], [11, "11 ملفًا"], [100, "100 ملف"]],
  es: [[1, "1 archivo"], [2, "2 archivos"], [1000000, "1000000 de archivos"]],
  pt: [[1, "1 arquivo"], [0, "0 arquivo"], [2, "2 arquivos"], [1000000, "1000000 de arquivos"]],
  fr: [[1, "1 fichier"], [0, "0 fichier"], [2, "2 fichiers"], [1000000, "1000000 de fichiers"]],
  de: [[1, "1 Datei"], [2, "2 Dateien"]],
  it: [[1, "1 file"], [2, "2 file"], [1000000, "1000000 di file"]],
  ru: [[1, "1 файл"], [21, "21 файл"], [2, "2 файла"], [5, "5 файлов"], [0, "0 файлов"]],
  uk: [[1, "1 файл"], [21, "21 файл"], [3, "3 файли"], [11, "11 файлів"]],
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
      expect({ n, text: pluralText(n, t.filesOne, t.files, code) }).toEqual({ n, text: want });
    }
  });

  // The toasts of a scan: one skipped file is one file, in every language.
  test.each([
    { code: "en", key: "exact-copy", n: 1, want: "1 duplicate copy skipped" },
    { code: "en", key: "exact-copy", n: 3, want: "3 duplicate copies skipped" },
    { code: "en", key: "probe-failed", n: 1, want: "1 unreadable file skipped" },
    { code: "fr", key: "probe-failed", n: 0, want: "0 fichier illisible ignoré" },
    { code: "fr", key: "probe-failed", n: 2, want: "2 fichiers illisibles ignorés" },
    { code: "pt", key: "probe-failed", n: 0, want: "0 arquivo ilegível ignorado" },
    { code: "ru", key: "exact-copy", n: 22, want: "22 дубликата пропущено" },
    { code: "ru", key: "exact-copy", n: 11, want: "11 дубликатов пропущено" },
    { code: "ar", key: "exact-copy", n: 2, want: "تم تخطّي نسختين مكررتين" },
    { code: "ja", key: "exact-copy", n: 1, want: "1件の重複コピーをスキップ" },
  ] as { code: LanguageCode; key: keyof typeof textTables.en.skipped; n: number; want: string }[])(
    "$code: $n × $key",
    ({ code, key, n, want }) => {
      expect(formatText(textTables[code].skipped[key], { n }, code)).toBe(want);
    },
  );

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
