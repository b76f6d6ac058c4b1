// The shared test records, shaped for the timeline's tables: a clip by its
// place, a lane by its label, a model ending with its last clip.

import type { TimelineClip, TimelineModel, TimelineTrack } from "../../../src/store/model";
import * as shared from "../../support/fixtures";

export function clip(id: string, atSec: number, durationSec: number, extra: Partial<TimelineClip> = {}): TimelineClip {
  return shared.clip(id, { atSec, durationSec, outSec: durationSec, ...extra });
}

export function track(id: string, label: string, clips: string[] = []): TimelineTrack {
  return shared.track(id, { label, clips });
}

export function model(clips: TimelineClip[], tracks: TimelineTrack[], extra: Partial<TimelineModel> = {}): TimelineModel {
  const end = clips.reduce((m, c) => Math.max(m, c.atSec + c.durationSec), 0);
  return shared.model(tracks, clips, { durationSec: end + 2, programmeEndSec: end, ...extra });
}
