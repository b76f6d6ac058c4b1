// Interface texts: the current language, its table and placeholder filling.
// Views call currentTexts() or t() when they render; the boot code detects the
// language and applies it before the first paint.
import { safeStorage } from "../platform/safe-storage";
import { formatText, type FormatValues } from "./format";
import { createLanguageRuntime, type DocumentLike } from "./runtime";
import { textAt } from "./table";

export { safeStorage };
export { formatText, pluralText, FSI, PDI, type FormatValues } from "./format";
export {
  supportedLanguages, isSupported, textsFor, type LanguageCode, type LanguageInfo,
} from "./languages";
export { LANG_KEY } from "./runtime";
export type { TextTable } from "./table";

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
}

const runtime = createLanguageRuntime({
  storage: safeStorage,
  timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
  browserLanguages() {
    const nav = (globalThis as { navigator?: NavigatorLike }).navigator;
    if (!nav) return [];
    if (Array.isArray(nav.languages) && nav.languages.length > 0) return nav.languages;
    return typeof nav.language === "string" ? [nav.language] : [];
  },
  document: () => (globalThis as { document?: DocumentLike }).document,
});

export const detectLanguage = runtime.detectLanguage;
export const currentLanguage = runtime.currentLanguage;
/** "rtl" or "ltr": the current language's direction, for the page root. */
export const currentDir = runtime.currentDir;
export const applyLanguage = runtime.applyLanguage;
export const currentTexts = runtime.currentTexts;
export const durationText = runtime.durationText;

/** The current text of a group.key, or undefined when the catalogue has none. */
export function lookupText(key: string): string | undefined {
  return textAt(currentTexts(), key);
}

/** The current text of a group.key with its placeholders filled; the key
 *  itself when the catalogue has no such text. */
export function t(key: string, values?: FormatValues): string {
  const text = lookupText(key);
  return text === undefined ? key : formatText(text, values);
}
