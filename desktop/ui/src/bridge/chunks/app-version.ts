// The running application's version (loaded on first use).

import type { Platform } from "../../platform/platform";

export async function appVersion(platform: Platform): Promise<string> {
  return String(await platform.invoke("plugin:app|version"));
}
