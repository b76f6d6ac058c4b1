// The short list of file names in an export's failure text.
import { describe, expect, it } from "vitest";
import { fileListText } from "../../src/controller/export-error";
import { formatText } from "../../src/i18n/format";
import { en } from "../../src/i18n/tables/en";
import { he } from "../../src/i18n/tables/he";

const lookup = (table: typeof en) => (key: string, values?: Record<string, unknown>) =>
  formatText(key === "exportErr.more" ? table.exportErr.more : key, values);
const join = (lang: string) => (items: string[]) => new Intl.ListFormat(lang, { type: "conjunction" }).format(items);
// Isolation marks out, for reading.
const plain = (text: string) => text.replace(/[\u2068\u2069\u200f]/g, "");
const names = (n: number) => Array.from({ length: n }, (_, i) => `Cam/C${i + 1}.MP4`);

describe("file list of an export failure", () => {
  it.each([
    ["en", 1, false, "C1.MP4"],
    ["en", 4, false, "C1.MP4, C2.MP4, C3.MP4, and C4.MP4"],
    ["en", 5, false, "C1.MP4, C2.MP4, C3.MP4, and 2 more"],
    ["en", 40, false, "C1.MP4, C2.MP4, C3.MP4, and 37 more"],
    ["he", 6, true, "C1.MP4, C2.MP4, C3.MP4 ו-3 נוספים"],
  ] as const)("%s, %i names", (lang, n, rtl, want) => {
    const text = fileListText(lookup(lang === "he" ? he : en), names(n), join(lang), rtl);
    expect(plain(text)).toBe(want);
    // Each name keeps its own direction; a right-to-left list reads from the right.
    expect(text.startsWith("\u200f")).toBe(rtl);
    expect(text).toContain("\u2068C1.MP4\u2069");
  });

  it("nothing to list gives no text", () => {
    expect(fileListText(lookup(en), [], join("en"))).toBe("");
    expect(fileListText(lookup(en), "C1.MP4", join("en"))).toBe("");
    expect(fileListText(lookup(en), [null, ""], join("en"))).toBe("");
  });
});
