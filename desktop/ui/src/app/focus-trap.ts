// Keeps Tab inside an open panel: the next focus wraps from its last control
// to its first and back. Pure over the list of controls.

const FOCUSABLE = "button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex='-1'])";

/** The panel's controls that take focus by Tab, in document order. */
export function focusablesIn(panel: Element): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/**
 * Index to focus after Tab (or Shift+Tab) from `current` (-1: focus outside).
 *   [a b c], from c, Tab -> a;  from a, Shift+Tab -> c;  from outside -> a (c backwards)
 */
export function nextFocusIndex(count: number, current: number, backwards: boolean): number {
  if (count === 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}
