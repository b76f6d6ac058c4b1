// The window's persisted preferences. Read once at start from local storage
// (keys "corvanite.*", each read defensively: a bad or foreign value gives the
// default), written at once on every change, and announced to subscribers.

import { applyLanguage, currentLanguage } from "../i18n";
import { safeStorage, type SafeStorage } from "../platform/safe-storage";
import { readClipColors, type ClipColors } from "./clip-colors";

export type Theme = "dark" | "light";
export type ClipOrder = "video" | "audio" | "name";

export interface Settings {
  lang: string;
  theme: Theme;
  soundOn: boolean;
  closeGaps: boolean;
  includeTail: boolean;
  matchingTc: boolean;
  clipOrder: ClipOrder;
  exportDir: string;
  /** The folder of the last file saved by an export: where the save dialog opens next. */
  lastSaveDir: string;
  clipColors: ClipColors;
  sheetOpen: boolean;
}

const onUnlessOff = (v: string | undefined) => v !== "off";
const onOff = (v: boolean) => (v ? "on" : "off");

/** The stored settings as the read rules give them; `lang` is the runtime's current language. */
export function readSettings(storage: SafeStorage, lang: string): Settings {
  const order = storage.get("corvanite.clipOrder");
  return {
    lang,
    theme: storage.get("corvanite.theme") === "light" ? "light" : "dark",
    soundOn: onUnlessOff(storage.get("corvanite.sound")),
    closeGaps: onUnlessOff(storage.get("corvanite.closeGaps")),
    includeTail: onUnlessOff(storage.get("corvanite.includeTail")),
    matchingTc: storage.get("corvanite.matchingTc") === "on",
    clipOrder: order === "audio" || order === "name" ? order : "video",
    exportDir: storage.get("corvanite.exportDir") ?? "",
    lastSaveDir: storage.get("corvanite.lastSaveDir") ?? "",
    clipColors: readClipColors(storage.get("corvanite.clipColors")),
    sheetOpen: false,
  };
}

/** Writes the stored form of each field present in the changes. */
export function writeSettings(storage: SafeStorage, changes: Partial<Settings>): void {
  if (changes.theme) storage.set("corvanite.theme", changes.theme);
  if (changes.soundOn !== undefined) storage.set("corvanite.sound", onOff(changes.soundOn));
  if (changes.closeGaps !== undefined) storage.set("corvanite.closeGaps", onOff(changes.closeGaps));
  if (changes.includeTail !== undefined) storage.set("corvanite.includeTail", onOff(changes.includeTail));
  if (changes.matchingTc !== undefined) storage.set("corvanite.matchingTc", onOff(changes.matchingTc));
  if (changes.clipOrder !== undefined) storage.set("corvanite.clipOrder", changes.clipOrder);
  if (changes.exportDir !== undefined) storage.set("corvanite.exportDir", changes.exportDir);
  if (changes.lastSaveDir !== undefined) storage.set("corvanite.lastSaveDir", changes.lastSaveDir);
  if (changes.clipColors !== undefined) storage.set("corvanite.clipColors", JSON.stringify(changes.clipColors));
}

export type SettingsListener = (settings: Settings) => void;

export interface SettingsStore {
  read(): Settings;
  update(changes: Partial<Settings>): void;
  subscribe(listener: SettingsListener): () => void;
  openSheet(): void;
  closeSheet(): void;
}

export interface SettingsDeps {
  storage?: SafeStorage;
  currentLanguage?: () => string;
  applyLanguage?: (code: string) => void;
  /** The language chosen at start, before the runtime has applied it. */
  initialLanguage?: string;
}

export function createSettingsStore(deps: SettingsDeps = {}): SettingsStore {
  const storage = deps.storage ?? safeStorage;
  const language = deps.currentLanguage ?? currentLanguage;
  const apply = deps.applyLanguage ?? applyLanguage;
  let record = readSettings(storage, deps.initialLanguage ?? language());
  const listeners = new Set<SettingsListener>();

  const update = (changes: Partial<Settings>) => {
    record = { ...record, ...changes };
    writeSettings(storage, changes);
    if (changes.lang !== undefined && changes.lang !== language()) apply(changes.lang);
    for (const listener of [...listeners]) listener(record);
  };

  return {
    read: () => record,
    update,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    openSheet: () => update({ sheetOpen: true }),
    closeSheet: () => update({ sheetOpen: false }),
  };
}
