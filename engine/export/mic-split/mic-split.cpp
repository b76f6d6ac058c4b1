#include "engine/export/mic-split/mic-split.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/process-runner.h"
#include "engine/base/rounding.h"
#include "engine/export/mic-split/mic-pass.h"
#include "engine/export/mic-split/mic-split-read.h"
#include "engine/export/mic-split/mic-split-rewrite.h"
#include "engine/export/xml-text.h"

namespace corvanite::mic_split {
namespace {

// The clips of a document as the mic pass takes them.
MicInput inputOf(const Document& doc) {
  MicInput input;
  input.fps = *doc.fps;
  auto clipOf = [&](std::size_t index) {
    const ClipItem& c = doc.clips[index];
    const FileDef& f = doc.files.at(c.fileId);
    MicClip clip;
    clip.id = xml_text::unescape(c.id);
    clip.path = f.path;
    clip.start = *c.start;
    clip.end = *c.end;
    clip.in = *c.in;
    clip.sampleRate = f.sampleRate;
    clip.durationFrames = f.durationFrames;
    return clip;
  };
  for (std::size_t c : doc.cameras) input.cameras.push_back(clipOf(c));
  for (std::size_t r : doc.recorders) input.recorders.push_back(clipOf(r));
  return input;
}

// The document with every recorder clip that has parts rewritten into them.
std::string rewrite(const std::string& xml, const Document& doc, const MicResult& result,
                    const SplitOptions& opts) {
  const double fps = *doc.fps;
  // Clip index -> its replacement text on its own track; added tracks after
  // the last sound track.
  std::map<std::size_t, std::string> replaced;
  std::vector<std::string> addedTracks;
  std::map<std::string, std::string> cameraOfPiece;  // piece clip id -> camera clip id
  std::size_t soundTracks = 0, lastSoundTrack = 0;
  for (std::size_t t = 0; t < doc.tracks.size(); ++t) {
    if (!doc.tracks[t].sound) continue;
    ++soundTracks;
    lastSoundTrack = t;
  }
  for (std::size_t r = 0; r < result.recorders.size(); ++r) {
    const RecorderParts& parts = result.recorders[r];
    if (parts.parts.empty()) continue;
    const std::size_t clipIndex = doc.recorders[r];
    const ClipItem& rec = doc.clips[clipIndex];
    const FileDef& rf = doc.files.at(rec.fileId);
    const std::string clipText = xml.substr(rec.range.begin, rec.range.end - rec.range.begin);
    const Track& ownTrack = doc.tracks[rec.track];
    for (std::size_t slot = 0; slot < parts.slots; ++slot) {
      std::string joined;
      std::size_t k = 0;
      for (const MicPart& part : parts.parts) {
        if (part.slot != slot) continue;
        PartSpec spec;
        const std::string suffix = slot ? "-t" + std::to_string(slot) : "";
        spec.id = k == 0 && slot == 0 ? rec.id : rec.id + suffix + "-p" + std::to_string(k);
        spec.start = part.start;
        spec.end = part.end;
        if (part.piece) {
          PieceDefinition def;
          def.key = part.piece->key;
          def.fileName = part.piece->fileName;
          def.path = part.piece->path;
          def.durationFrames = part.piece->durationFrames;
          def.channels = part.piece->channels;
          def.sourceStartSec = part.sourceStartSec;
          def.partStartFrame = part.start;
          def.fps = fps;
          def.matchingTimecode = opts.matchingTimecode;
          spec.pieceFileId = "file-mic-" + def.key;
          spec.pieceDef = pieceFileDefinition(rf.text, def);
          spec.in = 0;
          spec.out = part.end - part.start;
        } else {
          spec.in = *rec.in + part.start - *rec.start;
          spec.out = *rec.in + part.end - *rec.start;
        }
        if (k) joined += "\n\t\t\t\t\t";
        std::string item = partClipItem(clipText, rec.id, spec);
        if (part.camera) {
          const ClipItem& cam = doc.clips[doc.cameras[*part.camera]];
          replaceFirstValue(item, "name", xml_text::escape(rec.name + " · " + cam.name));
          cameraOfPiece[spec.id] = cam.id;
        }
        joined += item;
        ++k;
      }
      if (slot == 0) {
        replaced[clipIndex] = std::move(joined);
        continue;
      }
      // A track like the recorder's own, holding only this slot's pieces.
      const std::size_t firstClip = doc.clips[ownTrack.clips.front()].range.begin;
      const std::size_t lastClip = doc.clips[ownTrack.clips.back()].range.end;
      std::string track = xml.substr(ownTrack.range.begin, firstClip - ownTrack.range.begin) + joined +
                          xml.substr(lastClip, ownTrack.range.end - lastClip);
      addedTracks.push_back(renumberSelfLinks(track, static_cast<int>(soundTracks + addedTracks.size() + 1)));
    }
  }
  if (replaced.empty() && addedTracks.empty()) return xml;

  std::string out;
  std::size_t pos = 0;
  for (std::size_t ti = 0; ti < doc.tracks.size(); ++ti) {
    const Track& track = doc.tracks[ti];
    const bool changed = std::any_of(track.clips.begin(), track.clips.end(),
                                     [&](std::size_t c) { return replaced.count(c) > 0; });
    if (changed) {
      out += xml.substr(pos, track.range.begin - pos);
      std::string t;
      std::size_t tp = track.range.begin;
      for (std::size_t c : track.clips) {
        auto it = replaced.find(c);
        if (it == replaced.end()) continue;
        t += xml.substr(tp, doc.clips[c].range.begin - tp);
        t += it->second;
        tp = doc.clips[c].range.end;
      }
      t += xml.substr(tp, track.range.end - tp);
      out += renumberSelfLinks(t);
      pos = track.range.end;
    }
    if (ti == lastSoundTrack && !addedTracks.empty()) {
      out += xml.substr(pos, track.range.end - pos);
      pos = track.range.end;
      const std::size_t lineStart = xml.rfind('\n', track.range.begin);
      const std::string indent =
          lineStart == std::string::npos ? "" : xml.substr(lineStart, track.range.begin - lineStart);
      for (const auto& added : addedTracks) out += indent + added;
    }
  }
  out += xml.substr(pos);
  return linkPieces(normaliseFileDefinitions(out, doc.files), cameraOfPiece);
}

}  // namespace

Expected<SplitResult> split(const std::string& xml, const SplitOptions& opts) {
  const Document doc = readDocument(xml);
  SplitResult result{xml, {}};
  if (!doc.fps) {
    result.report.error = "NO_SEQUENCE_RATE";
    return result;
  }
  auto pass = runMicPass(inputOf(doc), opts);
  if (!pass) return pass.failure();
  result.xml = rewrite(xml, doc, *pass, opts);
  result.report = std::move(pass->report);
  return result;
}

StreamFor streamLookup(const Json& inventoryReport, const Json& syncReport) {
  auto table = std::make_shared<std::map<std::string, StreamLayout>>();
  auto normal = [](const std::string& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return (ec ? std::filesystem::path(p) : abs).lexically_normal().string();
  };
  const Json* byPath = nullptr;
  if (syncReport.is_object() && syncReport.contains("audioStreamByPath") &&
      syncReport["audioStreamByPath"].is_object())
    byPath = &syncReport["audioStreamByPath"];
  if (inventoryReport.is_object() && inventoryReport.contains("entries") &&
      inventoryReport["entries"].is_array()) {
    for (const auto& e : inventoryReport["entries"]) {
      if (!e.is_object() || !e.contains("absolutePath") || !e["absolutePath"].is_string()) continue;
      const Json* audio = e.contains("audio") ? &e["audio"] : nullptr;
      if (!audio || !audio->is_object() || !audio->contains("streams") ||
          !(*audio)["streams"].is_array() || (*audio)["streams"].size() < 2)
        continue;
      StreamLayout layout;
      for (const auto& s : (*audio)["streams"]) {
        int ch = 1;
        if (s.is_object() && s.contains("channels") && s["channels"].is_number()) {
          double v = jsRound(s["channels"].get<double>());
          if (v >= 1) ch = static_cast<int>(v);
        }
        layout.channels.push_back(ch);
      }
      const std::string path = e["absolutePath"].get<std::string>();
      if (byPath && byPath->contains(path) && (*byPath)[path].is_number()) {
        const double idx = (*byPath)[path].get<double>();
        if (idx == std::floor(idx) && idx >= 0 && idx < static_cast<double>(layout.channels.size()))
          layout.index = static_cast<int>(idx);
      }
      (*table)[normal(path)] = layout;
    }
  }
  return [table, normal](const std::string& path) -> std::optional<StreamLayout> {
    auto it = table->find(normal(path));
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
}

Json toJson(const MicSplitReport& r) {
  Json j = Json::object();
  j["pieces"] = r.pieces;
  j["measured"] = Json::array();
  for (const auto& m : r.measured)
    j["measured"].push_back({{"camera", m.camera}, {"recorder", m.recorder}, {"errMs", m.errMs}, {"ratio", m.ratio}});
  j["skipped"] = Json::array();
  for (const auto& s : r.skipped) {
    Json k = {{"camera", s.camera}, {"recorder", s.recorder}, {"reason", s.reason}};
    if (s.reason == "implausible") k["errMs"] = s.errMs;
    else k["ratio"] = s.ratio ? Json(*s.ratio) : Json(nullptr);
    j["skipped"].push_back(k);
  }
  if (!r.failed.empty()) {
    j["failed"] = Json::array();
    for (const auto& f : r.failed) j["failed"].push_back({{"camera", f.camera}, {"code", f.code}});
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json toJson(const SyncCheckReport& r) {
  Json j = Json::object();
  j["checked"] = r.checked;
  j["unchecked"] = r.unchecked;
  j["maxErrMs"] = r.maxErrMs;
  j["bad"] = Json::array();
  for (const auto& b : r.bad) {
    Json k = {{"camera", b.camera}, {"recorder", b.recorder}, {"errMs", b.errMs}};
    if (b.where) k["where"] = *b.where;
    j["bad"].push_back(k);
  }
  j["pairs"] = Json::array();
  auto ms = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& p : r.pairs) {
    Json k = {{"camera", p.camera}, {"piece", p.piece}, {"recorder", p.recorder},
              {"headErrMs", ms(p.headErrMs)}, {"tailErrMs", ms(p.tailErrMs)}, {"own", p.own}};
    if (p.where) k["where"] = *p.where;
    j["pairs"].push_back(k);
  }
  if (r.error) j["error"] = *r.error;
  return j;
}

Json failureReport(const Failure& failure) {
  Json j = Json::object();
  j["error"] = failure.detail.empty() ? failure.code : failure.code + ": " + failure.detail;
  return j;
}

}  // namespace corvanite::mic_split
