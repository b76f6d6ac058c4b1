// Production metadata of one recording: container and stream tags as ffprobe
// reports them, the Broadcast-WAV time reference, the iXML chunk of a WAV or
// RF64 file, and timecode text. From them a wall-clock start (milliseconds
// since 1970-01-01, with the name of its source and the kind of clock it was
// read from) and a parsed timecode.
//
// Metadata is evidence, never authority. Nothing here throws on bad input:
// every malformed value or document yields std::nullopt for that value and
// the rest of the record is still built. Nothing here touches a file: the
// iXML chunk of a file is read by media's `readIxml` (ixml-file.h).
//
// ffprobe (FFmpeg 5.1) renames the bext fields of a Broadcast-WAV file:
// Originator arrives as "encoded_by", OriginationDate as "date",
// OriginationTime as "creation_time" (a time of day only) and TimeReference
// as "time_reference"; the readers below take them under those names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::media_metadata {

inline constexpr std::size_t kIxmlMaxBytes = 1048576;
inline constexpr std::size_t kIxmlMaxTracks = 128;

struct ParsedTimecode {
  std::string text;          // as given
  double fps = 0;            // the real rate (30000/1001, not 30)
  std::int64_t frames = 0;   // since midnight at the nominal rate, less dropped numbers
  double seconds = 0;        // frames / fps
  bool dropFrame = false;    // ";" before the frames
};

struct IxmlTrack {
  std::optional<double> channelIndex;
  std::optional<double> interleaveIndex;
  std::optional<std::string> name;
  std::optional<std::string> function;
};

struct IxmlInfo {
  std::optional<std::string> version;
  std::optional<std::string> project;
  std::optional<std::string> scene;
  std::optional<std::string> take;
  std::optional<std::string> tape;
  std::optional<double> timecodeRate;
  std::optional<std::string> timecodeFlag;
  std::optional<std::int64_t> timestampSamples;
  std::optional<double> timestampSampleRate;
  std::optional<std::string> originationDate;
  std::optional<std::string> originationTime;
  std::vector<IxmlTrack> tracks;  // at most kIxmlMaxTracks, document order
};

// What kind of clock a wall-clock start was read from. An ISO instant names
// UTC; a recorder's date plus time of day (or sample count since midnight) is
// its own local wall clock, whose zone nobody wrote down. Only starts of the
// same kind may be compared with each other.
enum class WallClockKind { Utc, LocalWallClock };

struct ProductionMetadata {
  // "creation-time-iso", "ixml-sample-clock", "bwf-sample-clock",
  // "bwf-origin-clock", or nullopt when no start was derived.
  std::optional<std::string> wallClockSource;
  std::optional<WallClockKind> wallClockKind;  // set exactly when the source is
  std::optional<ParsedTimecode> timecode;
  std::optional<std::int64_t> bwfTimeReferenceSamples;
  std::optional<IxmlInfo> ixml;
};

struct ProbeMetadata {
  double durationSec = 0;      // 0 when unknown
  bool hasAudio = false;
  bool hasVideo = false;
  int channels = 0;            // first audio stream; 1 when unsaid, 0 without audio
  double sampleRate = 0;       // first audio stream; 0 when unknown
  // Milliseconds since 1970-01-01 on the clock named by metadata.wallClockKind
  // (UTC, or the recorder's local wall clock read as if it were UTC).
  std::optional<double> startWallClock;
  ProductionMetadata metadata;
};

// The iXML of a text, or nullopt (longer than 1 MiB, no BWFXML element).
std::optional<IxmlInfo> parseIxml(std::string_view text);

// "HH:MM:SS:FF" or "HH:MM:SS;FF" at a rate; nullopt when malformed, out of
// range, or drop-frame at a rate other than 29.97/59.94.
std::optional<ParsedTimecode> parseTimecode(std::string_view text, double fps);
// The rate given as a JSON number or a rational text ("30000/1001", "25").
std::optional<ParsedTimecode> parseTimecode(std::string_view text, const Json& rate);

// The summary of a parsed ffprobe document (-show_format -show_streams) with
// the iXML of the same file when there is one.
ProbeMetadata fromProbeJson(const Json& probe, const std::optional<IxmlInfo>& ixml);

// The media's length from a parsed ffprobe document: the container's
// duration, unless it claims more than its longest sound or picture stream by
// over max(1 s, 1 %): then that stream's (a patched or broken container header
// must not stretch a clip to hours). Nothing when the container states none
// (or a negative one).
std::optional<double> mediaDurationSec(const Json& probe);

// Value readers shared with the inventory.
// number value: nullopt for missing, boolean, blank text or non-finite.
std::optional<double> numberValue(const Json& value);
// whole value: a number value >= 0, whole, at most 2^53 - 1.
std::optional<std::int64_t> wholeValue(const Json& value);
// rational value: positive finite number or "a", "a.b", "a/b" text.
std::optional<double> rationalValue(const Json& value);

// Date and time forms (milliseconds).
std::optional<double> strictDateMs(std::string_view text);     // "YYYY-MM-DD", UTC midnight
std::optional<double> strictClockMs(std::string_view text);    // "HH:MM:SS[.fff]"
std::optional<double> strictInstantMs(std::string_view text);  // ISO instant with zone

// JSON forms (keys as the records above; the clock kind as "utc"/"local").
Json toJson(const ParsedTimecode& value);
Json toJson(const IxmlInfo& value);
Json toJson(const ProductionMetadata& value);
Json toJson(const ProbeMetadata& value);
std::optional<ParsedTimecode> parsedTimecodeFromJson(const Json& value);
std::optional<IxmlInfo> ixmlInfoFromJson(const Json& value);
std::optional<ProductionMetadata> productionMetadataFromJson(const Json& value);
std::optional<ProbeMetadata> probeMetadataFromJson(const Json& value);

const char* wallClockKindName(WallClockKind kind);  // "utc" or "local"

}  // namespace corvanite::media_metadata
