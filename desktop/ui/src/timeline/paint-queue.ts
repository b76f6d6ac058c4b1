// Lane canvases are painted in lane order, as many in one go as fit in a
// short slice of time; the rest wait for the next frames. A timeline that
// arrives whole (a sync's result, a landing's glide) would otherwise paint
// every lane and its waveforms in one task, and hold the page, and every
// window command's reply, for as long as that takes in a software-drawn
// webview. A lane waiting its turn keeps its last picture.

/** Painting time one task may spend before the rest waits for a frame. */
const SLICE_MS = 12;

const waiting = new Map<object, () => void>();
let sliceStart: number | null = null;
let frame = 0;

const now = (): number => (typeof performance !== "undefined" ? performance.now() : Date.now());
const nextFrame = (run: () => void): number =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : (setTimeout(run, 16) as unknown as number);

function onFrame(): void {
  frame = 0;
  sliceStart = null;
  runWaiting();
}

function runWaiting(): void {
  for (const [owner, paint] of waiting) {
    if (sliceStart !== null && now() - sliceStart >= SLICE_MS) break;
    waiting.delete(owner);
    sliceStart ??= now();
    paint();
  }
  // The slice closes at the next frame, which paints whatever still waits.
  if (!frame && (waiting.size || sliceStart !== null)) frame = nextFrame(onFrame);
}

/**
 * Paints for `owner` (its canvas) now when the current slice has time left
 * and no earlier lane waits, else in a later frame; a newer paint for the
 * same owner replaces one still waiting, in the older one's turn.
 */
export function schedulePaint(owner: object, paint: () => void): void {
  waiting.set(owner, paint);
  runWaiting();
}

/** Drops a paint still waiting for `owner` (its canvas left the page). */
export function cancelPaint(owner: object): void {
  waiting.delete(owner);
}

/** How many lanes wait for their paint (benchmarks wait for none). */
export const paintsWaiting = (): number => waiting.size;
