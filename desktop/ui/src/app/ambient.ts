// Ambient motion (the drop zone's floating cards, the orb's halo, nudges,
// pulses, the progress game): whether it may play now. It plays only while
// the window is shown and active; it holds while the window is hidden,
// minimised or not the active one; there is none when the system asks for
// reduced motion or the desktop has animations switched off.
//
// The window host tells the page what it knows on the document element:
// data-host-animations="on|off" (the desktop's animations setting) and
// data-host-window="active|inactive|hidden". Without them (a browser) the
// page's own focus and visibility decide. The result is kept on the document
// as data-ambient="play|hold|off", which the stylesheet reads.

import { useEffect, useState } from "preact/hooks";
import { reducedMotion } from "./motion";

export type AmbientMode = "play" | "hold" | "off";

export interface AmbientFacts {
  reduced: boolean;
  /** data-host-animations, when the host set it. */
  hostAnimations?: string;
  /** data-host-window, when the host set it. */
  hostWindow?: string;
  pageVisible: boolean;
  pageFocused: boolean;
}

export function ambientMode(f: AmbientFacts): AmbientMode {
  if (f.reduced || f.hostAnimations === "off") return "off";
  if (!f.pageVisible || f.hostWindow === "hidden") return "hold";
  const active = f.hostWindow === undefined ? f.pageFocused : f.hostWindow === "active";
  return active ? "play" : "hold";
}

const HOST_ATTRIBUTES = ["data-host-animations", "data-host-window"];

function readFacts(doc: Document): AmbientFacts {
  const root = doc.documentElement;
  return {
    reduced: reducedMotion(),
    hostAnimations: root.dataset.hostAnimations,
    hostWindow: root.dataset.hostWindow,
    pageVisible: doc.visibilityState !== "hidden",
    pageFocused: typeof doc.hasFocus === "function" ? doc.hasFocus() : true,
  };
}

/** Keeps data-ambient on the document element up to date; returns the stop. */
export function watchAmbient(doc: Document = document): () => void {
  const root = doc.documentElement;
  const win = doc.defaultView;
  const update = () => {
    const mode = ambientMode(readFacts(doc));
    if (root.dataset.ambient !== mode) root.dataset.ambient = mode;
  };
  update();
  const observer = new MutationObserver(update);
  observer.observe(root, { attributes: true, attributeFilter: HOST_ATTRIBUTES });
  const query = win && typeof win.matchMedia === "function" ? win.matchMedia("(prefers-reduced-motion: reduce)") : null;
  query?.addEventListener?.("change", update);
  doc.addEventListener("visibilitychange", update);
  win?.addEventListener("focus", update);
  win?.addEventListener("blur", update);
  return () => {
    observer.disconnect();
    query?.removeEventListener?.("change", update);
    doc.removeEventListener("visibilitychange", update);
    win?.removeEventListener("focus", update);
    win?.removeEventListener("blur", update);
  };
}

const currentMode = (): AmbientMode => {
  const mode = typeof document === "undefined" ? undefined : document.documentElement.dataset.ambient;
  return mode === "hold" || mode === "off" ? mode : "play";
};

/** The document's ambient mode, following its changes. */
export function useAmbientMode(): AmbientMode {
  const [mode, setMode] = useState(currentMode);
  useEffect(() => {
    if (typeof MutationObserver !== "function") return;
    const observer = new MutationObserver(() => setMode(currentMode()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-ambient"] });
    setMode(currentMode());
    return () => observer.disconnect();
  }, []);
  return mode;
}
