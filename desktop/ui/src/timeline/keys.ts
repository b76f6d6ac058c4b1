// The timeline's window-wide keys: what a key press asks for, given the
// latest view values. Pure; the view applies the answer and prevents the
// key's default only when there is one.

import { zoomTo, type TimelineScale, type ViewChange } from "./timeline-scale";

export interface KeyInput {
  key: string;
  /** Physical key (KeyZ, KeyA): Ctrl+Z still works on a Hebrew or Russian layout. */
  code?: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey?: boolean;
}

export interface KeyContext {
  scale: TimelineScale;
  fps: number;
  playheadSec: number | null;
  selection: readonly string[];
  phase: string;
}

export type KeyEffect =
  | { kind: "view"; view: ViewChange }
  | { kind: "playhead"; sec: number; scrollSec?: number }
  | { kind: "escape" }
  | { kind: "remove"; ids: string[] }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "selectAll" };

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

const letter = (k: KeyInput, ch: string): boolean => k.key.toLowerCase() === ch || k.code === "Key" + ch.toUpperCase();

export function keyEffect(k: KeyInput, cx: KeyContext): KeyEffect | null {
  const sc = cx.scale;
  const command = k.ctrlKey || k.metaKey;
  if (command) {
    if (letter(k, "z")) return { kind: k.shiftKey ? "redo" : "undo" };
    // Ctrl+Y is redo where Ctrl is the command key; on a Mac Cmd+Y is not.
    if (letter(k, "y") && k.ctrlKey && !k.shiftKey) return { kind: "redo" };
    if (letter(k, "a")) return { kind: "selectAll" };
    // Ctrl with + - 0 is the webview's own zoom; the timeline leaves it alone.
    return null;
  }
  if (k.altKey) return null;
  switch (k.key) {
    case "=":
    case "+":
      return { kind: "view", view: zoomTo(sc, sc.P * 1.5, sc.W / 2) };
    case "-":
    case "_":
      return { kind: "view", view: zoomTo(sc, sc.P / 1.5, sc.W / 2) };
    case "0":
      return { kind: "view", view: { zoom: 0, scrollSec: 0 } };
    case "Escape":
      return { kind: "escape" };
    case "ArrowLeft":
    case "ArrowRight": {
      if (cx.playheadSec == null) return null;
      const frames = (k.shiftKey ? 10 : 1) * (k.key === "ArrowLeft" ? -1 : 1);
      const fps = cx.fps > 0 ? cx.fps : 25;
      const sec = clamp(cx.playheadSec + frames / fps, 0, sc.T);
      const x = (sec - sc.s) * sc.P;
      if (x < 0 || x > sc.W) return { kind: "playhead", sec, scrollSec: clamp(sec - sc.W / sc.P / 2, 0, sc.S) };
      return { kind: "playhead", sec };
    }
    case "Delete":
    case "Backspace":
      if (cx.selection.length === 0 || cx.phase === "syncing") return null;
      return { kind: "remove", ids: [...cx.selection] };
    default:
      return null;
  }
}

/** Keys belong to a focused text field, text area or list box, not to the timeline. */
export function keyTargetTakesText(target: EventTarget | null): boolean {
  const el = target as (HTMLElement & { type?: string }) | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (el.isContentEditable) return true;
  if (el.getAttribute && el.getAttribute("role") === "listbox") return true;
  if (tag === "input") {
    const type = (el.type || "text").toLowerCase();
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file", "image"].includes(type);
  }
  return false;
}
