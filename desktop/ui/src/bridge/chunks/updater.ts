// The update facility's client: check, download and install (loaded on first use).
// The feed, the signature check and the install run natively.

import type { Platform } from "../../platform/platform";

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  body?: string;
  rawJson?: Record<string, unknown>;
}

export interface DownloadProgress {
  event: "Started" | "Progress" | "Finished";
  contentLength?: number;
  chunkLength?: number;
}

/** The available update, or null when the running version is current. */
export async function checkUpdate(platform: Platform): Promise<UpdateInfo | null> {
  const answer = await platform.invoke<unknown>("plugin:updater|check");
  return answer && typeof answer === "object" ? (answer as UpdateInfo) : null;
}

/** Downloads and installs, reporting download progress; rejects with the facility's error text. */
export async function downloadAndInstall(
  platform: Platform,
  onProgress: (progress: DownloadProgress) => void,
): Promise<void> {
  const unlisten = await platform.listen<DownloadProgress>("update-progress", onProgress);
  try {
    await platform.invoke("plugin:updater|download_and_install");
  } finally {
    unlisten();
  }
}
