// One lane's canvas: sized to the clip area at the device pixel ratio and
// repainted only when the lane's draw key, size, ratio or colours change —
// never for a hover or a playhead move — and only while it is in the lanes'
// scroll window (a lane scrolled out of sight is painted when it comes back).
// Paints take their turn in the paint queue, lane by lane.

import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { LaneLayout } from "./layout";
import type { ClipColors } from "./canvas-colors";
import { paintLane, WaveCache } from "./lane-paint";
import { LANE_H } from "./timeline-constants";
import { cancelPaint, schedulePaint } from "./paint-queue";

export interface LaneCanvasProps {
  lane: LaneLayout;
  width: number;
  dpr: number;
  colors: ClipColors;
  shown: boolean;
}

function LaneCanvasView({ lane, width, dpr, colors, shown }: LaneCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const cache = useRef<WaveCache | null>(null);
  const painted = useRef("");
  useLayoutEffect(() => {
    const canvas = ref.current;
    const key = lane.drawKey + "|" + width + "|" + dpr + "|" + colors.key;
    if (!canvas || !shown || painted.current === key) return;
    painted.current = key;
    schedulePaint(canvas, () => {
      const pw = Math.max(1, Math.round(width * dpr));
      const ph = Math.round(LANE_H * dpr);
      if (canvas.width !== pw) canvas.width = pw;
      if (canvas.height !== ph) canvas.height = ph;
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      cache.current ??= new WaveCache();
      paintLane({ ctx, width, height: LANE_H, dpr }, lane, colors, cache.current);
    });
  }, [lane.drawKey, width, dpr, colors.key, shown]);
  useEffect(() => {
    const canvas = ref.current;
    return () => {
      if (canvas) cancelPaint(canvas);
    };
  }, []);
  return <canvas ref={ref} class="lane__canvas" style={{ width: width + "px", height: LANE_H + "px" }} />;
}

export const LaneCanvas = memo(
  LaneCanvasView,
  (a, b) => a.lane.drawKey === b.lane.drawKey && a.width === b.width && a.dpr === b.dpr && a.colors.key === b.colors.key && a.shown === b.shown,
);
