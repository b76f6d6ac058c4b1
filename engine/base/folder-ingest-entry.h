// One file of the inventory: its identity, the decision made about it, what
// ffprobe told about it and the groups it belongs to, with its JSON form (the
// inventory cache and report hold it under these keys).
//
// Units: sizes in bytes, times in milliseconds since 1970-01-01 (`mtimeMs`),
// durations in seconds (`durationSec`). Relative paths use "/" separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::folder_ingest {

struct VideoInfo {
  std::string codec;                 // cleaned, at most 64
  std::optional<double> width;       // as displayed (after rotation)
  std::optional<double> height;
  int rotation = 0;                  // 0, 90, 180, 270
  std::optional<double> frameRate;   // snapped to a standard rate when close
  std::optional<double> bitRate;
};

struct AudioStreamInfo {
  int index = 0;                     // n of the selector "0:a:n"
  std::string codec;
  std::optional<double> channels;
  std::optional<double> sampleRate;
};

struct AudioInfo {
  std::string codec;
  std::optional<double> channels;
  std::optional<double> sampleRate;
  std::optional<double> bitRate;
  std::vector<AudioStreamInfo> streams;  // every audio stream, file order
};

struct EntryMetadata {
  std::string make, model, originator, serial, creationTime, timecode;  // cleaned; "" when absent
  // A Broadcast-WAV file's time reference: samples since midnight at its
  // sample rate; absent when the file carries none.
  std::optional<std::int64_t> timeReference;
};

// What one ffprobe run tells about a file.
struct ProbeSummary {
  std::string formatName;
  std::optional<double> durationSec;
  std::optional<double> size;
  std::optional<double> bitRate;
  std::optional<VideoInfo> video;
  std::optional<AudioInfo> audio;
  EntryMetadata metadata;
};

struct InventoryEntry {
  std::string id;            // "src-" + 20 hex digits of sha256(relativePath)
  std::string relativePath;
  std::string absolutePath;
  double size = 0;
  double mtimeMs = 0;
  std::string signature;     // "m5:<size>:<mtimeMs rounded to 3 decimals>"
  std::string classification;  // video audio image sidecar system symlink corrupt unsupported
  std::string decision;        // include exclude
  std::string reason;
  std::optional<std::string> magic;
  std::optional<std::string> errorCode;  // "PROBE_FAILED", "FINGERPRINT_FAILED"
  std::optional<std::string> error;
  // Set when the probe read the file (formatName ... metadata).
  std::optional<ProbeSummary> probe;
  std::optional<std::string> fingerprint;
  std::optional<std::string> duplicateOf;
  std::optional<std::string> proxyOf;
  std::optional<std::string> deviceId;
  std::optional<std::string> day;
  std::optional<std::string> sessionId;

  bool included() const { return decision == "include"; }
  // Included sound or picture: what the planner and the timeline place.
  bool isMedia() const { return included() && (classification == "video" || classification == "audio"); }
  // The probe's facts, absent when the file was not probed.
  std::optional<double> durationSec() const { return probe ? probe->durationSec : std::nullopt; }
  const VideoInfo* video() const { return probe && probe->video ? &*probe->video : nullptr; }
  const AudioInfo* audio() const { return probe && probe->audio ? &*probe->audio : nullptr; }
  std::string creationTime() const { return probe ? probe->metadata.creationTime : std::string(); }
  std::string timecode() const { return probe ? probe->metadata.timecode : std::string(); }
};

// JSON form: keys in the order the fields are set; absent optionals are left
// out (the probe's fields appear flat, as `formatName`, `durationSec`, ...).
Json toJson(const InventoryEntry& entry);
// The report's "entries": each entry's `toJson`, in order.
Json entriesToJson(const std::vector<InventoryEntry>& entries);
// Reads the form `toJson` writes as the inventory cache trusts it: nullopt
// when an identity or decision key is not text or "size"/"mtimeMs" not a number.
std::optional<InventoryEntry> entryFromJson(const Json& value);

// An entry of a report as far as it reads: a missing or mistyped text field
// reads as "" (an optional one as absent), "size" and "mtimeMs" as NaN; the
// probe's facts are read when any of them is there.
InventoryEntry entryFromReport(const Json& value);

// The entries of an inventory report ("entries"), every one in report order.
std::vector<InventoryEntry> reportEntries(const Json& report);

}  // namespace corvanite::folder_ingest
