// Interface texts: the current language, its table and placeholder filling.
// Views call currentTexts() or t() when they render; the boot code detects the
// language and applies it before the first paint.
import { safeStorage } from "../platform/safe-storage";
import { formatText as formatIn, pluralText as pluralIn, type FormatValues } from "./format";
import { createLanguageRuntime, type DocumentLike } from "./runtime";
import { platformKeys } from "./platform-keys";
import { textAt } from "./table";
import { byteSizeText } from "./format";
import { sayAll, type SaidPart, type Sayers } from "./said";

export { safeStorage };
export { FSI, PDI, type FormatValues } from "./format";
export {
  supportedLanguages, isSupported, textsFor, type LanguageCode, type LanguageInfo,
} from "./languages";
export { LANG_KEY } from "./runtime";
export type { TextTable } from "./table";

interface NavigatorLike {
  languages?: readonly string[];
  language?: string;
  platform?: string;
  userAgent?: string;
}

function navigatorLike(): NavigatorLike | undefined {
  return (globalThis as { navigator?: NavigatorLike }).navigator;
}

const runtime = createLanguageRuntime({
  storage: safeStorage,
  timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
  browserLanguages() {
    const nav = navigatorLike();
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

/** A text with its placeholders filled and its plural forms chosen by the
 *  current language's rules. */
export function formatText(text: string, values?: FormatValues): string {
  return formatIn(text, values, currentLanguage());
}

/** `one` for exactly 1, else `many` with {n}, in the current language. */
export function pluralText(n: number, one: string, many: string): string {
  return pluralIn(n, one, many, currentLanguage());
}

/** The shortcut keys of the platform the page runs on ({importKeys}). */
export function shortcutValues(): FormatValues {
  const nav = navigatorLike();
  return platformKeys(nav?.platform || nav?.userAgent || "");
}

/** The current text of a group.key with its placeholders filled (the
 *  platform's shortcut keys under the caller's values); the key itself when
 *  the catalogue has no such text. */
export function t(key: string, values?: FormatValues): string {
  const text = lookupText(key);
  return text === undefined ? key : formatText(text, { ...shortcutValues(), ...values });
}

/** Lists and sizes in the current language. */
export function currentSayers(): Sayers {
  const language = currentLanguage();
  return {
    join(items) {
      try {
        return new Intl.ListFormat(language, { type: "conjunction" }).format(items);
      } catch {
        return items.join(", ");
      }
    },
    size: (bytes) => byteSizeText(bytes, language),
    rtl: () => currentDir() === "rtl",
  };
}

/** What was said, in words of the current language. */
export function say(parts: readonly SaidPart[] | SaidPart): string {
  return sayAll(t, Array.isArray(parts) ? parts : [parts as SaidPart], currentSayers());
}
