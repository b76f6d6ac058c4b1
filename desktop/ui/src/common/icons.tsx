// The window's artwork: 16 px line icons (current colour), the product
// wordmark, and the editor icons of the export targets.

import type { JSX } from "preact";

const paths = {
  play: <path d="M5 3.5v9l7-4.5z" />,
  upload: <path d="M8 10V3M5 6l3-3 3 3M3 13h10" />,
  chevron: <path d="m4 6 4 4 4-4" />,
  // A toothed wheel: rays around a circle read as the theme's sun.
  gear: (
    <>
      <circle cx="8" cy="8" r="2" />
      <path
        stroke-linejoin="round"
        d="M12.9 8.5L14.3 9.4L13.5 11.5L11.8 11.1L11.1 11.8L11.5 13.5L9.4 14.3L8.5 12.9L7.5 12.9L6.6 14.3L4.5 13.5L4.9 11.8L4.2 11.1L2.5 11.5L1.7 9.4L3.1 8.5L3.1 7.5L1.7 6.6L2.5 4.5L4.2 4.9L4.9 4.2L4.5 2.5L6.6 1.7L7.5 3.1L8.5 3.1L9.4 1.7L11.5 2.5L11.1 4.2L11.8 4.9L13.5 4.5L14.3 6.6L12.9 7.5Z"
      />
    </>
  ),
  plus: <path d="M8 3v10M3 8h10" />,
  lock: (
    <>
      <rect x="3" y="7" width="10" height="7" rx="1.8" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </>
  ),
  globe: (
    <>
      <circle cx="8" cy="8" r="6.2" />
      <path d="M1.8 8h12.4M8 1.8c1.7 1.8 2.5 3.9 2.5 6.2S9.7 12.4 8 14.2C6.3 12.4 5.5 10.3 5.5 8S6.3 3.6 8 1.8z" />
    </>
  ),
  waveform: <path d="M2 7v2M4.5 5v6M7 3v10M9.5 5.5v5M12 4v8M14 7v2" />,
  wave: <path d="M1.5 8c1.5-3 3-3 4.3 0s2.8 3 4.3 0 2.9-3 4.4 0" />,
  x: <path d="m4 4 8 8M12 4l-8 8" />,
  camera: (
    <>
      <rect x="1.5" y="4.5" width="9" height="7" rx="1.5" />
      <path d="m10.5 7 4-2v6l-4-2" />
    </>
  ),
  mic: (
    <>
      <rect x="6" y="1.8" width="4" height="7.4" rx="2" />
      <path d="M3.8 7.6a4.2 4.2 0 0 0 8.4 0M8 11.8v2.4" />
    </>
  ),
  arrow: <path d="M3 8h10M9 4l4 4-4 4" />,
  resync: <path d="M13 6a5 5 0 0 0-9.2-1.3M3 10a5 5 0 0 0 9.2 1.3M3.5 2v3h3M12.5 14v-3h-3" />,
  newProject: (
    <>
      <rect x="2" y="2" width="12" height="12" rx="2.5" />
      <path d="M8 5.5v5M5.5 8h5" />
    </>
  ),
  up: <path d="M8 13V3M4 7l4-4 4 4" />,
  folder: <path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h2.8l1.5 1.5h4.7A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z" />,
} as const;

export type IconName = keyof typeof paths;

export function Icon({ name, class: extra }: { name: IconName; class?: string }) {
  return (
    <svg class={extra ? `icon ${extra}` : "icon"} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      {paths[name]}
    </svg>
  );
}

/** The heavier downward arrow of the drop zone (22 px, stroke 2.6 from the stylesheet). */
export function DropArrow() {
  return (
    <svg class="icon drop__arrow" viewBox="0 0 22 22" aria-hidden="true" focusable="false">
      <path d="M11 3v15M5 12l6 6 6-6" />
    </svg>
  );
}

/** The product mark: two offset waveforms meeting in one line, in the current text colour. */
export function ProductMark() {
  return (
    <svg class="product-mark" viewBox="0 0 26 22" aria-hidden="true" focusable="false">
      <rect x="0.5" y="0.5" width="25" height="21" rx="7" fill="none" stroke="currentColor" stroke-opacity=".35" />
      <path
        d="M5 11h2.2l1.6-5 2.4 10 2.2-8 1.8 6 1.6-3H21"
        fill="none"
        stroke="currentColor"
        stroke-width="2"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}

/** The product wordmark: the mark, then the product word. */
export function Wordmark({ label }: { label: string }) {
  return (
    <span class="wordmark" role="img" aria-label={label}>
      <ProductMark />
      <span aria-hidden="true">Corvanite</span>
    </span>
  );
}

export function PremiereIcon(props: JSX.SVGAttributes<SVGSVGElement>) {
  return (
    <svg class="editor-icon" viewBox="0 0 32 32" aria-hidden="true" focusable="false" {...props}>
      <rect width="32" height="32" rx="8" fill="#00005b" />
      <rect x="0.5" y="0.5" width="31" height="31" rx="7.5" fill="none" stroke="#9999ff" stroke-opacity=".35" />
      <text x="7.2" y="21.2" fill="#9999ff" font-size="13" font-weight="700" font-family="Heebo, sans-serif">
        Pr
      </text>
    </svg>
  );
}

export function ResolveIcon(props: JSX.SVGAttributes<SVGSVGElement>) {
  return (
    <svg class="editor-icon" viewBox="0 0 32 32" aria-hidden="true" focusable="false" {...props}>
      <rect width="32" height="32" rx="8" fill="#16191f" />
      <rect x="0.5" y="0.5" width="31" height="31" rx="7.5" fill="none" stroke="#fff" stroke-opacity=".12" />
      <g class="editor-icon__lights" opacity=".95">
        <circle cx="16" cy="12.5" r="5.5" fill="#ff6a3d" />
        <circle cx="12.5" cy="18.5" r="5.5" fill="#2fb8ff" />
        <circle cx="19.5" cy="18.5" r="5.5" fill="#7bdc4f" />
      </g>
    </svg>
  );
}

export function FinalCutIcon(props: JSX.SVGAttributes<SVGSVGElement>) {
  return (
    <svg class="editor-icon" viewBox="0 0 32 32" aria-hidden="true" focusable="false" {...props}>
      <rect width="32" height="32" rx="8" fill="#1b1b24" />
      <rect x="0.5" y="0.5" width="31" height="31" rx="7.5" fill="none" stroke="#fff" stroke-opacity=".12" />
      <path d="M9 23 L20 9 L23 11.5 L12 25.5 Z" fill="#c7a4ff" />
      <circle cx="11" cy="11" r="3.2" fill="none" stroke="#ff9f5a" stroke-width="2" />
      <circle cx="21" cy="21" r="3.2" fill="none" stroke="#5ad1ff" stroke-width="2" />
    </svg>
  );
}
