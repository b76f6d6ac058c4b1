// The first half of build: the gates that run before the tracks are laid out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/export/premiere/premiere-xml-rows.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"

namespace corvanite::premiere_xml::detail {

namespace v = values;

// Packs a refusal as its code and a JSON text of the details. Without details the text is JSON
// null, so it can be parsed either way.
Failure refusal(const char* code, const RefusalDetail& detail) {
  if (detail.empty()) return Failure{code, toJsonText(nullptr)};
  Json record = Json::object();
  for (const auto& [key, value] : detail) record[key] = std::visit([](const auto& v) { return Json(v); }, value);
  return Failure{code, toJsonText(record)};
}

namespace {

// The measurement label a witness must carry for its waveform lag to be counted in framePrecision.
constexpr const char* kFineMeasurement = "bounded-fine-onset-v5";

// Rounds first, then limits while the value is still a double, so a huge number cannot overflow
// the int. With limits 1 and 32, 0 gives 1 and 40.2 gives 32.
int clampInt(double value, int low, int high) {
  return static_cast<int>(std::min<double>(std::max<double>(jsRound(value), low), high));
}

// With a contract, what a row claims must be complete enough to check.
bool semanticRowOk(const PreparedRow& r, const PremiereInputRow& raw, bool chronology) {
  // Reads both forms of the row: the cleaned one for its texts, the raw one where normalise has
  // already put a default in place of something missing or of the wrong type.
  if (r.sourceRole != "camera" && r.sourceRole != "recorder") return false;
  if (r.matchState != "matched" && r.matchState != "ambiguous" && r.matchState != "unmatched") return false;
  if (r.deviceId.empty() || r.sessionId.empty() || r.channelId.empty()) return false;
  // Missing evidence fails every row. An empty list fails only a matched row, and not when an edit
  // took its evidence away.
  if (!raw.matchEvidence) return false;
  if (!r.unmatched && raw.matchEvidence->empty() && !r.evidenceRemovedByEdit) return false;
  for (const auto* field : {&raw.confidence, &raw.offsetSec, &raw.driftPpm}) {
    if (field->state == plan::FieldState::wrongType) return false;
  }
  // With chronology a matched row must name its group and an unmatched one must not, since the
  // overlap and group gates in prepare go by that name.
  if (chronology) {
    if (!r.unmatched && (!r.syncGroupId.present() || r.syncGroupId.value.empty())) return false;
    if (r.unmatched && (r.syncGroupId.present() || r.syncGroupId.state == plan::FieldState::wrongType)) return false;
  }
  return true;
}

int labelColour(const PreparedRow& r, const PremiereInputRow& raw, bool hasContract) {
  double colour;
  if (hasContract) {
    // A missing colour becomes NaN, which fails the comparisons below and so falls through to the
    // colours by state and role. Without a contract the row's own colour is ignored.
    colour = raw.labelColor.value_or(std::numeric_limits<double>::quiet_NaN());
  } else {
    colour = r.unmatched ? 6 : 1;
  }
  if (colour == -1) return -1;
  if (v::isWhole(colour) && colour >= 0 && colour <= 15) return static_cast<int>(colour);
  // Must come before the unmatched test, because an ambiguous row is unmatched as well. With a
  // contract, an ambiguous row of colour 22 gets 6 here, not 11.
  if (r.matchState == "ambiguous") return 6;
  if (r.unmatched) return 11;
  return r.sourceRole == "camera" ? 9 : 13;
}

std::string cleaned(const std::string& text) { return cleanText(text, std::string::npos); }

std::string cleanedOr(const std::string& text, std::string_view fallback) {
  std::string t = cleaned(text);
  return t.empty() ? std::string(fallback) : t;
}

// Makes the row the later steps work on, with cleaned texts and defaults filled in. What was
// missing can no longer be told from the result, so semanticRowOk and framePrecision also take the
// raw row.
PreparedRow normalise(const PremiereInputRow& raw, bool shelf, const PremiereXmlInput& input) {
  PreparedRow r;
  r.shelf = shelf;
  // Has to come first, because the lines below overwrite the copied texts. The path is left as
  // given, since cleaning could make it point to another file.
  static_cast<RowNames&>(r) = raw;  // the kind, path and flags as given; the texts cleaned
  r.id = cleaned(raw.id);
  r.nodeId = cleaned(raw.nodeId);
  r.name = cleanedOr(raw.name, "Media");
  r.reason = cleaned(raw.reason);
  r.sourceTimecode = cleaned(raw.sourceTimecode);
  r.sourceRole = cleanedOr(raw.sourceRole, r.video() ? "camera" : "recorder");
  r.deviceId = cleaned(raw.deviceId);
  r.sessionId = cleaned(raw.sessionId);
  r.channelId = cleaned(raw.channelId);
  r.matchState = cleanedOr(raw.matchState, shelf ? "unmatched" : "matched");
  // Only a placement in the state "matched" counts as matched. An ambiguous row keeps its place in
  // the programme but is handled as unmatched from here on.
  r.unmatched = shelf || r.matchState != "matched";
  // Not cleaned: framePrecision looks up the ids cited in the evidence by exact comparison with
  // this one.
  r.syncSourceId = raw.syncSourceId;
  if (raw.parentVideoId) r.parentVideoId = cleaned(*raw.parentVideoId);
  r.syncGroupId = raw.syncGroupId;
  if (r.syncGroupId.present()) r.syncGroupId.value = cleaned(r.syncGroupId.value);
  if (raw.matchEvidence) r.matchEvidence = *raw.matchEvidence;
  r.frameOffset = raw.frameOffset;
  r.atSec = raw.atSec.value_or(0);
  r.inSec = raw.inSec.value_or(0);
  r.outSec = raw.outSec.value_or(0);
  r.videoTrack = raw.videoTrack;
  r.audioTrack = raw.audioTrack;
  r.audioChannels = clampInt(raw.audioChannels.value_or(1), 1, 32);
  r.sampleRate = raw.sampleRate ? clampInt(*raw.sampleRate, 8000, 1 << 30) : 48000;
  // The row's own size comes first, then the sequence's, then 1920 x 1080, each held to at least
  // 16.
  r.width = clampInt(raw.width.value_or(input.width.value_or(1920)), 16, 1 << 20);
  r.height = clampInt(raw.height.value_or(input.height.value_or(1080)), 16, 1 << 20);
  r.layout = raw.audioStreams;
  r.sourceFrameRate = raw.sourceFrameRate;
  r.confidence = raw.confidence.valueOr(0);
  r.offsetSec = raw.offsetSec.valueOr(0);
  r.driftPpm = raw.driftPpm.valueOr(0);
  return r;
}

// A row the document can place and link.
bool safeRow(const PremiereInputRow& raw) {
  // A row needs a known kind, times that are present and not negative, and an out point after its
  // in point.
  if (raw.kind != "video" && raw.kind != "audio") return false;
  if (!raw.atSec || !raw.inSec || !raw.outSec || *raw.atSec < 0 || *raw.inSec < 0 || *raw.outSec <= *raw.inSec)
    return false;
  // The document half dereferences the encoded path without a check and relies on this test.
  return encodedPath(raw.path).has_value();
}

// The record points into the evidence held by the rows, so the rows must not be resized while
// these exist.
struct Evidence {
  std::string key, i, j;
  const MatchEvidence* record;
};

// Frame precision: content origins, then every cited pair measured
// again against the written frames. Returns the first failing gate.
std::optional<Failure> framePrecision(std::vector<PreparedRow>& rows, const std::vector<PremiereInputRow>& raws, double fps,
                                      PostWritePrecision& summary) {
  // Every matched row names its group, source and whole frame offset.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Offsets are whole frame counts and mean something only at the rate they were counted at, so
    // that rate must equal the sequence's exactly.
    const PreparedRow& r = rows[i];
    if (r.unmatched) continue;
    const auto offset = r.frameOffset;
    const auto offsetFps = raws[i].frameOffsetFps;
    if (!r.syncGroupId.present() || r.syncGroupId.value.empty() || r.syncSourceId.empty() ||
        !offset || !v::isWhole(*offset) || !offsetFps || *offsetFps != fps) {
      return refusal("XML_FRAME_PRECISION_METADATA_INVALID", RefusalDetail{{"index", i}});
    }
  }
  // One frame base per sync group; one origin per source.
  std::vector<std::string> groupOrder;
  std::map<std::string, std::vector<std::size_t>> groups;
  std::set<std::string> pictureSources;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].unmatched) continue;
    const std::string& g = rows[i].syncGroupId.value;
    if (groups.find(g) == groups.end()) groupOrder.push_back(g);
    groups[g].push_back(i);
    if (rows[i].video()) pictureSources.insert(rows[i].syncSourceId);
  }
  std::map<std::string, long long> originBySource;
  for (const std::string& g : groupOrder) {
    std::vector<double> candidates;
    for (std::size_t i : groups[g]) {
      const PreparedRow& r = rows[i];
      // The base frame this row implies for its group. At 25 fps, a row at 10 s with in point 2 s
      // and offset 40 gives 200 - 40 = 160.
      candidates.push_back((r.atSec - r.inSec) * fps - *r.frameOffset);
    }
    std::sort(candidates.begin(), candidates.end());
    // The median, so one stray row among three or more does not shift the base for the others.
    // With an even count it is the upper of the two middle values.
    const long long base = static_cast<long long>(jsRound(candidates[candidates.size() / 2]));
    for (std::size_t i : groups[g]) {
      PreparedRow& r = rows[i];
      const double continuous = (r.atSec - r.inSec) * fps;
      const long long origin = base + static_cast<long long>(*r.frameOffset);
      const double delta = double(origin) - continuous;
      // Half a frame is the most that rounding may cost, plus a little slack. With base 160 and
      // offset 40 the origin is 200: a row at 200.4 passes and one at 200.6 is refused.
      if (std::fabs(delta) > 0.5005) {
        return refusal("XML_FRAME_BASE_INCONSISTENT",
                       RefusalDetail{{"syncGroupId", g}, {"sourceId", r.syncSourceId}, {"deltaFrames", delta}});
      }
      // Pieces cut from one source must agree on its origin, across groups too, since this map is
      // shared by all of them.
      const auto known = originBySource.find(r.syncSourceId);
      if (known != originBySource.end() && known->second != origin) {
        return refusal("XML_SOURCE_ORIGIN_INCONSISTENT", RefusalDetail{{"sourceId", r.syncSourceId}});
      }
      originBySource[r.syncSourceId] = origin;
      r.contentOrigin = origin;
    }
  }
  // The cited pairs, a later record of a pair replacing an earlier one.
  std::vector<Evidence> pairs;
  std::map<std::string, std::size_t> pairIndex;
  for (const PreparedRow& r : rows) {
    if (r.unmatched) continue;
    for (const MatchEvidence& e : r.matchEvidence) {
      if (!e.i || !e.j || !e.lagSec) continue;
      const std::string &i = *e.i, &j = *e.j;
      // The key is the same for both directions of a pair, but i and j are kept as cited, because
      // the sign of the lag depends on their order.
      const std::string key = i < j ? i + "|" + j : j + "|" + i;
      const auto [found, added] = pairIndex.try_emplace(key, pairs.size());
      if (added) {
        pairs.push_back({key, i, j, &e});
      } else {
        pairs[found->second] = {key, i, j, &e};
      }
    }
  }
  // In milliseconds: 20 at 25 fps.
  const double halfFrameMs = 500 / fps;
  int quantised = 0;
  bool within = true;
  std::optional<double> maxResidual;
  for (const Evidence& p : pairs) {
    const auto oi = originBySource.find(p.i);
    const auto oj = originBySource.find(p.j);
    // Only matched rows have an origin, so evidence citing an unmatched or absent source is
    // refused.
    if (oi == originBySource.end() || oj == originBySource.end()) {
      return refusal("XML_FRAME_EVIDENCE_SOURCE_MISSING", RefusalDetail{{"pair", p.key}});
    }
    const auto& witnesses = p.record->witnesses;
    const bool witnessesOk = witnesses && witnesses->size() == 3 &&
                             std::all_of(witnesses->begin(), witnesses->end(),
                                         [](const Witness& w) { return w.residualSec.has_value(); });
    if (!witnessesOk) return refusal("XML_OUTPUT_CONTRACT_INVALID", RefusalDetail{{"pair", p.key}});

    const double lagSec = *p.record->lagSec;
    // The lag runs from i to j, so the written distance is the origin of j less that of i.
    const long long writtenFrames = oj->second - oi->second;
    const double written = double(writtenFrames) / fps;
    std::vector<double> measured;
    bool allFine = true;
    for (const Witness& w : *witnesses) {
      measured.push_back(lagSec + *w.residualSec);
      const bool fine = w.measurement == kFineMeasurement;
      // A fine witness adds a second reading. If its waveform lag is missing the reading is NaN,
      // which makes the residual non-finite and refuses the pair.
      if (fine) measured.push_back(lagSec + w.waveformLagSec.value_or(std::numeric_limits<double>::quiet_NaN()));
      const auto similarity = w.waveformSimilarity;
      allFine = allFine && fine && similarity && *similarity >= 0.12 && *similarity <= 1;
    }
    double residual = 0;
    // Tracked apart from the maximum, because std::max keeps the old residual when the new value
    // is NaN and the bad reading would go unnoticed.
    bool finite = true;
    for (double m : measured) {
      finite = finite && std::isfinite(m);
      residual = std::max(residual, std::fabs(written - m) * 1000);
    }
    if (!finite) residual = std::numeric_limits<double>::quiet_NaN();

    // A picture pair measured between two frames may sit on either of them.
    bool isQuantised = false;
    const std::string& mode = p.record->quantization;
    const bool pi = pictureSources.count(p.i) != 0, pj = pictureSources.count(p.j) != 0;
    if (finite && !measured.empty()) {
      const auto [lowIt, highIt] = std::minmax_element(measured.begin(), measured.end());
      const double low = *lowIt, high = *highIt;
      const double centre = (low + high) * fps / 2;
      const double floorFrame = std::floor(centre), ceilFrame = std::ceil(centre);
      auto farthest = [&](double frame) {
        double d = 0;
        for (double m : measured) d = std::max(d, std::fabs(frame / fps - m));
        return d;
      };
      // Takes the frame whose farthest reading is nearer, and the lower one on a tie. At 25 fps,
      // readings from 0.130 to 0.146 s centre on frame 3.45; frame 3 is at most 26 ms away and
      // frame 4 is 30, so 3 is chosen. Its 26 ms exceeds the 20 ms limit but can still pass as
      // quantised.
      const double chosen = farthest(ceilFrame) < farthest(floorFrame) ? ceilFrame : floorFrame;
      const double spreadFrames = (high - low) * fps;
      const bool driftLine = mode == "nearest-video-frame-drift-line";
      // The plain mode needs a picture on both sides; the drift-line and last-resort modes need
      // one on either side.
      const bool nearestModes = (mode == "nearest-video-frame" && pi && pj) ||
                                ((driftLine || mode == "nearest-video-frame-last-resort") && (pi || pj));
      // Six readings mean that all three witnesses were fine and gave two each.
      if (nearestModes && measured.size() == 6 && allFine) {
        // A drift line may spread over almost two frames and miss by up to one and a half; the
        // other modes get one frame for both.
        isQuantised = spreadFrames < (driftLine ? 2 : 1) && residual < (driftLine ? 1500 : 1000) / fps &&
                      double(writtenFrames) == chosen;
      }
      if (!isQuantised && mode == "nearest-global-frame" && (pi || pj)) {
        // This mode accepts the frame on either side of the centre and does not ask for fine
        // witnesses.
        isQuantised = spreadFrames < 1 && residual < 1000 / fps &&
                      (double(writtenFrames) == floorFrame || double(writtenFrames) == ceilFrame);
      }
    }
    // A pair passes within half a frame, or beyond it only when the quantisation rules above
    // allowed it.
    if (!std::isfinite(residual) || (residual > halfFrameMs + 0.01 && !isQuantised)) {
      return refusal("XML_POST_WRITE_RESIDUAL_EXCEEDS_HALF_FRAME",
                     RefusalDetail{{"pair", p.key},
                          {"residualMs", std::isfinite(residual) ? DetailValue(residual) : DetailValue(nullptr)},
                          {"thresholdMs", halfFrameMs}});
    }
    if (isQuantised) ++quantised;
    // Turns false when a pair passed only through quantisation, so the summary still shows that
    // the half-frame limit was exceeded.
    within = within && residual <= halfFrameMs + 0.01;
    maxResidual = std::max(maxResidual.value_or(residual), residual);
  }
  const bool removedByEdit =
      std::any_of(rows.begin(), rows.end(), [](const PreparedRow& r) { return r.evidenceRemovedByEdit; });
  // A precision claim without a single measured pair is refused, unless an edit removed some row's
  // evidence.
  const bool pass = !pairs.empty() || removedByEdit;
  summary = PostWritePrecision{fps, halfFrameMs, pairs.size(), maxResidual, pass, quantised, within};
  if (!pass) return refusal("XML_POST_WRITE_PRECISION_EMPTY");
  return std::nullopt;
}

// Start and end frames. `in` is the source frame that truly plays at the rounded start, so
// the mapping errs by at most half a frame; where that would carry `out` past
// the clip's declared length the clip ends a frame early instead of slipping.
void placeFrames(PreparedRow& r, double fps) {
  const long long inF = v::frames(r.inSec, fps);
  const long long outF = v::frames(r.outSec, fps);
  // Rows with a content origin count from that shared frame, so pieces of one source cannot drift
  // apart through rounding their own times.
  r.start = r.contentOrigin ? *r.contentOrigin + inF : v::frames(r.atSec, fps);
  // A matched row takes its length from its source frames. An unmatched one has its end computed
  // from its time on the timeline. Both get at least one frame.
  if (!r.unmatched) {
    r.end = r.start + std::max(1LL, outF - inF);
  } else {
    r.end = std::max(r.start + 1, v::frames(r.atSec - r.inSec + r.outSec, fps));
  }
  r.duration = std::max(1LL, outF);
  const double origin = r.contentOrigin ? double(*r.contentOrigin) : (r.atSec - r.inSec) * fps;
  long long in = std::max(0LL, static_cast<long long>(jsRound(double(r.start) - origin)));
  long long length = r.end - r.start;
  if (in + length > r.duration) {
    // Start 250, origin 199.4, length 50 and duration 100 give in 51, and 51 + 50 would pass 100.
    // The length drops to 49 and the end to 299. If no frame is left, the length stays 1 and the
    // in point moves back instead, so out never exceeds the duration.
    length = std::max(1LL, r.duration - in);
    in = std::min(in, r.duration - length);
  }
  r.end = r.start + length;
  r.in = in;
  r.out = in + length;
}

}  // namespace

// Runs the gates in order and returns the first refusal. The order matters: times are shifted to 0
// before the shelf is packed, rows are normalised before precision is checked, and framePrecision
// sets the content origins that placeFrames reads. The overlap, marker and group steps then work
// on the final frames.
Expected<Prepared> prepare(const PremiereXmlInput& input) {
  Prepared p;
  // The rate, and a rate the timebase cannot state.
  const auto r = input.fps ? rate(*input.fps) : std::nullopt;
  if (!r) return refusal("XML_BAD_RATE");
  if (!representable(*r)) {
    return refusal("XML_RATE_NOT_REPRESENTABLE", RefusalDetail{{"fps", r->fps}, {"timebase", r->timebase}});
  }
  p.rate = *r;
  const double fps = r->fps;

  // The contract, and the rate its frame offsets were counted at.
  p.contract = input.outputContract;
  p.trackLabels = input.trackLabels;
  if (!validOutputContract(p.contract, p.trackLabels)) return refusal("XML_OUTPUT_CONTRACT_INVALID");
  p.hasContract = p.contract.has_value();
  const bool enforced = p.hasContract && p.contract->framePrecisionValidated;
  if (enforced) {
    const auto offsetFps = p.contract->frameOffsetFps;
    if (!offsetFps || *offsetFps != fps) return refusal("XML_FRAME_RATE_CONTRACT_MISMATCH");
  }
  const bool chronology = p.hasContract && p.contract->chronology();

  // Something to place; the programme starts at frame 0.
  std::vector<PremiereInputRow> raws = input.placements;
  if (raws.empty()) return refusal("XML_NO_PLACEMENTS");
  std::optional<double> earliest;
  for (const PremiereInputRow& row : raws) {
    if (row.atSec) earliest = std::min(earliest.value_or(*row.atSec), *row.atSec);
  }
  if (earliest) {
    for (PremiereInputRow& row : raws) {
      // The frame offsets need no such shift, because framePrecision derives each group's base
      // from the shifted times. Rows without a time are passed over here and refused later by
      // safeRow.
      if (row.atSec) *row.atSec -= *earliest;
    }
  }
  // Rows from this index on came from the shelf; normalise is told so below.
  const std::size_t placementCount = raws.size();

  // The shelf after the synced programme, each lane packed on its own.
  long long syncedEnd = 0;
  std::set<std::pair<std::string, std::string>> known;
  const auto keyOf = [](const PremiereInputRow& row) {
    return std::pair<std::string, std::string>{cleanedOr(row.nodeId, cleaned(row.id)), row.path};
  };
  for (const PremiereInputRow& row : raws) {
    const auto &at = row.atSec, &in = row.inSec, &out = row.outSec;
    if (at && in && out && *out > *in) {
      const long long inF = v::frames(*in, fps);
      // The row's end in frames, at least one past its start: at 250 with in 50 and out 100 it
      // ends at 300.
      syncedEnd = std::max(syncedEnd, v::frames(*at, fps) + std::max(inF + 1, v::frames(*out, fps)) - inF);
    }
    known.insert(keyOf(row));
  }
  std::map<std::string, long long> cursors;
  for (std::size_t k = 0; k < input.unmatched.size(); ++k) {
    const PremiereInputRow& u = input.unmatched[k];
    const auto key = keyOf(u);
    // Skips a medium that is already placed or was listed before, going by its id and path
    // together. This runs before the checks below, so a repeated row cannot cause a refusal.
    if (!known.insert(key).second) continue;
    const double in = u.inSec.value_or(0);
    const auto out = u.outSec ? u.outSec : u.durationSec;
    // Checked before the omission below, so a bad row refuses the document even when unmatched
    // media are left out.
    if (!out || *out <= in) return refusal("XML_UNSAFE_UNMATCHED", RefusalDetail{{"index", k}});
    const std::string reason = cleanedOr(u.reason, "NO_COMMON_AUDIO");
    if (!input.includeUnmatched) {
      p.omitted.push_back({key.first, key.second, u.kind, reason});
      continue;
    }
    const bool video = u.kind == "video";
    const auto &videoLane = u.videoTrack, &audioLane = u.audioTrack;
    const bool keepsSound = u.keepCameraAudio && u.hasAudio;
    std::vector<std::string> lanes;
    // The prefix keeps video lane 1 and audio lane 1 apart in the cursor map.
    if (video && videoLane && *videoLane >= 0) lanes.push_back("v" + jsNumberText(*videoLane));
    if (audioLane && *audioLane >= 0 && (!video || keepsSound)) lanes.push_back("a" + jsNumberText(*audioLane));
    if (lanes.empty()) lanes.push_back("shelf");
    long long start = syncedEnd;
    // Starts after the fullest of the row's lanes, so its picture and sound stay together. With
    // the programme ending at 300, a 50-frame row on v1 takes 300 to 350, the next one on v1 and
    // a1 starts at 350, and one on v2 starts at 300.
    for (const std::string& lane : lanes) start = std::max(start, cursors[lane]);
    const long long length = std::max(1LL, v::frames(*out, fps) - v::frames(in, fps));
    for (const std::string& lane : lanes) cursors[lane] = start + length;
    // Set only once a row really goes on the shelf; otherwise the marker step further down may
    // still choose a frame.
    if (!p.boundaryFrame) p.boundaryFrame = syncedEnd;
    PremiereInputRow row = u;
    row.atSec = double(start) / fps;
    row.inSec = in;
    row.outSec = *out;
    row.reason = reason;
    raws.push_back(std::move(row));
  }

  // Each row: placeable, and with a contract semantically complete.
  for (std::size_t i = 0; i < raws.size(); ++i) {
    if (!safeRow(raws[i])) return refusal("XML_UNSAFE_PLACEMENT", RefusalDetail{{"index", i}});
    PreparedRow row = normalise(raws[i], i >= placementCount, input);
    if (p.hasContract && !semanticRowOk(row, raws[i], chronology)) {
      return refusal("XML_OUTPUT_MANIFEST_INVALID", RefusalDetail{{"index", i}});
    }
    row.labelColor = labelColour(row, raws[i], p.hasContract);
    // Rows are pushed in step with the raw ones, so index i means the same row in both when
    // framePrecision reads them together.
    p.rows.push_back(std::move(row));
  }

  // Frame precision, when the contract claims it.
  if (enforced) {
    if (auto failure = framePrecision(p.rows, raws, fps, p.postWritePrecision)) return *failure;
  } else {
    // Without an enforced claim nothing is measured, and the summary says so with zero pairs and
    // no largest residual.
    p.postWritePrecision = PostWritePrecision{fps, 500 / fps, 0, std::nullopt, true, std::nullopt, true};
  }

  // Start and end frames.
  for (PreparedRow& row : p.rows) placeFrames(row, fps);

  // Verified groups never overlap.
  if (chronology) {
    for (std::size_t a = 0; a < p.rows.size(); ++a) {
      const PreparedRow& left = p.rows[a];
      if (left.unmatched) continue;
      for (std::size_t b = a + 1; b < p.rows.size(); ++b) {
        const PreparedRow& right = p.rows[b];
        if (right.unmatched || right.syncGroupId.value == left.syncGroupId.value) continue;
        // Compares rows of different groups whatever their track. Ends are exclusive, so a group
        // may start on the frame where another ends.
        if (left.start < right.end && right.start < left.end) {
          return refusal("XML_OUTPUT_COMPONENT_OVERLAP",
                         RefusalDetail{{"left", "group:" + left.syncGroupId.value},
                              {"right", "group:" + right.syncGroupId.value},
                              {"startFrame", std::max(left.start, right.start)},
                              {"endFrame", std::min(left.end, right.end)}});
        }
      }
    }
  }

  // The shelf marker only where every warning row follows the programme.
  if (!p.boundaryFrame) {
    long long programmeEnd = 0;
    std::optional<long long> firstWarning;
    for (const PreparedRow& row : p.rows) {
      if (row.unmatched) {
        firstWarning = std::min(firstWarning.value_or(row.start), row.start);
      } else {
        programmeEnd = std::max(programmeEnd, row.end);
      }
    }
    // With matched rows ending at 300 and warnings at 300 and 350, the marker goes to 300. A
    // warning that starts at 120, inside the programme, means no marker.
    if (firstWarning && *firstWarning >= programmeEnd) p.boundaryFrame = firstWarning;
  }

  // Group ids, their count and their members.
  if (chronology) {
    // Numbers start at 1 and have no leading zero, so "sync-group-0" and "sync-group-01" are
    // refused.
    static const std::regex groupPattern("^sync-group-[1-9][0-9]*$");
    std::vector<std::string> order;
    std::map<std::string, std::set<std::string>> members;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
      const PreparedRow& row = p.rows[i];
      if (row.unmatched) continue;
      const std::string g = row.syncGroupId.present() ? row.syncGroupId.value : std::string();
      if (!std::regex_match(g, groupPattern)) return refusal("XML_OUTPUT_GROUP_INVALID", RefusalDetail{{"index", i}});
      if (members.find(g) == members.end()) order.push_back(g);
      // A set of node ids, so several pieces of one source count as one member and cannot complete
      // a group by themselves.
      members[g].insert(row.nodeId);
    }
    const auto verified = p.contract->chronologyVerifiedGroups.get();
    if (!verified || double(order.size()) != *verified) return refusal("XML_OUTPUT_GROUP_COUNT_MISMATCH");
    for (const std::string& g : order) {
      if (members[g].size() < 2) return refusal("XML_OUTPUT_GROUP_INCOMPLETE", RefusalDetail{{"syncGroupId", g}});
    }
  }

  p.jobId = cleaned(input.jobId);
  p.sequenceName = cleaned(input.sequenceName);
  p.width = clampInt(input.width.value_or(1920), 16, 1 << 20);
  p.height = clampInt(input.height.value_or(1080), 16, 1 << 20);
  return p;
}

}  // namespace corvanite::premiere_xml::detail
