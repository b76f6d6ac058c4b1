// Language detection, switching, the page root and the Hebrew fallback.
import { afterEach, describe, expect, test } from "vitest";
import { createLanguageRuntime, detectLanguageIn, type LanguageEnvironment } from "../../../src/i18n/runtime";
import { layOver } from "../../../src/i18n/table";
import { textsFor, textTables } from "../../../src/i18n/languages";
import { he } from "../../../src/i18n/tables/he";
import * as i18n from "../../../src/i18n";

interface FakeSetup {
  stored?: string;
  zone?: string | Error;
  languages?: string[];
}

function fakeEnvironment({ stored, zone, languages = [] }: FakeSetup) {
  const store = new Map<string, string>();
  if (stored !== undefined) store.set("corvanite.lang", stored);
  const attributes = new Map<string, string>();
  const doc = {
    documentElement: { setAttribute: (name: string, value: string) => void attributes.set(name, value) },
    title: "",
  };
  const env: LanguageEnvironment = {
    storage: { get: (k) => store.get(k), set: (k, v) => void store.set(k, v) },
    timeZone: () => {
      if (zone instanceof Error) throw zone;
      return zone;
    },
    browserLanguages: () => languages,
    document: () => doc,
  };
  return { env, store, attributes, doc };
}

describe("detectLanguage", () => {
  test.each([
    { why: "a stored choice wins over everything", setup: { stored: "fr", zone: "Asia/Jerusalem", languages: ["de"] }, want: "fr" },
    { why: "a stored region form is ignored", setup: { stored: "pt-BR", languages: ["it"] }, want: "it" },
    { why: "a stored upper-case code is ignored", setup: { stored: "DE", languages: [] }, want: "en" },
    { why: "a stored unknown code is ignored", setup: { stored: "zh", zone: "Asia/Jerusalem" }, want: "he" },
    { why: "Jerusalem time gives Hebrew", setup: { zone: "Asia/Jerusalem", languages: ["en-US"] }, want: "he" },
    { why: "the old Tel Aviv zone gives Hebrew", setup: { zone: "Asia/Tel_Aviv", languages: ["en"] }, want: "he" },
    { why: "a failing time zone is skipped", setup: { zone: new Error("no zone"), languages: ["ja-JP"] }, want: "ja" },
    { why: "the first supported browser language, region cut", setup: { zone: "Europe/Lisbon", languages: ["pt-BR", "en-US"] }, want: "pt" },
    { why: "browser tags are lower-cased", setup: { languages: ["KO-kr"] }, want: "ko" },
    { why: "unsupported browser languages are passed over", setup: { languages: ["zh-CN", "nl", "uk-UA"] }, want: "uk" },
    { why: "only unsupported languages give English", setup: { languages: ["zh-CN"] }, want: "en" },
    { why: "nothing at all gives English", setup: {}, want: "en" },
  ])("$why", ({ setup, want }) => {
    expect(detectLanguageIn(fakeEnvironment(setup as FakeSetup).env)).toBe(want);
  });

  test("storage that cannot be read falls through to the time zone", () => {
    const { env } = fakeEnvironment({ zone: "Asia/Jerusalem" });
    env.storage.get = () => undefined;
    expect(detectLanguageIn(env)).toBe("he");
  });
});

describe("applyLanguage", () => {
  test("first start in Jerusalem: Hebrew, right to left, and stored at boot", () => {
    const { env, store, attributes, doc } = fakeEnvironment({ zone: "Asia/Jerusalem", languages: ["en-US"] });
    const rt = createLanguageRuntime(env);
    rt.applyLanguage(rt.detectLanguage());
    expect(rt.currentLanguage()).toBe("he");
    expect(rt.currentDir()).toBe("rtl");
    expect(store.get("corvanite.lang")).toBe("he");
    expect(attributes.get("dir")).toBe("rtl");
    expect(attributes.get("lang")).toBe("he");
    expect(doc.title).toBe("Corvanite");
    expect(rt.currentTexts().sync).toBe("סנכרון");
  });

  test.each([
    { code: "ar", dir: "rtl", sync: "مزامنة" },
    { code: "de", dir: "ltr", sync: "Synchronisieren" },
    { code: "en", dir: "ltr", sync: "Sync" },
  ])("switching to $code turns the page $dir at once", ({ code, dir, sync }) => {
    const { env, store, attributes, doc } = fakeEnvironment({ languages: ["en"] });
    const rt = createLanguageRuntime(env);
    rt.applyLanguage(code);
    expect([rt.currentLanguage(), rt.currentDir(), attributes.get("dir"), attributes.get("lang")]).toEqual([code, dir, dir, code]);
    expect(store.get("corvanite.lang")).toBe(code);
    expect(doc.title).toBe("Corvanite");
    expect(rt.currentTexts().sync).toBe(sync);
  });

  test("durations speak the current language", () => {
    const rt = createLanguageRuntime(fakeEnvironment({ languages: ["en"] }).env);
    expect(rt.durationText(61000)).toBe("1 min 1 s");
    rt.applyLanguage("ru");
    expect(rt.durationText(61000)).toBe("1 мин 1 с");
  });

  test("a code outside the 13 changes nothing", () => {
    const { env, store, attributes } = fakeEnvironment({ languages: ["fr"] });
    const rt = createLanguageRuntime(env);
    for (const code of ["zh", "pt-BR", "EN", ""]) rt.applyLanguage(code);
    expect(rt.currentLanguage()).toBe("fr");
    expect(store.has("corvanite.lang")).toBe(false);
    expect(attributes.size).toBe(0);
  });

  test("a failed write keeps the language for the page's life", () => {
    const { env } = fakeEnvironment({ languages: ["en"] });
    env.storage.set = () => undefined;
    const rt = createLanguageRuntime(env);
    rt.applyLanguage("it");
    expect(rt.currentLanguage()).toBe("it");
    expect(rt.detectLanguage()).toBe("en");
  });
});

describe("Hebrew fallback", () => {
  test("a key a translation lacks, at any depth, shows the Hebrew text", () => {
    const laid = layOver(he, {
      sync: "Sync",
      status: { locked: "Synced", reason: { NO_AUDIO: "no audio" } },
      stage: { ready: "Ready" },
      skipped: { proxy: "" },
    });
    expect(laid.sync).toBe("Sync");
    expect(laid.export).toBe(he.export);
    expect(laid.status.locked).toBe("Synced");
    expect(laid.status.tail).toBe(he.status.tail);
    expect(laid.status.reason.NO_AUDIO).toBe("no audio");
    expect(laid.status.reason.TOO_SHORT).toBe(he.status.reason.TOO_SHORT);
    expect(laid.stage.ready).toBe("Ready");
    expect(laid.stage.starting).toBe(he.stage.starting);
    expect(laid.skipped.proxy).toBe(he.skipped.proxy);
    expect(laid.menu).toEqual(he.menu);
  });

  test("keys the base does not know are dropped, and the base is not touched", () => {
    const before = JSON.stringify(he);
    const laid = layOver(he, { stray: "x", menu: { other: "y" } } as never);
    expect("stray" in laid).toBe(false);
    expect("other" in laid.menu).toBe(false);
    expect(JSON.stringify(he)).toBe(before);
  });

  test("an unknown code is served the Hebrew base", () => {
    expect(textsFor("zh")).toBe(he);
    expect(textsFor("en")).toBe(textTables.en);
  });
});

describe("the page's runtime", () => {
  afterEach(() => i18n.applyLanguage("en"));

  test("applying Arabic turns the document right to left and keeps the title", () => {
    i18n.applyLanguage("ar");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("ar");
    expect(document.title).toBe("Corvanite");
    expect(localStorage.getItem("corvanite.lang")).toBe("ar");
    expect(i18n.currentDir()).toBe("rtl");
  });

  test("t looks up group.key, fills it, and gives the key when there is no text", () => {
    i18n.applyLanguage("en");
    expect(i18n.t("menu.removeN", { n: 3 })).toBe("Remove 3 clips");
    expect(i18n.t("status.reason.NO_AUDIO")).toBe("no audio in this file");
    expect(i18n.t("status.reason.CODEC_X")).toBe("status.reason.CODEC_X");
    expect(i18n.lookupText("stage.unknown")).toBeUndefined();
    expect(i18n.t("syncOverlap", { device: "Cam A" })).toContain("\u2068Cam A\u2069 has two clips");
  });

  test("the menu lists the 13 languages in order with their own names", () => {
    expect(i18n.supportedLanguages.map((l) => `${l.code}:${l.dir}`)).toEqual([
      "he:rtl", "en:ltr", "ar:rtl", "es:ltr", "pt:ltr", "fr:ltr", "de:ltr",
      "it:ltr", "ru:ltr", "uk:ltr", "tr:ltr", "ja:ltr", "ko:ltr",
    ]);
    expect(i18n.supportedLanguages.find((l) => l.code === "uk")?.name).toBe("Українська");
  });
});
