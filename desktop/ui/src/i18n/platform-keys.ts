// Keyboard shortcuts as the platform names them, for texts that tell the
// user which keys to press ({importKeys}). Pure: the platform is an argument.
import type { FormatValues } from "./format";

/** macOS when the platform text names a Mac, else Windows and Linux. */
export function isMacPlatform(platform: string): boolean {
  return /mac/i.test(platform);
}

/** The shortcut values a text may name, for a platform text such as
 *  navigator.platform ("Win32", "Linux x86_64", "MacIntel"). */
export function platformKeys(platform: string): FormatValues {
  const mod = isMacPlatform(platform) ? "Cmd" : "Ctrl";
  return { importKeys: `${mod}+Shift+I`, syncKeys: `${mod}+Enter`, exportKeys: `${mod}+E` };
}
