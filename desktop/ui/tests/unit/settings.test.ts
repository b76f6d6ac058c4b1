import { describe, expect, it, vi } from "vitest";
import { defaultClipColors, readClipColors } from "../../src/settings/clip-colors";
import { createSettingsStore, readSettings } from "../../src/settings/settings-store";
import type { SafeStorage } from "../../src/platform/safe-storage";

function memory(entries: Record<string, string> = {}): SafeStorage & { entries: Record<string, string> } {
  return {
    entries,
    get: (key) => entries[key],
    set: (key, value) => void (entries[key] = value),
  };
}

const colors = defaultClipColors();

describe("clip colours as stored", () => {
  it.each([
    { why: "missing", text: undefined, want: colors },
    { why: "not JSON", text: "{cams", want: colors },
    { why: "JSON that is no object", text: "[1,2]", want: colors },
    { why: "null", text: "null", want: colors },
    {
      why: "5 camera colours fall back, valid recorder colours stay",
      text: JSON.stringify({ cams: [1, 2, 3, 4, 5], recs: [1, 2, 3, 4] }),
      want: { ...colors, recs: [1, 2, 3, 4] },
    },
    { why: "an index of 16 falls back", text: JSON.stringify({ review: 16, tail: 3 }), want: { ...colors, tail: 3 } },
    { why: "an index of 2.5 falls back", text: JSON.stringify({ tail: 2.5 }), want: colors },
    { why: "a camera list with a text falls back", text: JSON.stringify({ cams: [1, 2, 3, 4, 5, "6"] }), want: colors },
    { why: "mode all reads as devices", text: JSON.stringify({ mode: "all" }), want: colors },
    { why: "mode problems is kept", text: JSON.stringify({ mode: "problems" }), want: { ...colors, mode: "problems" } },
    { why: "mode none is kept", text: JSON.stringify({ mode: "none" }), want: { ...colors, mode: "none" } },
  ])("$why", ({ text, want }) => {
    expect(readClipColors(text)).toEqual(want);
  });
});

describe("settings read rules", () => {
  it.each([
    { why: "nothing stored gives the defaults", stored: {}, want: { theme: "dark", soundOn: true, closeGaps: true, includeTail: true, matchingTc: false, clipOrder: "video", exportDir: "" } },
    { why: "sound 'no' reads as on", stored: { "corvanite.sound": "no" }, want: { soundOn: true } },
    { why: "sound 'off' reads as off", stored: { "corvanite.sound": "off" }, want: { soundOn: false } },
    { why: "matching timecode only on with 'on'", stored: { "corvanite.matchingTc": "true" }, want: { matchingTc: false } },
    { why: "matching timecode 'on'", stored: { "corvanite.matchingTc": "on" }, want: { matchingTc: true } },
    { why: "theme light", stored: { "corvanite.theme": "light" }, want: { theme: "light" } },
    { why: "a foreign theme reads dark", stored: { "corvanite.theme": "LIGHT" }, want: { theme: "dark" } },
    { why: "clip order audio", stored: { "corvanite.clipOrder": "audio" }, want: { clipOrder: "audio" } },
    { why: "a foreign clip order reads video", stored: { "corvanite.clipOrder": "random" }, want: { clipOrder: "video" } },
    { why: "gaps off", stored: { "corvanite.closeGaps": "off", "corvanite.includeTail": "off" }, want: { closeGaps: false, includeTail: false } },
  ])("$why", ({ stored, want }) => {
    expect(readSettings(memory(stored as Record<string, string>), "en")).toMatchObject({ ...want, lang: "en", sheetOpen: false });
  });

  it("a storage that throws on every call still starts with the defaults", () => {
    const broken: SafeStorage = {
      get: () => undefined,
      set: () => {},
    };
    const store = createSettingsStore({ storage: broken, currentLanguage: () => "he", applyLanguage: () => {} });
    store.update({ soundOn: false });
    expect(store.read()).toMatchObject({ soundOn: false, lang: "he" });
  });
});

describe("settings store", () => {
  it("writes each change in its stored form and tells subscribers", () => {
    const storage = memory();
    const store = createSettingsStore({ storage, currentLanguage: () => "en", applyLanguage: () => {} });
    const seen = vi.fn();
    store.subscribe(seen);
    store.update({ soundOn: false, matchingTc: true, clipOrder: "name", exportDir: "/x", clipColors: { ...colors, mode: "none" } });
    expect(storage.entries).toEqual({
      "corvanite.sound": "off",
      "corvanite.matchingTc": "on",
      "corvanite.clipOrder": "name",
      "corvanite.exportDir": "/x",
      "corvanite.clipColors": JSON.stringify({ ...colors, mode: "none" }),
    });
    expect(seen).toHaveBeenCalledWith(expect.objectContaining({ soundOn: false, clipOrder: "name" }));
  });

  it("the sheet flag is never stored", () => {
    const storage = memory();
    const store = createSettingsStore({ storage, currentLanguage: () => "en", applyLanguage: () => {} });
    store.openSheet();
    expect(store.read().sheetOpen).toBe(true);
    store.closeSheet();
    expect(storage.entries).toEqual({});
  });

  it("choosing the language already active changes nothing in the runtime", () => {
    const apply = vi.fn();
    const store = createSettingsStore({ storage: memory(), currentLanguage: () => "fr", applyLanguage: apply });
    store.update({ lang: "fr" });
    expect(apply).not.toHaveBeenCalled();
    store.update({ lang: "ar" });
    expect(apply).toHaveBeenCalledWith("ar");
  });

  it("a stored value written by another program is read defensively at the next start", () => {
    const storage = memory({ "corvanite.clipColors": "{\"mode\":\"problems\",\"cams\":\"red\"}", "corvanite.clipOrder": "42" });
    const store = createSettingsStore({ storage, currentLanguage: () => "en", applyLanguage: () => {} });
    expect(store.read().clipColors).toEqual({ ...colors, mode: "problems" });
    expect(store.read().clipOrder).toBe("video");
  });
});
