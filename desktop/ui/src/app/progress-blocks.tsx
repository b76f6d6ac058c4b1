// The sync's progress animation: plays the frames of a falling-pieces game,
// one on every tick of the progress clock (each frame is a repaint of the
// window, shared with the percentage and the orb), pieces falling FALL_STEP
// rows a frame, each frame computed when it is shown, and starts a new game
// after the last frame. It holds its frame while ambient motion holds (window
// hidden or inactive); with no ambient motion (reduced motion, the desktop's
// animations off) one still frame stands.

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
const newGame = () => gameFrames(COLS, ROWS, Math.random, FALL_STEP);

/** The game in play and its frame on show. */
interface Play {
  frames: Iterator<Frame, void>;
  shown: Frame;
}

function startPlay(): Play {
  const frames = newGame();
  return { frames, shown: frames.next().value as Frame };
}

/** On to the next frame; after a game's last, a new game's first. */
function step(play: Play) {
  let next = play.frames.next();
  if (next.done) {
    play.frames = newGame();
    next = play.frames.next();
  }
  play.shown = next.value as Frame;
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
      step(p);
      paint(p.shown);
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
