// Two short tones when a sync is done: 660 Hz, then 990 Hz 0.12 s later.
// A failure to play is ignored.

export function playChime(): void {
  try {
    const Context = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Context) return;
    const audio = new Context();
    const start = audio.currentTime;
    for (const [frequency, offset] of [
      [660, 0],
      [990, 0.12],
    ] as const) {
      const at = start + offset;
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      tone.type = "sine";
      tone.frequency.value = frequency;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.18, at + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.35);
      tone.connect(gain).connect(audio.destination);
      tone.start(at);
      tone.stop(at + 0.4);
    }
    setTimeout(() => void audio.close().catch(() => {}), 900);
  } catch {
    // no audio output: the toast still tells
  }
}
