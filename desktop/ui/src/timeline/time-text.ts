// Time as the timeline writes it: hh:mm:ss, or hh:mm:ss:ff with frames.
// Every part has at least two digits; negative times show as zero.

const pad2 = (n: number): string => (n < 10 ? "0" + n : String(n));

/** `sec` seconds as hours:minutes:seconds, with frames at `fps` when asked. */
export function timeText(sec: number, fps = 25, withFrames = false): string {
  const t = Number.isFinite(sec) && sec > 0 ? sec : 0;
  // A hair above float noise so that 2.9999999997 s (a sum of frame steps)
  // reads as the 3 s it stands for.
  const whole = Math.floor(t + 1e-9);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  let text = pad2(h) + ":" + pad2(m) + ":" + pad2(s);
  if (withFrames) {
    const rate = fps > 0 ? fps : 25;
    const frames = Math.max(0, Math.floor((t - whole) * rate + 1e-6));
    text += ":" + pad2(Math.min(frames, Math.ceil(rate) - 1));
  }
  return text;
}
