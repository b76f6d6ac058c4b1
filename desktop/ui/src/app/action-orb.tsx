// `ActionOrb`: the large round button at the bottom of the window through
// which the user syncs, stops a sync and opens the export menu. Its face
// follows the project (see orbFace); it enters and leaves with its own stages.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { shortcutValues, t } from "../i18n";
import { useReducedMotion } from "./motion";
import { orbWanted, type OrbFace } from "./project-values";
import { nextStage, pressAccepted, type OrbStage } from "./orb-stage";
import { useTicked } from "./progress-clock";

const CIRCUMFERENCE = 2 * Math.PI * 52;
const LABEL_MAX_W = 86;
const LABEL_MIN_PX = 11;

export interface ActionOrbProps {
  face: OrbFace;
  covered: boolean;
  /** The side panel's actions: Export opens or closes the menu, Sync syncs or stops. */
  onExport(): void;
  onSync(): void;
}

function labelOf(face: OrbFace): string {
  switch (face.mode) {
    case "add":
      return t("addMedia");
    case "busy":
    case "reading":
      return t("importing");
    case "syncing":
    case "exporting":
      return `${face.pct}%`;
    case "export":
      return t("export");
    default:
      return t("sync");
  }
}

export function ActionOrb({ face, covered, onExport, onSync }: ActionOrbProps) {
  const reduced = useReducedMotion();
  const [stage, setStage] = useState<OrbStage>("hidden");
  const [landed, setLanded] = useState(false);
  const lastPress = useRef(-Infinity);
  const lastModeChange = useRef(-Infinity);
  const previousMode = useRef(face.mode);
  const wasLeaving = useRef(false);
  const label = useRef<HTMLSpanElement>(null);
  const wanted = orbWanted(face.mode);

  useEffect(() => {
    const step = nextStage(stage, wanted, reduced, wasLeaving.current);
    if (!step) return;
    const go = () => {
      wasLeaving.current = stage === "leaving";
      setStage(step.next);
    };
    if (step.afterMs === 0) {
      go();
      return;
    }
    const timer = setTimeout(go, step.afterMs);
    return () => clearTimeout(timer);
  }, [stage, wanted, reduced]);

  useEffect(() => {
    if (previousMode.current === face.mode) return;
    const from = previousMode.current;
    previousMode.current = face.mode;
    lastModeChange.current = performance.now();
    if (from === "syncing" && face.mode === "export") {
      setLanded(true);
      const timer = setTimeout(() => setLanded(false), 1400);
      return () => clearTimeout(timer);
    }
  }, [face.mode]);

  const numeric = face.mode === "syncing" || face.mode === "exporting";
  // The percentage and ring move on the progress clock's ticks, with the side
  // panel's progress (a new stage, which starts again from 0, too); a new
  // mode (a run's start or end) shows at once: `previousMode` still holds the
  // old one while this render draws the new.
  const modeChanged = previousMode.current !== face.mode;
  const pct = useTicked(face.pct, () => modeChanged);
  const text = labelOf({ ...face, pct });

  // A long word shrinks the label, half a pixel at a time, down to 11 px.
  // Measured at the next frame, before it is drawn: measuring here would lay
  // out the whole page inside the task that changed it (a sync's result
  // builds the timeline in that same task), where the frame lays it out once
  // anyway. `data-fitting` is set until then.
  useLayoutEffect(() => {
    const el = label.current;
    if (!el) return;
    el.style.fontSize = "";
    if (numeric) return;
    el.dataset.fitting = "";
    const frame = requestAnimationFrame(() => {
      delete el.dataset.fitting;
      // Measured with words kept whole: a word wider than the orb shrinks the
      // label rather than breaking in the middle.
      el.style.overflowWrap = "normal";
      let size = parseFloat(getComputedStyle(el).fontSize) || 15;
      const tooBig = () => el.scrollWidth > LABEL_MAX_W || el.getBoundingClientRect().height > 2 * 1.15 * size + 1;
      while (size > LABEL_MIN_PX && tooBig()) {
        size -= 0.5;
        el.style.fontSize = `${size}px`;
      }
      el.style.overflowWrap = "";
    });
    return () => {
      cancelAnimationFrame(frame);
      delete el.dataset.fitting;
    };
  }, [text, numeric]);

  const press = () => {
    const now = performance.now();
    if (!pressAccepted({ disabled: face.disabled, stage, covered, now, lastPress: lastPress.current, lastModeChange: lastModeChange.current })) return;
    lastPress.current = now;
    if (face.mode === "export") onExport();
    else onSync();
  };

  const sub = face.mode === "syncing" ? t("stopSync") : face.mode === "exporting" ? t("exportingNow") : null;
  const classes = ["orb", covered && "is-covered", landed && "is-landed"].filter(Boolean).join(" ");
  const hidden = stage === "hidden";
  const keys = orbKeys(face.mode);

  return (
    <button
      type="button"
      class={classes}
      data-stage={stage}
      data-mode={face.mode}
      disabled={face.disabled || hidden}
      tabIndex={hidden || covered ? -1 : 0}
      aria-hidden={hidden || covered || undefined}
      aria-label={face.mode === "syncing" ? t("stopSync") : text}
      aria-keyshortcuts={keys ? ariaKeys(keys) : undefined}
      title={keys ? `${face.mode === "syncing" ? t("stopSync") : text} (${keys})` : undefined}
      onClick={press}
    >
      <span class="orb__edge" />
      <span class="orb__halo" />
      <svg class="orb__ring" viewBox="0 0 112 112" aria-hidden="true">
        <circle class="orb__track" cx="56" cy="56" r="52" />
        <circle
          class="orb__fill"
          cx="56"
          cy="56"
          r="52"
          stroke-dasharray={CIRCUMFERENCE.toFixed(1)}
          stroke-dashoffset={(CIRCUMFERENCE * (1 - Math.min(100, Math.max(0, pct)) / 100)).toFixed(1)}
        />
      </svg>
      <span class="orb__land" />
      <span class="orb__label" ref={label}>
        {numeric ? <span class="orb__num">{text}</span> : text}
        {sub && <span class="orb__sub">{sub}</span>}
      </span>
    </button>
  );
}

/** The keys that do what the orb offers now, as the platform names them ("Ctrl+Enter"). */
function orbKeys(mode: OrbFace["mode"]): string | null {
  const keys = shortcutValues();
  if (mode === "ready") return String(keys.syncKeys);
  if (mode === "export") return String(keys.exportKeys);
  return null;
}

/** "Ctrl+Enter" as aria-keyshortcuts spells it ("Control+Enter", "Meta+E"). */
const ariaKeys = (keys: string) => keys.replace(/^Ctrl\b/, "Control").replace(/^Cmd\b/, "Meta");
