// One lane's canvas: sized to the clip area at the device pixel ratio and
// repainted only when the lane's draw key, size, ratio or colours change —
// never for a hover or a playhead move.

import { memo } from "preact/compat";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { LaneLayout } from "./layout";
import type { ClipColors } from "./canvas-colors";
import { paintLane, WaveCache } from "./lane-paint";
import { LANE_H } from "./timeline-constants";

export interface LaneCanvasProps {
  lane: LaneLayout;
  width: number;
  dpr: number;
  colors: ClipColors;
}

function LaneCanvasView({ lane, width, dpr, colors }: LaneCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const cache = useRef<WaveCache | null>(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const pw = Math.max(1, Math.round(width * dpr));
    const ph = Math.round(LANE_H * dpr);
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    cache.current ??= new WaveCache();
    paintLane({ ctx, width, height: LANE_H, dpr }, lane, colors, cache.current);
  }, [lane.drawKey, width, dpr, colors.key]);
  return <canvas ref={ref} class="tl-canvas" style={{ width: width + "px", height: LANE_H + "px" }} />;
}

export const LaneCanvas = memo(
  LaneCanvasView,
  (a, b) => a.lane.drawKey === b.lane.drawKey && a.width === b.width && a.dpr === b.dpr && a.colors.key === b.colors.key,
);
