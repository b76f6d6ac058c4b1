// The timeline's fixed measures, in CSS pixels and seconds.

export const LANE_H = 60;
export const LANE_GAP = 6;
export const LANE_STEP = LANE_H + LANE_GAP;
export const HEAD_W = 150;
export const CLIP_TOP = 5;
export const CLIP_H = 52;
export const WAVE_H = CLIP_H - 22;
/** Top of the waveform band inside a clip (the name runs above it). */
export const WAVE_TOP = 18;
export const ZOOM_MIN = 0.02;
export const ZOOM_MAX = 400;
export const DEFAULT_VIEW_W = 1000;
export const NAME_MIN_W = 54;
export const MIN_CLIP_W = 3;
/** Clips further than this outside the view are not drawn. */
export const CULL_MARGIN = 4;
/** The drawn part of a clip never reaches further out than this. */
export const DRAW_OVERHANG = 8;
/** Lane area padding above the first lane and below the last. */
export const LANES_PAD_TOP = 10;
export const LANES_PAD_BOTTOM = 96;
/** Room the divider takes between the video and the audio lanes (its line and margins). */
export const DIVIDER_H = 11;
export const RULER_H = 34;
export const SCRUB_EDGE = 24;
export const DEFAULT_FPS = 25;
