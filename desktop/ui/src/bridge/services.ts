// Page services loaded on demand: each lives in its own chunk and is fetched
// the first time its feature is used.

import { platform } from "../platform/platform";
import type { DownloadProgress, UpdateInfo } from "./chunks/updater";

export type { DownloadProgress, UpdateInfo };

export const services = {
  appVersion: async () => (await import("./chunks/app-version")).appVersion(platform()),
  relaunch: async () => (await import("./chunks/restart")).relaunch(platform()),
  openUrl: async (url: string) => (await import("./chunks/opener")).openUrl(platform(), url),
  checkUpdate: async () => (await import("./chunks/updater")).checkUpdate(platform()),
  downloadAndInstall: async (onProgress: (p: DownloadProgress) => void) =>
    (await import("./chunks/updater")).downloadAndInstall(platform(), onProgress),
  startDragging: async () => (await import("./chunks/window")).startDragging(platform()),
  toggleMaximize: async () => (await import("./chunks/window")).toggleMaximize(platform()),
};

export type Services = typeof services;
