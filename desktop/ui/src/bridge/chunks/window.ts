// The current window: moving it with the pointer and toggling maximised (loaded on first use).

import type { Platform } from "../../platform/platform";

export async function startDragging(platform: Platform): Promise<void> {
  await platform.invoke("plugin:window|start_dragging", { label: "main" });
}

export async function toggleMaximize(platform: Platform): Promise<void> {
  await platform.invoke("plugin:window|toggle_maximize", { label: "main" });
}
