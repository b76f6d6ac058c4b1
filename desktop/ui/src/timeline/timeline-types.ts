// The records the timeline view reads are the session's own (the engine's
// timeline model, its clips and lanes, waveform peaks); this names the few
// the view needs.

export type { TimelineClip, TimelineModel, TimelineTrack, WaveformPeaks } from "../store/model";
import type { WaveformPeaks } from "../store/model";

/** Waveform peaks by media path, as the session keeps them. */
export type PeaksMap = Record<string, WaveformPeaks | null | undefined>;
