// The read-back manifest's one write.
#include "engine/export/premiere/premiere-xml-manifest.h"

#include "engine/base/json-read.h"

namespace corvanite::premiere_xml {

using json_read::orNull;

// Writes the read-back manifest as JSON, from single records up to the whole. The manifest's
// `toJson` calls the ones for clips, omitted files and precision, and passes its lists through
// `writeList`. Optional values mostly go through `orNull`, so their keys stay present with null.
// Nothing is checked or computed here; the values are those the layout put in.
Json toJson(const OmittedClip& clip) {
  return Json{{"sourceId", clip.sourceId}, {"path", clip.path}, {"kind", clip.kind}, {"reason", clip.reason}};
}

Json toJson(const PostWritePrecision& precision) {
  Json out{{"fps", precision.fps},
           {"halfFrameMs", precision.halfFrameMs},
           {"relationships", precision.relationships},
           {"maxResidualMs", orNull(precision.maxResidualMs)},
           {"pass", precision.pass}};
  // These two keys appear together or not at all: without a count of quantized links,
  // `withinHalfFrame` is left out too, rather than written as null.
  if (precision.quantizedVideoLinks) {
    out["quantizedVideoLinks"] = *precision.quantizedVideoLinks;
    out["withinHalfFrame"] = precision.withinHalfFrame;
  }
  return out;
}

// Writes one flat record for picture and sound alike; `media` tells them apart, and a picture's
// `sourceChannel` is null. `trackIndex` counts from 0, as in the layout.
Json toJson(const ReadbackClip& c) {
  Json rec;
  rec["id"] = c.id;
  rec["sourceId"] = c.sourceId;
  rec["path"] = c.path;
  rec["media"] = c.sound ? "audio" : "video";
  rec["trackIndex"] = c.trackIndex;
  rec["startFrame"] = c.startFrame;
  rec["endFrame"] = c.endFrame;
  rec["inFrame"] = c.inFrame;
  rec["outFrame"] = c.outFrame;
  rec["channels"] = c.channels;
  rec["sourceChannel"] = orNull(c.sourceChannel);
  rec["unmatched"] = c.unmatched;
  rec["sourceRole"] = c.sourceRole;
  rec["deviceId"] = c.deviceId;
  rec["sessionId"] = c.sessionId;
  rec["parentVideoId"] = orNull(c.parentVideoId);
  rec["channelId"] = c.channelId;
  rec["matchState"] = c.matchState;
  rec["matchEvidence"] = plan::toJson(c.matchEvidence);
  rec["syncGroupId"] = orNull(c.syncGroupId.get());
  rec["syncSourceId"] = c.syncSourceId;
  rec["frameOffset"] = orNull(c.frameOffset);
  // The key differs from the field's name, so a search for one won't find the other.
  rec["contentOriginFrame"] = orNull(c.contentOrigin);
  rec["confidence"] = c.confidence;
  rec["offsetSec"] = c.offsetSec;
  rec["driftPpm"] = c.driftPpm;
  rec["labelColor"] = c.labelColor;
  return rec;
}

Json toJson(const ReadbackManifest& m) {
  const auto clips = [](const std::vector<ReadbackClip>& list) {
    // The lambda picks the overload for clips; the bare name `toJson` would be ambiguous as an
    // argument.
    return json_read::writeList(list, [](const ReadbackClip& c) { return toJson(c); });
  };
  Json out;
  out["schema"] = "corvanite-production-xml-readback";
  // 2 when the plan came with an output contract, otherwise 1, as `layout` sets it.
  out["version"] = m.version;
  out["jobId"] = m.jobId;
  out["sequenceName"] = m.sequenceName;
  out["fps"] = m.fps;
  out["timebase"] = m.timebase;
  out["sequenceDurationFrames"] = m.sequenceDurationFrames;
  out["unmatchedBoundaryFrame"] = orNull(m.unmatchedBoundaryFrame);
  out["video"] = clips(m.video);
  out["audio"] = clips(m.audio);
  out["omitted"] = json_read::writeList(m.omitted, [](const OmittedClip& c) { return toJson(c); });
  // Tracks appear in the order they were named: those with plan labels first, then those with
  // default names.
  out["trackLabels"] = json_read::writeList(m.trackLabels, [](const NamedTrack& t) {
    return Json{{"kind", t.sound ? "audio" : "video"}, {"trackIndex", t.trackIndex}, {"name", t.name}};
  });
  // Both branches must be Json for the conditional to compile, hence the explicit null.
  out["outputContract"] = m.outputContract ? toJson(*m.outputContract) : Json(nullptr);
  out["postWritePrecision"] = toJson(m.postWritePrecision);
  return out;
}

}  // namespace corvanite::premiere_xml
