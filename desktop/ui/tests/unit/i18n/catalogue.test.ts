// The 13 tables against the Hebrew base and the English texts: same keys,
// same placeholders, the fixed texts and the typographic conventions.
import { describe, expect, test } from "vitest";
import { keyPaths, textAt } from "../../../src/i18n/table";
import { formatText, pluralBlocks } from "../../../src/i18n/format";
import { supportedLanguages } from "../../../src/i18n/languages";
import { he } from "../../../src/i18n/tables/he";
import { en } from "../../../src/i18n/tables/en";
import { ar } from "../../../src/i18n/tables/ar";
import { es } from "../../../src/i18n/tables/es";
import { pt } from "../../../src/i18n/tables/pt";
import { fr } from "../../../src/i18n/tables/fr";
import { de } from "../../../src/i18n/tables/de";
import { it as itTable } from "../../../src/i18n/tables/it";
import { ru } from "../../../src/i18n/tables/ru";
import { uk } from "../../../src/i18n/tables/uk";
import { tr } from "../../../src/i18n/tables/tr";
import { ja } from "../../../src/i18n/tables/ja";
import { ko } from "../../../src/i18n/tables/ko";

// The tables as written, before anything is laid over the base: a key a
// translation forgot must show here, not be hidden by the Hebrew fallback.
const raw: Record<string, object> = {
  he, en, ar, es, pt, fr, de, it: itTable, ru, uk, tr, ja, ko,
};

const baseKeys = keyPaths(he);

// A plural block is "{name, plural, category {form} ...}" with forms free of braces.
const PLURAL_BLOCK = /\{[\p{L}\p{N}_]+,\s*plural,(?:\s*(?:=\d+|zero|one|two|few|many|other)\s*\{[^{}]*\})+\s*\}/gu;

function placeholders(text: string): string[] {
  const counted = pluralBlocks(text).map((b) => b.name);
  const rest = text.replace(PLURAL_BLOCK, "");
  return [...[...rest.matchAll(/\{([\p{L}\p{N}_]+)\}/gu)].map((m) => m[1]), ...counted].sort();
}

describe("catalogue shape", () => {
  // The catalogue's 210 keys, the skip text for names that are not valid text,
  // the three texts of a required update that cannot install here and the
  // export's failures with their "N more", and the two texts of a drop with no media.
  test("the base holds 270 keys in its groups, and the plain export's own", () => {
    expect(baseKeys.filter((k) => !k.startsWith("exportPlain."))).toHaveLength(270);
    expect(Object.keys(he.exportPlain)).toEqual([
      "premiereXml", "premiereXmlSub", "saveFile", "fcp", "fcpName", "fcpSub", "hintHere",
      "savedFile", "inFolder", "soundBeside", "soundFolder", "revealFailed", "clips",
    ]);
    expect(Object.keys(he.exportErr)).toEqual([
      "DISK_FULL", "MIC_PIECES_FAILED", "MEDIA_CHANGED", "OUT_PATH_IS_MEDIA", "OUT_PATH_IS_INPUT",
      "OUT_PATH_IN_SOURCE", "OUT_FOLDER_HOLDS_MEDIA", "EISDIR", "BAD_CONFIG", "REPORT_UNREADABLE", "RESULT_REPORT_MISMATCH", "more",
    ]);
    expect(Object.keys(he.stage)).toEqual([
      "starting", "reading", "decoding", "cache", "candidates", "matching", "rescuing", "drift",
      "verifying", "rematching", "correcting", "clock", "grouping", "tracks", "ready",
    ]);
    expect(Object.keys(he.status.reason)).toEqual([
      "NO_AUDIO", "SILENT_AUDIO", "NO_COMMON_AUDIO", "TOO_SHORT", "AMBIGUOUS_MATCH",
      "PROBE_FAILED", "UNSUPPORTED_AUDIO", "UNMATCHED",
    ]);
    expect(Object.keys(he.skipped).sort()).toEqual([
      "exact-copy", "fingerprint-failed", "folder-unreadable", "hidden-system-file",
      "metadata-sidecar", "no-supported-media-stream", "probe-failed", "project-file", "proxy",
      "special-file", "still-image", "symlink-not-followed", "unsupported-name",
    ]);
  });

  test("there is one table per supported language", () => {
    expect(Object.keys(raw).sort()).toEqual(supportedLanguages.map((l) => l.code).sort());
  });

  // One pass over every key of every language, so a failure lists every
  // faulty text at once.
  test("every table has exactly the base keys, each a non-empty text with the English placeholders", () => {
    const faults: string[] = [];
    for (const [code, table] of Object.entries(raw)) {
      const keys = keyPaths(table);
      for (const key of baseKeys) if (!keys.includes(key)) faults.push(`${code}: missing ${key}`);
      for (const key of keys) if (!baseKeys.includes(key)) faults.push(`${code}: extra ${key}`);
      for (const key of baseKeys) {
        const text = textAt(table, key);
        const english = textAt(en, key)!;
        if (text === undefined) continue;
        if (text.trim() === "") faults.push(`${code}: ${key} is empty`);
        if (text !== text.trim()) faults.push(`${code}: ${key} has outer blanks`);
        const want = placeholders(english).join(",");
        const got = placeholders(text).join(",");
        if (got !== want) faults.push(`${code}: ${key} has {${got}}, English has {${want}}`);
      }
    }
    expect(faults).toEqual([]);
  });

  test("texts use the single ellipsis character, balanced braces and no isolation marks", () => {
    const faults: string[] = [];
    for (const [code, table] of Object.entries(raw)) {
      for (const key of baseKeys) {
        const text = textAt(table, key) ?? "";
        if (text.includes("...")) faults.push(`${code}: ${key} has "..."`);
        if (/[\u2066-\u2069]/.test(text)) faults.push(`${code}: ${key} has an isolation mark`);
        const stripped = text.replace(PLURAL_BLOCK, "").replace(/\{[\p{L}\p{N}_]+\}/gu, "");
        if (/[{}]/.test(stripped)) faults.push(`${code}: ${key} has a stray brace`);
      }
    }
    expect(faults).toEqual([]);
  });

  // Each language keeps one voice and its own typography throughout: a text
  // added later in another register or with straight quotes reads as foreign.
  // A counted text speaks in its own language's plural forms: every category
  // Intl.PluralRules knows for the language has its form, with the count.
  test("every counted text has a form for each plural category of its language", () => {
    const faults: string[] = [];
    const counted = baseKeys.filter((key) => pluralBlocks(textAt(en, key)!).length > 0);
    expect(counted.length).toBeGreaterThanOrEqual(19);
    for (const [code, table] of Object.entries(raw)) {
      const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
      for (const key of counted) {
        const blocks = pluralBlocks(textAt(table, key) ?? "");
        if (blocks.length === 0) faults.push(`${code}: ${key} has no plural forms`);
        for (const { forms } of blocks) {
          for (const c of categories) if (!forms.has(c)) faults.push(`${code}: ${key} lacks "${c}"`);
          for (const c of forms.keys()) if (!c.startsWith("=") && !categories.includes(c as Intl.LDMLPluralRule)) faults.push(`${code}: ${key} has "${c}", not a category of ${code}`);
          if (![...forms.values()].some((f) => f.includes("#"))) faults.push(`${code}: ${key} never says the count`);
        }
      }
    }
    expect(faults).toEqual([]);
  });

  test("one register and one typography per language", () => {
    const rules: [string, RegExp, string][] = [
      ["fr", /'/, "a straight apostrophe (French uses ’)"],
      ["fr", / [:;?!%]/, "an ordinary space before : ; ? ! or % (French uses a no-break space)"],
      ["it", /'/, "a straight apostrophe (Italian uses ’)"],
      ["de", /\b(du|dich|dir|dein\w*|kannst|hast|bist)\b/i, "the familiar du (German speaks with Sie)"],
      ["pt", /\b(descarregue|descarregar|ecrã|utilizador|a trabalhar)\b/i, "a European form (Portuguese here is Brazilian)"],
      ["uk", /папк/i, "папка (Ukrainian here says тека)"],
      ["ja", /[：]/, "a full-width colon (Japanese here uses \": \")"],
    ];
    const faults: string[] = [];
    for (const [code, pattern, why] of rules) {
      for (const key of baseKeys) {
        const text = textAt(raw[code], key) ?? "";
        if (pattern.test(text)) faults.push(`${code}: ${key} has ${why}`);
      }
    }
    expect(faults).toEqual([]);
  });

  test("line breaks stand where the English has them", () => {
    for (const [code, table] of Object.entries(raw)) {
      for (const key of ["premiereOpenBody", "resolveHowBody"]) {
        const lines = (textAt(table, key) ?? "").split("\n").length;
        expect({ code, key, lines }).toEqual({ code, key, lines: textAt(en, key)!.split("\n").length });
      }
    }
  });
});

describe("fixed texts", () => {
  test.each(Object.entries(raw))("%s: product name, shared texts and the updates row", (_, table) => {
    const t = table as typeof he;
    expect(t.appName).toBe("Corvanite");
    expect(t.privacyBody).toContain("Corvanite");
    expect(t.updatesRow).toBe(t.sheet.updates);
    expect(t.skipped["fingerprint-failed"]).toBe(t.skipped["probe-failed"]);
  });

  test("the given words of the updates row and the privacy text", () => {
    const open: Record<string, string> = {
      he: "פתיחה", en: "Open", ar: "فتح", es: "Abrir", pt: "Abrir", fr: "Ouvrir", de: "Öffnen",
      it: "Apri", ru: "Открыть", uk: "Відкрити", tr: "Aç", ja: "開く", ko: "열기",
    };
    for (const [code, table] of Object.entries(raw)) {
      expect({ code, text: (table as typeof he).updatesRowOpen }).toEqual({ code, text: open[code] });
    }
    expect(he.updatesRowSub).toBe("הגרסה הנוכחית ובדיקת עדכונים");
    expect(he.privacyBody).toBe(
      "Corvanite עובד כולו על המחשב שלכם. הסרטונים, הקבצים ושמות הקבצים לא יוצאים ממנו אף פעם ולא נשלחים לשום שרת. " +
        "התוכנה מתחברת לאינטרנט רק כדי לבדוק אם יש גרסה חדשה. דיווח על תקלה נשלח רק אם בחרתם לשלוח, ויש בו רק מידע טכני.",
    );
    expect(en.updatesRowSub).toMatch(/^[A-Z]/);
    expect(en.privacyBody).toBe(
      "Corvanite works entirely on your computer. Your footage, files and file names never leave it and are never sent to any server. " +
        "The app goes online only to check for a new version. A problem report is sent only if you choose to send it, and it holds technical details only.",
    );
  });

  test("English keeps the catalogue's own wording", () => {
    // Its own words for every count but one, which takes the singular.
    const done = (locked: number) => formatText(en.syncDone, { locked, tail: 2, time: "4 s" }).replace(/[\u2068\u2069]/g, "");
    expect([done(5), done(1)]).toEqual(["5 files synced · 2 not · 4 s", "1 file synced · 2 not · 4 s"]);
    expect(en.resolveHowBody).toBe(
      "{file} is saved.\n\nDon't drag it into Resolve (Resolve doesn't take a timeline by drag and drop). Instead:\n" +
        "1. Menu: File › Import › Timeline… (or {importKeys})\n2. Choose the file\n3. Open",
    );
    expect(en.status.reason.AMBIGUOUS_MATCH).toBe("several possible places, we did not guess");
    expect(en.tail).toBe("not synced");
    expect(en.status.tail).toBe("Not synced");
    expect(en.skipped["no-supported-media-stream"]).toBe(
      "{n, plural, one {# file without video or audio skipped} other {# files without video or audio skipped}}",
    );
  });
});
