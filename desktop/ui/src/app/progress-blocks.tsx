// The sync's progress animation: plays the frames of a falling-pieces game,
// one on every tick of the progress clock (each frame is a repaint of the
// window, shared with the percentage and the orb), pieces falling FALL_STEP
// rows a frame, each frame computed when it is shown, and starts a new game
// after the last frame. It holds its frame while ambient
// motion holds (window hidden or inactive); with no ambient motion (reduced
// motion, the desktop's animations off) one still frame stands.

import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import { useAmbientMode } from "./ambient";
import { gameFrames, playGame, stillFrameIndex, type Frame } from "./progress-blocks-game";
import { reducedMotion } from "./motion";
import { onProgressTick } from "./progress-clock";

const COLS = 8;
const ROWS = 12;
/** Rows a piece falls per frame: at a frame a second, a quarter of the well. */
const FALL_STEP = 3;
interface Play {
  frames: Iterator<Frame, void>;
  shown: Frame;
}

/** The next frame of the game in play; a new game's first after its last. */
function advance(frames: Iterator<Frame, void>): { frames: Iterator<Frame, void>; frame: Frame } {
  const step = frames.next();
  if (!step.done) return { frames, frame: step.value };
  const fresh = gameFrames(COLS, ROWS, Math.random, FALL_STEP);
  return { frames: fresh, frame: fresh.next().value as Frame };
}

function startPlay(): Play {
  const { frames, frame } = advance(gameFrames(COLS, ROWS, Math.random, FALL_STEP));
  return { frames, shown: frame };
}

function stillFrame(): Frame {
  const frames = playGame(COLS, ROWS, Math.random, FALL_STEP);
  return frames[stillFrameIndex(frames.length)];
}

// Memo: the side panel renders on every progress line; the cells change only on ticks.
export const ProgressBlocks = memo(function ProgressBlocks({ label }: { label: string }) {
  const grid = useRef<HTMLDivElement>(null);
  // Kept while ambient motion comes and goes: the game in play, the still frame.
  const play = useRef<Play | null>(null);
  const still = useRef<Frame | null>(null);
  const ambient = useAmbientMode();

  useEffect(() => {
    const cells = Array.from(grid.current?.children ?? []) as HTMLElement[];
    const paint = (frame: Frame) => {
      for (let i = 0; i < cells.length; i++) {
        const v = String(frame[i] ?? 0);
        if (cells[i].dataset.c !== v) cells[i].dataset.c = v;
      }
    };
    if (ambient === "off" || reducedMotion()) {
      still.current ??= stillFrame();
      paint(still.current);
      return;
    }
    const p = (play.current ??= startPlay());
    paint(p.shown);
    if (ambient === "hold") return;
    return onProgressTick(() => {
      const { frames, frame } = advance(p.frames);
      p.frames = frames;
      p.shown = frame;
      paint(frame);
    });
  }, [ambient]);

  return (
    <div class="blocks" role="img" aria-label={label} ref={grid}>
      {Array.from({ length: COLS * ROWS }, (_, i) => (
        <i key={i} data-c="0" />
      ))}
    </div>
  );
});
