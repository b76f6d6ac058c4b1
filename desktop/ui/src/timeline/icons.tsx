// The timeline's small icons: lane heads (camera, camera sound, microphone)
// and clip marks (a wave for "worth a look", a waveform for "not synced").

import type { LaneIcon } from "./lane-heads";

const paths: Record<LaneIcon | "sine", string> = {
  sine: "M1.5 8c1.5-3 3-3 4.3 0s2.8 3 4.3 0 2.9-3 4.4 0",
  camera: "M2 5.5A1.5 1.5 0 0 1 3.5 4h6A1.5 1.5 0 0 1 11 5.5v5A1.5 1.5 0 0 1 9.5 12h-6A1.5 1.5 0 0 1 2 10.5zM11 7l3-2v6l-3-2",
  wave: "M1.5 8h1M4 5.5v5M6.5 3v10M9 6v4M11.5 4.5v7M14 7.5v1",
  mic: "M8 2a2 2 0 0 1 2 2v4a2 2 0 0 1-4 0V4a2 2 0 0 1 2-2zM4.5 7.5a3.5 3.5 0 0 0 7 0M8 11v3M6 14h4",
};

export function LaneIconView({ icon }: { icon: LaneIcon | "sine" }) {
  return (
    <svg class="icon" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d={paths[icon]} />
    </svg>
  );
}
