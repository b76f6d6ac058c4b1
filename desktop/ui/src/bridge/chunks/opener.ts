// Opening addresses and revealing files in the file manager (loaded on first use).

import type { Platform } from "../../platform/platform";

export async function revealItem(platform: Platform, path: string): Promise<void> {
  await platform.invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

export async function openUrl(platform: Platform, url: string): Promise<void> {
  await platform.invoke("plugin:opener|open_url", { url });
}
