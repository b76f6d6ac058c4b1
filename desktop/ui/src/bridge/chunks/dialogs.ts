// Folder, save and message dialogs of the platform (loaded on first use).

import type { Platform } from "../../platform/platform";

/** One folder, or null when cancelled (any answer that is not one text counts as cancelled). */
export async function pickFolder(platform: Platform, title: string): Promise<string | null> {
  const answer = await platform.invoke<unknown>("plugin:dialog|open", {
    options: { title, directory: true, multiple: false },
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

/** The chosen save path, or null when cancelled. */
export async function pickSavePath(platform: Platform, defaultPath: string, title: string): Promise<string | null> {
  const answer = await platform.invoke<unknown>("plugin:dialog|save", { options: { title, defaultPath } });
  return typeof answer === "string" && answer !== "" ? answer : null;
}

/** A warning with two buttons: true only when the OK button was pressed. */
export async function ask(
  platform: Platform,
  title: string,
  message: string,
  okLabel: string,
  cancelLabel: string,
): Promise<boolean> {
  const answer = await platform.invoke<unknown>("plugin:dialog|message", {
    message,
    title,
    kind: "warning",
    buttons: { ok: okLabel, cancel: cancelLabel },
  });
  return answer === true || answer === okLabel || answer === "Ok";
}

/** An information message with one button; resolves once closed. */
export async function notice(platform: Platform, title: string, message: string, okLabel: string): Promise<void> {
  await platform.invoke("plugin:dialog|message", { message, title, kind: "info", buttons: { ok: okLabel } });
}
