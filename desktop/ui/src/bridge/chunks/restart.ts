// Restarting the application, after an update (loaded on first use).

import type { Platform } from "../../platform/platform";

export async function relaunch(platform: Platform): Promise<void> {
  await platform.invoke("plugin:process|restart");
}
