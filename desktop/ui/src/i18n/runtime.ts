// The language runtime over an environment (storage, time zone, browser
// languages, document), so that detection and switching run the same in the
// page and in tests. Holds one piece of state: the current language.
import { durationIn } from "./format";
import {
  baseLanguage, isSupported, languageInfo, textTables,
  type LanguageCode,
} from "./languages";
import type { SafeStorage } from "../platform/safe-storage";
import type { TextTable } from "./table";

export const LANG_KEY = "corvanite.lang";

export interface DocumentLike {
  documentElement: { setAttribute(name: string, value: string): void };
  title: string;
}

export interface LanguageEnvironment {
  storage: SafeStorage;
  /** The time zone the page's date formatting reports; may throw. */
  timeZone(): string | undefined;
  /** The browser's preferred languages in order. */
  browserLanguages(): readonly string[];
  document(): DocumentLike | undefined;
}

const ISRAEL_ZONES = new Set(["Asia/Jerusalem", "Asia/Tel_Aviv"]);

/** Stored choice, then an Israeli time zone, then the browser's languages
 *  (region cut off), then English. */
export function detectLanguageIn(env: LanguageEnvironment): LanguageCode {
  const stored = env.storage.get(LANG_KEY);
  if (isSupported(stored)) return stored;
  try {
    const zone = env.timeZone();
    if (zone !== undefined && ISRAEL_ZONES.has(zone)) return "he";
  } catch {
    // no time zone: skip this step
  }
  let preferred: readonly string[] = [];
  try {
    preferred = env.browserLanguages();
  } catch {
    preferred = [];
  }
  for (const tag of preferred) {
    if (typeof tag !== "string") continue;
    const code = tag.toLowerCase().split("-")[0];
    if (isSupported(code)) return code;
  }
  return "en";
}

export interface LanguageRuntime {
  detectLanguage(): LanguageCode;
  currentLanguage(): LanguageCode;
  /** "rtl" or "ltr" for the page root. */
  currentDir(): "rtl" | "ltr";
  applyLanguage(code: string): void;
  currentTexts(): TextTable;
  durationText(milliseconds: number): string;
}

export function createLanguageRuntime(env: LanguageEnvironment): LanguageRuntime {
  let current: LanguageCode = detectLanguageIn(env);

  return {
    detectLanguage: () => detectLanguageIn(env),
    currentLanguage: () => current,
    currentDir: () => languageInfo(current).dir,
    applyLanguage(code) {
      // Only the 13 codes: anything else leaves the page as it is.
      if (!isSupported(code)) return;
      current = code;
      env.storage.set(LANG_KEY, code);
      const doc = env.document();
      if (doc) {
        doc.documentElement.setAttribute("dir", languageInfo(code).dir);
        doc.documentElement.setAttribute("lang", code);
        doc.title = "Corvanite";
      }
    },
    currentTexts: () => textTables[current] ?? textTables[baseLanguage],
    durationText: (ms) => durationIn(textTables[current], ms),
  };
}
