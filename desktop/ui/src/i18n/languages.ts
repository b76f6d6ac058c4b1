// The 13 interface languages in the order of the language menu, and the
// table of each, laid over the Hebrew base.
import { layOver, type TextTable } from "./table";
import { he } from "./tables/he";
import { en } from "./tables/en";
import { ar } from "./tables/ar";
import { es } from "./tables/es";
import { pt } from "./tables/pt";
import { fr } from "./tables/fr";
import { de } from "./tables/de";
import { it } from "./tables/it";
import { ru } from "./tables/ru";
import { uk } from "./tables/uk";
import { tr } from "./tables/tr";
import { ja } from "./tables/ja";
import { ko } from "./tables/ko";

export type LanguageCode =
  | "he" | "en" | "ar" | "es" | "pt" | "fr" | "de" | "it" | "ru" | "uk" | "tr" | "ja" | "ko";

export interface LanguageInfo {
  code: LanguageCode;
  /** The language's own name. */
  name: string;
  dir: "rtl" | "ltr";
}

export const supportedLanguages: readonly LanguageInfo[] = [
  { code: "he", name: "עברית", dir: "rtl" },
  { code: "en", name: "English", dir: "ltr" },
  { code: "ar", name: "العربية", dir: "rtl" },
  { code: "es", name: "Español", dir: "ltr" },
  { code: "pt", name: "Português", dir: "ltr" },
  { code: "fr", name: "Français", dir: "ltr" },
  { code: "de", name: "Deutsch", dir: "ltr" },
  { code: "it", name: "Italiano", dir: "ltr" },
  { code: "ru", name: "Русский", dir: "ltr" },
  { code: "uk", name: "Українська", dir: "ltr" },
  { code: "tr", name: "Türkçe", dir: "ltr" },
  { code: "ja", name: "日本語", dir: "ltr" },
  { code: "ko", name: "한국어", dir: "ltr" },
];

export const baseLanguage: LanguageCode = "he";

/** Exactly one of the 13 codes: lower case, no region part. */
export function isSupported(code: unknown): code is LanguageCode {
  return typeof code === "string" && supportedLanguages.some((l) => l.code === code);
}

export function languageInfo(code: LanguageCode): LanguageInfo {
  return supportedLanguages.find((l) => l.code === code)!;
}

export const textTables: Readonly<Record<LanguageCode, TextTable>> = {
  he,
  en: layOver(he, en),
  ar: layOver(he, ar),
  es: layOver(he, es),
  pt: layOver(he, pt),
  fr: layOver(he, fr),
  de: layOver(he, de),
  it: layOver(he, it),
  ru: layOver(he, ru),
  uk: layOver(he, uk),
  tr: layOver(he, tr),
  ja: layOver(he, ja),
  ko: layOver(he, ko),
};

/** The table of a code; an unknown code gets the Hebrew base. */
export function textsFor(code: string): TextTable {
  return isSupported(code) ? textTables[code] : he;
}
