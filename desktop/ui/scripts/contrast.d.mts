export interface ContrastRow {
  theme: string;
  text: string;
  surface: string;
  ratio: number;
  min: number;
  ok: boolean;
  role: string;
}
export const defaultTokensPath: string;
export function readThemes(css: string): { dark: Record<string, string>; light: Record<string, string> };
export function measure(css: string): ContrastRow[];
export function contrast(a: { r: number; g: number; b: number }, b: { r: number; g: number; b: number }): number;
export function parseHex(text: string): { r: number; g: number; b: number; a: number };
