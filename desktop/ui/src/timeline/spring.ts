// A spring given by its duration and bounce (0 = no overshoot), as progress
// from 0 to 1 over time; used to sample keyframes for lane and clip moves.

/** Progress at `t` seconds of a spring that settles within `duration` seconds. */
export function springAt(t: number, duration: number, bounce: number): number {
  if (t <= 0) return 0;
  if (t >= duration) return 1;
  const zeta = Math.min(0.999, Math.max(0.05, 1 - bounce));
  // The envelope falls to a thousandth by the end of the duration.
  const omega = Math.log(1000) / (zeta * duration);
  const wd = omega * Math.sqrt(1 - zeta * zeta);
  const decay = Math.exp(-zeta * omega * t);
  return 1 - decay * (Math.cos(wd * t) + ((zeta * omega) / wd) * Math.sin(wd * t));
}

/** `count` + 1 evenly spaced samples of the spring, from 0 to 1. */
export function springSamples(duration: number, bounce: number, count = 24): number[] {
  const out: number[] = [];
  for (let i = 0; i <= count; i++) out.push(springAt((i / count) * duration, duration, bounce));
  return out;
}
