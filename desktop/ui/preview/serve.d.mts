import type { Browser, Page } from "playwright-core";
export const uiRoot: string;
export function startPreview(): Promise<{ base: string; close: () => Promise<void> }>;
export function launchChromium(): Promise<{ browser: Browser; close: () => Promise<void> }>;
export function openPreview(
  browser: Browser,
  base: string,
  query?: Record<string, string>,
  options?: { reducedMotion?: boolean; width?: number; height?: number },
): Promise<{ page: Page; close: () => Promise<void> }>;
