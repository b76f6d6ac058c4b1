// Recall after a solve: each clip the solve left alone is located by its
// whole waveform (its kept 8 kHz samples) in every placed recording of
// another device, and, when none of them places it, in the long recordings
// the solve left alone too (so many short clips of one recorder still find
// it); the clips `recall::decide` accepts join the solve as links seeded into
// one more solve, which refines positions and measures clocks over them like
// any other link. Each link carries the witnesses of its place, and every
// other device that agrees adds a second link, so the publication gate judges
// recalled links like the solver's and a clip keeps its place when one link is
// refused. A clip held only by the recordings of one device gets the same
// look from the long recordings covering it: it leaves its group
// (AMBIGUOUS_MATCH) when they hear its sound at two places or elsewhere, and
// gains their links when they agree. What was decided goes into the report
// (`SyncState::recall`). What a pair measured is kept for later runs
// (worker-recall-store.h).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "engine/base/ordered-pool.h"
#include "engine/base/sync.h"
#include "engine/core/align.h"
#include "engine/core/plan-semantic-gate.h"
#include "engine/core/recall.h"
#include "engine/core/solve.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/envelope-decoder.h"
#include "engine/media/envelope-window-reader.h"
#include "engine/worker/worker-steps.h"

namespace corvanite::worker {
namespace {

using envelope::AnalysedRow;

constexpr double kKeptRateHz = 8000;
// The search runs on block means of four kept samples: a sixteenth of the
// transform work, and still a place within a millisecond (fine timing
// measures every link again anyway).
constexpr int kDecimation = 4;
constexpr double kRecallRateHz = kKeptRateHz / kDecimation;
// Largest shift a re-timing may give a recalled place before its answer is
// moved through the correction.
constexpr double kStaleShiftSec = 0.05;

// Window reads are bounded; consecutive ones cut the kept samples end to end.
std::vector<envelope::ReadRange> soundWindows(const AnalysedRow& row) {
  std::vector<envelope::ReadRange> out;
  for (double at = 0; at < row.durationSec - 0.1; at += envelope::kMaxWindowSec)
    out.push_back({at, std::min(envelope::kMaxWindowSec, row.durationSec - at - 0.05)});
  return out;
}

// How a row's sound is read for the recall.
envelope::EnvelopeSettings soundSettings(const AnalysedRow& row, const sync_settings::SyncSettings& cfg) {
  envelope::EnvelopeSettings settings = cfg.analysis.envelope;
  if (!row.channelMode.empty()) settings.channelMode = row.channelMode;
  settings.spectralWitness = true;  // a windowed read keeps the samples
  settings.samplesOnly = true;      // the recall reads nothing else
  return settings;
}

// One window of a row's sound: its first channel at the analysis rate, in
// block means; nothing when it cannot be read (the sound then ends before it).
std::optional<std::vector<float>> readSoundWindow(envelope::EnvelopeWindowReader& reader, const AnalysedRow& row,
                                                  const envelope::ReadRange& range,
                                                  const sync_settings::SyncSettings& cfg) {
  const envelope::EnvelopeSettings settings = soundSettings(row, cfg);
  envelope::MediaInfo media;
  media.channels = std::max(1, row.channels);
  if (row.audioStream) media.audioStream = *row.audioStream;
  const auto read = reader.read(row.path, settings, nullptr, media, range);
  if (!read.ok || read.channelPcm.empty() || read.pcmSampleRate != kKeptRateHz) return std::nullopt;
  const auto& pcm = read.channelPcm.front();
  std::vector<float> out;
  out.reserve(pcm.size() / kDecimation);
  for (std::size_t k = 0; k + kDecimation <= pcm.size(); k += kDecimation) {
    float sum = 0;
    for (int m = 0; m < kDecimation; ++m) sum += pcm[k + static_cast<std::size_t>(m)];
    out.push_back(sum / kDecimation);
  }
  return out;
}

// What a pair's peak rests on, as the recall store keys it: each file as
// the analysis cache keys it with the stream, channels and length read, and
// how the recall reads and measures (bump the version when that changes).
// Nothing when a file's status cannot be read.
std::optional<std::string> peakKeyText(const AnalysedRow& clip, const AnalysedRow& partner,
                                       const sync_settings::SyncSettings& cfg,
                                       double minOverlapSec) {
  std::string text = "recall-2|" + std::to_string(kDecimation) + "|" + jsNumberText(envelope::kMaxWindowSec) + "|" +
                     jsNumberText(minOverlapSec);
  for (const AnalysedRow* row : {&clip, &partner}) {
    const auto file = envelope::cacheKeyText(row->path, soundSettings(*row, cfg));
    if (!file) return std::nullopt;
    text += "|" + *file + "|" + (row->audioStream ? std::to_string(*row->audioStream) : std::string("-")) + "|" +
            std::to_string(std::max(1, row->channels)) + "|" + jsNumberText(row->durationSec);
  }
  return text;
}

std::string deviceOf(const plan::PlanOptions& planOptions, const std::string& id) {
  const std::string* key = planOptions.deviceKeyBySourceId.find(id);
  if (key && !key->empty()) return *key;
  return "src:" + id;
}

}  // namespace

RecallOutcome recallLoneClips(SyncState& s, StageIo& io, const Rows& rows, const align::SolveResult& solve,
                              const align::AlignConfig& config) {
  std::map<std::string, std::size_t> groupSize;
  for (const auto& g : solve.groups) {
    for (const auto& id : g) groupSize[id] = g.size();
  }
  std::vector<const AnalysedRow*> lone, placed;
  for (const auto& row : rows) {
    auto size = groupSize.find(row.id);
    if (size == groupSize.end() || row.path.empty()) continue;
    (size->second >= 2 ? placed : lone).push_back(&row);
  }
  // Clips held by the recordings of one device only: a sound that occurs
  // twice can join a take that heard one copy; the long recordings that
  // cover the clip's place tell.
  std::map<std::string, std::set<std::string>> linkedDevices;
  for (const auto& link : solve.links) {
    linkedDevices[link.i].insert(deviceOf(s.planOptions, link.j));
    linkedDevices[link.j].insert(deviceOf(s.planOptions, link.i));
  }
  std::vector<const AnalysedRow*> thin;
  for (const AnalysedRow* row : placed) {
    if (row->kind == "video" && linkedDevices[row->id].size() == 1) thin.push_back(row);
  }
  if (lone.empty() && thin.empty()) return {};

  static const sync::SyncEngine engine;
  recall::Settings settings;
  settings.minPeakRatio = config.minPeakRatio;
  if (config.ambiguityRatio > 0) settings.clearRatio = config.ambiguityRatio;

  // Which long recordings each clip is looked for in, in the order a
  // one-at-a-time look would take them.
  // A lone clip is looked for in the placed recordings first; only when none
  // of them places it, in the long recordings that are alone too (so many
  // short clips of one recorder that the solve could not join still find it).
  struct Look {
    const AnalysedRow* clip = nullptr;
    bool thin = false;
    std::vector<const AnalysedRow*> partners;
    std::vector<const AnalysedRow*> lonePartners;
  };
  std::vector<Look> looks;
  for (const AnalysedRow* clip : lone) looks.push_back({clip, false, {}, {}});
  for (const AnalysedRow* clip : thin) looks.push_back({clip, true, {}, {}});
  for (Look& look : looks) {
    const AnalysedRow* clip = look.clip;
    if (clip->durationSec < settings.minOverlapSec) continue;
    const std::string device = deviceOf(s.planOptions, clip->id);
    auto couldHold = [&](const AnalysedRow* partner) {
      if (deviceOf(s.planOptions, partner->id) == device || partner == clip) return false;
      // The recordings that could hold it: long ones (a take, a long camera roll).
      if (partner->durationSec < std::max(60.0, (look.thin ? 4 : 2) * clip->durationSec)) return false;
      return solve.indexOf(partner->id) >= 0;
    };
    for (const AnalysedRow* partner : placed)
      if (couldHold(partner)) look.partners.push_back(partner);
    if (look.thin) continue;
    for (const AnalysedRow* partner : lone)
      if (couldHold(partner)) look.lonePartners.push_back(partner);
  }

  // The peaks not measured yet in this run nor kept by an earlier one; the
  // sounds they need are read first (every window of every row on the pool),
  // then the pairs are located on the pool. Results are taken in the order of
  // a one-at-a-time loop, so the progress lines and everything decided are
  // the same.
  // A re-timed copy moves the sound by its rate times the time into the file:
  // milliseconds in a short take, where a pair's first answer stands, but
  // hundreds of milliseconds hours into a long one. There the pair is
  // measured in the original (the first listen's answer when it has one) and
  // moved through the correction, a known time map; the copy itself is
  // measured by fine timing and the recorder clocks.
  auto moved = [&](const AnalysedRow* row) {
    const auto c = s.corrections.find(row->id);
    return c != s.corrections.end() && std::fabs(c->second.tempo - 1) * row->durationSec > kStaleShiftSec;
  };
  auto measuredRow = [&](const AnalysedRow* row) {
    if (!moved(row)) return row;
    const auto first = std::find_if(s.firstRows.begin(), s.firstRows.end(),
                                    [&](const AnalysedRow& r) { return r.id == row->id; });
    return first != s.firstRows.end() ? &*first : row;
  };
  auto timeMap = [&](const AnalysedRow* row) {
    recall::TimeMap map;
    if (measuredRow(row) == row) return map;
    const auto& record = s.corrections.at(row->id);
    map.tempo = record.tempo;
    map.delaySec = record.phaseDelaySec;
    return map;
  };
  auto key = [&](const AnalysedRow* clip, const AnalysedRow* partner) { return clip->id + "|" + partner->id; };
  struct Pair {
    std::size_t look = 0;
    const AnalysedRow* clip = nullptr;
    const AnalysedRow* partner = nullptr;
    std::optional<std::string> storeKey;
  };
  std::vector<Pair> pairs;
  std::map<std::string, std::vector<float>> sound;
  std::vector<const AnalysedRow*> toRead;
  for (std::size_t l = 0; l < looks.size(); ++l) {
    std::vector<const AnalysedRow*> all = looks[l].partners;
    all.insert(all.end(), looks[l].lonePartners.begin(), looks[l].lonePartners.end());
    for (const AnalysedRow* partner : all) {
      if (s.recallPeaks.count(key(looks[l].clip, partner))) continue;
      const AnalysedRow *clipSource = measuredRow(looks[l].clip), *partnerSource = measuredRow(partner);
      auto storeKey = peakKeyText(*clipSource, *partnerSource, s.cfg, settings.minOverlapSec);
      if (storeKey) {
        if (auto kept = io.recallStore.get(*storeKey)) {
          s.recallPeaks.emplace(key(looks[l].clip, partner), *kept);
          continue;
        }
      }
      pairs.push_back({l, clipSource, partnerSource, std::move(storeKey)});
      for (const AnalysedRow* row : {clipSource, partnerSource}) {
        if (sound.emplace(row->id, std::vector<float>()).second) toRead.push_back(row);
      }
    }
  }
  std::size_t announced = 0;
  auto announceUpTo = [&](std::size_t look) {
    for (; announced <= look && announced < looks.size(); ++announced)
      io.progress.stage("recall", Json{{"done", announced}, {"total", looks.size()}, {"file", looks[announced].clip->name}});
  };
  if (!pairs.empty()) announceUpTo(pairs.front().look);

  struct Window {
    const AnalysedRow* row = nullptr;
    envelope::ReadRange range;
  };
  std::vector<Window> windows;
  for (const AnalysedRow* row : toRead) {
    for (const auto& range : soundWindows(*row)) windows.push_back({row, range});
  }
  envelope::EnvelopeWindowReader reader(io.envelope);
  std::set<std::string> cutShort;  // a window failed: the sound ends before it
  inOrder(
      windows.size(), poolWorkers(),
      [&](std::size_t i) { return readSoundWindow(reader, *windows[i].row, windows[i].range, s.cfg); },
      [&](std::size_t i, std::optional<std::vector<float>>& part) {
        const std::string& id = windows[i].row->id;
        if (cutShort.count(id)) return true;
        if (!part) {
          cutShort.insert(id);
          return true;
        }
        auto& whole = sound.at(id);
        whole.insert(whole.end(), part->begin(), part->end());
        return true;
      });

  inOrder(
      pairs.size(), poolWorkers(),
      [&](std::size_t i) {
        return recall::locateClip(sound.at(pairs[i].clip->id), sound.at(pairs[i].partner->id), kRecallRateHz,
                                  settings.minOverlapSec, engine);
      },
      [&](std::size_t i, std::optional<recall::ClipPeak>& peak) {
        const Pair& pair = pairs[i];
        s.recallPeaks.emplace(key(pair.clip, pair.partner), peak);
        // A sound cut short may be a failed read, not the file's end: measured
        // again next run rather than kept.
        if (pair.storeKey && !cutShort.count(pair.clip->id) && !cutShort.count(pair.partner->id))
          io.recallStore.put(*pair.storeKey, peak);
        return true;
      },
      [&](std::size_t i) { announceUpTo(pairs[i].look); });
  if (!looks.empty()) announceUpTo(looks.size() - 1);
  sound.clear();

  // A seed is what its written link says (ratios capped, the window's
  // written times), as a link read back from the cache would be.
  auto seedOf = [](const align::Edge& edge) { return align::edgeFromJson(align::solverJson(edge)); };
  std::vector<align::Edge> seeds;
  for (const align::Edge& link : solve.links) seeds.push_back(seedOf(link));
  std::vector<recall::Verdict> verdicts;
  std::set<std::string> takenOff;
  int accepted = 0, supported = 0;
  const auto kindOf = [&](const std::string& id) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const AnalysedRow& r) { return r.id == id; });
    return it != rows.end() && it->kind == "video" ? "video" : "audio";
  };
  for (const Look& look : looks) {
    const AnalysedRow* clip = look.clip;
    if (clip->durationSec < settings.minOverlapSec) continue;
    const bool isThin = look.thin;
    auto placementsIn = [&](const std::vector<const AnalysedRow*>& partners) {
      std::vector<recall::Placement> placements;
      for (const AnalysedRow* partner : partners) {
        const auto& peak = s.recallPeaks.at(key(clip, partner));
        if (!peak) continue;
        recall::Placement p;
        p.partnerId = partner->id;
        p.device = deviceOf(s.planOptions, partner->id);
        p.group = solve.componentOf(partner->id);
        const AnalysedRow *clipSource = measuredRow(clip), *partnerSource = measuredRow(partner);
        p.peak = clipSource == clip && partnerSource == partner
                     ? *peak
                     : recall::mapPeak(*peak, timeMap(clip), timeMap(partner), clipSource->durationSec,
                                       partnerSource->durationSec);
        p.lagSec = p.peak.lagSec;
        p.atSec = solve.offsetOf(partner->id) + p.lagSec;
        p.overlapSec = std::min(p.lagSec + clip->durationSec, partner->durationSec) - std::max(p.lagSec, 0.0);
        p.partnerSec = partner->durationSec;
        placements.push_back(p);
      }
      return placements;
    };
    recall::Verdict verdict = recall::decide(clip->id, placementsIn(look.partners), settings);
    if (!verdict.accepted && verdict.code == "NO_COMMON_AUDIO" && !look.lonePartners.empty()) {
      recall::Verdict alone = recall::decide(clip->id, placementsIn(look.lonePartners), settings);
      if (alone.accepted || alone.code == "AMBIGUOUS_MATCH") verdict = std::move(alone);
    }
    // The link a partner's answer makes, with its witnesses so the gate judges it.
    auto edgeOf = [&](const recall::Placement& p, bool tree) {
      align::Edge edge;
      edge.i = p.partnerId;
      edge.j = clip->id;
      edge.lagSec = p.lagSec;
      edge.confidence = std::min(p.peak.z, 30.0);
      edge.peakRatio = p.peak.peakRatio;
      edge.tree = tree;
      edge.evidenceType = "onset";
      edge.iKind = kindOf(edge.i);
      edge.jKind = kindOf(edge.j);
      if (p.peak.witnesses) {
        edge.witnesses = p.peak.witnesses->witnesses;
        edge.evidence = p.peak.witnesses->evidence;
      }
      return seedOf(edge);
    };
    // Every other device that agrees gives a second link beside the one the
    // clip joins by: when the gate refuses one, the clip keeps the other.
    auto addAgreeing = [&](const recall::Verdict& v, std::set<std::string> devices) {
      int added = 0;
      for (const auto& p : v.agreeing) {
        if (!p.peak.witnesses || !devices.insert(p.device).second) continue;
        seeds.push_back(edgeOf(p, false));
        ++added;
      }
      return added;
    };
    // A place in another group is in another frame: no contradiction; the
    // clip joins that group as a lone clip would, and brings its own group.
    const bool otherGroup = verdict.accepted && verdict.group != solve.componentOf(clip->id);
    if (isThin && !otherGroup) {
      // A held clip stays unless the recordings hear it twice or place it elsewhere.
      const bool elsewhere = verdict.accepted && std::fabs(verdict.atSec - solve.offsetOf(clip->id)) > 1.0;
      if (verdict.code != "AMBIGUOUS_MATCH" && !elsewhere) {
        if (verdict.accepted) supported += addAgreeing(verdict, linkedDevices[clip->id]);
        continue;
      }
      verdict.accepted = false;
      verdict.link.reset();
      verdict.code = "AMBIGUOUS_MATCH";
      takenOff.insert(clip->id);
      verdicts.push_back(std::move(verdict));
      continue;
    }
    // A camera partner keeps the link when a recorder is re-timed later (its sound, and so its links, change).
    if (verdict.accepted) {
      const recall::Placement* camera = nullptr;
      for (const auto& p : verdict.agreeing) {
        if (kindOf(p.partnerId) == std::string("video") && (!camera || p.peak.peakRatio > camera->peak.peakRatio))
          camera = &p;
      }
      if (camera) {
        verdict.link = *camera;
        verdict.atSec = camera->atSec;
      }
    }
    verdicts.push_back(verdict);
    if (!verdict.accepted) continue;
    ++accepted;
    seeds.push_back(edgeOf(*verdict.link, true));
    addAgreeing(verdict, {verdict.link->device});
  }
  s.recall = verdicts;
  RecallOutcome outcome;
  for (const auto& v : verdicts) {
    if (v.code == "AMBIGUOUS_MATCH") outcome.ambiguous.push_back(v.sourceId);
  }
  io.progress.stage("recall", Json{{"done", looks.size()}, {"total", looks.size()}, {"accepted", accepted}, {"takenOff", takenOff.size()}});
  if (accepted == 0 && supported == 0 && takenOff.empty()) return outcome;

  align::AlignConfig seeded = config;
  if (!takenOff.empty()) {
    // Its links leave the seeds, and no pair with it may be joined again.
    std::vector<align::Edge> kept;
    for (const auto& link : seeds) {
      if (!takenOff.count(link.i) && !takenOff.count(link.j)) kept.push_back(link);
    }
    seeds = kept;
    for (const auto& id : takenOff) {
      for (const auto& row : rows) {
        if (row.id != id) seeded.refusedPairs.push_back({id, row.id});
      }
    }
  }
  std::set<std::string> ids;
  for (const auto& link : seeds) {
    ids.insert(link.i);
    ids.insert(link.j);
  }
  seeded.preverifiedLinks = seeds;
  seeded.preverifiedSourceIds = std::vector<std::string>(ids.begin(), ids.end());
  std::vector<align::AlignSource> sources;
  for (const auto& row : rows) sources.push_back(alignSourceOf(row));
  align::AlignJob job = align::createJob(std::move(sources), engine, seeded);
  while (!job.done()) job.step();
  outcome.resolved = job.finish([](const std::string&, int, int) {});
  s.previous = PreviousSolve{outcome.resolved->links, rows};
  return outcome;
}

}  // namespace corvanite::worker
