// The top bar and the side panel's wordmark move the window: a primary press
// that does not start on a control drags it, a double press toggles maximised.

import type { Services } from "../bridge/services";

const CONTROLS = "button, input, select, textarea, a, [role='listbox'], [role='menu'], [role='dialog'], .menu, .popover, .pill";

/** Whether a press at this element belongs to a control rather than the handle. */
export function onControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(CONTROLS) !== null;
}

type WindowServices = Pick<Services, "startDragging" | "toggleMaximize">;

export function windowHandle(services: WindowServices) {
  return {
    onMouseDown(e: MouseEvent) {
      if (e.button !== 0 || onControl(e.target)) return;
      if (e.detail >= 2) void services.toggleMaximize().catch(() => {});
      else void services.startDragging().catch(() => {});
    },
  };
}
