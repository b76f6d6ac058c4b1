// One ffprobe run per file and the summary the inventory keeps of it.
#include <array>
#include <cmath>
#include <map>

#include "engine/base/clean-text.h"
#include "engine/base/json-read.h"
#include "engine/base/media-metadata.h"
#include "engine/base/rounding.h"
#include "engine/base/tool-arg.h"
#include "engine/media/envelope-probe.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/media/folder-ingest.h"
#include "engine/media/probe-memo.h"

namespace corvanite::folder_ingest {
namespace {

using media_metadata::numberValue;
using media_metadata::rationalValue;

// Passed to `cleanText` twice: for the tool's error text and again for the finished message,
// prefix included.
constexpr std::size_t kErrorMax = 300;

using json_read::member;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The order of the tests decides which cause is named. A run that never started has no meaningful
// exit status, and a run stopped at a limit may also show a signal or a status, so the limits are
// reported first.
std::string runMessage(const ProcessResult& r, const InspectOptions& o) {
  if (!r.started) return "ffprobe could not start: " + errnoCode(r.startErrno);
  if (r.timedOut) return "ffprobe timed out after " + std::to_string(o.timeLimit.count()) + " ms";
  if (r.outputLimitHit) return "ffprobe output exceeded " + std::to_string(o.outputLimit) + " bytes";
  std::string stderrText = cleanText(r.err, kErrorMax);
  if (r.termSignal != 0) return "ffprobe killed by signal " + std::to_string(r.termSignal);
  std::string msg = "ffprobe exited with status " + std::to_string(r.exitCode);
  if (!stderrText.empty()) msg += ": " + stderrText;
  return msg;
}

// Marks cover art, which ffprobe lists as a video stream although the file may hold only sound.
bool isAttachedPicture(const Json& stream) {
  return numberValue(member(member(stream, "disposition"), "attached_pic")).value_or(0) == 1;
}

// Gives the rotation as 0, 90, 180 or 270. Side data is read first, and the last entry with a
// readable rotation wins; the "rotate" tag is consulted only when side data gives nothing or zero.
int rotationOf(const Json& stream) {
  std::optional<double> rotation;
  const Json& sideData = member(stream, "side_data_list");
  if (sideData.is_array())
    for (const auto& item : sideData)
      if (auto r = numberValue(member(item, "rotation"))) rotation = r;
  if (!rotation || *rotation == 0) {
    const Json& tags = member(stream, "tags");
    if (tags.is_object())
      for (auto it = tags.begin(); it != tags.end(); ++it)
        if (lower(it.key()) == "rotate") rotation = numberValue(it.value());
  }
  if (!rotation) return 0;
  const double quarter = jsRound(*rotation / 90.0) * 90.0;
  // The inner fmod keeps the sign, so a full turn is added before the second one: -90 becomes 270,
  // and 360 becomes 0.
  const int r = static_cast<int>(std::fmod(std::fmod(quarter, 360.0) + 360.0, 360.0));
  return r;
}

// The order of `names` is the order of preference. The first tag present decides, even if its
// cleaned value is empty. Names must be in lower case, as the keys of the merged map are.
std::string firstTag(const std::map<std::string, Json>& tags, std::initializer_list<const char*> names,
                     std::size_t max) {
  for (const char* name : names) {
    auto it = tags.find(name);
    if (it != tags.end()) return cleanValue(it->second, max);
  }
  return std::string();
}

}  // namespace

// Snaps a rate to the nearest common one, trying the nominal rate before the average. With a
// nominal 90000/1 and an average of 29.97, the first matches nothing and the second gives
// 30000/1001.
std::optional<double> standardRate(const Json& nominalRate, const Json& averageRate) {
  static constexpr std::array<double, 15> kRates{
      24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 48000.0 / 1001, 48, 50, 60000.0 / 1001, 60,
      96000.0 / 1001, 96, 100, 120000.0 / 1001, 120};
  const auto nominal = rationalValue(nominalRate);
  const auto average = rationalValue(averageRate);
  for (const auto& rate : {nominal, average}) {
    if (!rate) continue;
    // Starting at a difference of 1 leaves a rate of zero, or one at least twice every listed
    // rate, without a match.
    double best = 0, bestDiff = 1;
    for (double s : kRates) {
      const double diff = std::fabs(*rate - s) / s;
      if (diff < bestDiff) bestDiff = diff, best = s;
    }
    // The tolerance is 0.2 percent. 24 and 24000/1001 lie only 0.1 percent apart, so both can be
    // within it, and the nearest has to be chosen rather than the first that fits.
    if (bestDiff < 0.002) return best;
  }
  // No common rate fits, so the measured average is returned unrounded, for example 17.5. The
  // result is empty only if neither value can be read.
  return average ? average : nominal;
}

// Works on the parsed answer alone, without touching the file. Fields that cannot be read stay
// empty instead of failing the whole summary.
ProbeSummary summarizeProbe(const Json& probe) {
  ProbeSummary out;
  const Json& format = member(probe, "format");
  out.formatName = cleanValue(member(format, "format_name"), 128);
  out.durationSec = media_metadata::mediaDurationSec(probe);
  if (!out.durationSec) out.durationSec = numberValue(member(format, "duration"));
  out.size = numberValue(member(format, "size"));
  out.bitRate = numberValue(member(format, "bit_rate"));

  // Container tags, then each stream's over them (a later stream wins).
  std::map<std::string, Json> tags;
  // Keys are lower-cased here, which is what lets `firstTag` and the "time_reference" lookup find
  // them in any spelling.
  auto mergeTags = [&](const Json& owner) {
    const Json& t = member(owner, "tags");
    if (t.is_object())
      for (auto it = t.begin(); it != t.end(); ++it) tags[lower(it.key())] = it.value();
  };
  mergeTags(format);

  const Json& streams = member(probe, "streams");
  int audioIndex = 0;
  if (streams.is_array()) {
    for (const auto& s : streams) {
      if (!s.is_object()) continue;
      // Done before the stream type is looked at, so tags of data streams and of cover art are
      // collected too.
      mergeTags(s);
      const Json& type = member(s, "codec_type");
      // Only the first real video stream is described; cover art ahead of it must not take its
      // place.
      if (type == "video" && !out.video && !isAttachedPicture(s)) {
        VideoInfo v;
        v.codec = cleanValue(member(s, "codec_name"), 64);
        v.width = numberValue(member(s, "width"));
        v.height = numberValue(member(s, "height"));
        v.rotation = rotationOf(s);
        // Width and height are stored as displayed: 1920 by 1080 with a rotation of 90 becomes
        // 1080 by 1920. Half turns leave them alone.
        if (v.rotation == 90 || v.rotation == 270) std::swap(v.width, v.height);
        v.frameRate = standardRate(member(s, "r_frame_rate"), member(s, "avg_frame_rate"));
        v.bitRate = numberValue(member(s, "bit_rate"));
        out.video = std::move(v);
      } else if (type == "audio") {
        AudioStreamInfo a;
        // Counts audio streams only. With video as stream 0 and sound as streams 1 and 2, the
        // indexes are 0 and 1.
        a.index = audioIndex++;
        a.codec = cleanValue(member(s, "codec_name"), 64);
        a.channels = numberValue(member(s, "channels"));
        a.sampleRate = numberValue(member(s, "sample_rate"));
        // The first audio stream supplies the summary fields; that one and the later ones are all
        // listed in `streams`.
        if (!out.audio) {
          AudioInfo info;
          info.codec = a.codec;
          info.channels = a.channels;
          info.sampleRate = a.sampleRate;
          info.bitRate = numberValue(member(s, "bit_rate"));
          out.audio = std::move(info);
        }
        out.audio->streams.push_back(std::move(a));
      }
    }
  }

  EntryMetadata& m = out.metadata;
  m.make = firstTag(tags, {"make", "manufacturer", "com.apple.quicktime.make", "com.android.manufacturer"}, 96);
  m.model = firstTag(tags, {"model", "camera model name", "com.apple.quicktime.model", "com.android.model"}, 96);
  // A Broadcast-WAV Originator reaches us as "encoded_by". Its
  // originator_reference is unique per file and names no device.
  m.originator = firstTag(tags, {"originator", "encoded_by", "artist"}, 128);
  m.serial = firstTag(tags, {"serial", "device serial number"}, 96);
  m.creationTime = firstTag(tags, {"creation_time", "com.apple.quicktime.creationdate", "date"}, 64);
  m.timecode = firstTag(tags, {"timecode"}, 64);
  // Samples since midnight; a value past the next midnight is malformed.
  if (auto it = tags.find("time_reference"); it != tags.end()) {
    const auto reference = media_metadata::wholeValue(it->second);
    // Taken from the first audio stream. Without a sample rate the reference cannot be checked
    // against the length of a day, and it is dropped.
    const double rate = out.audio && out.audio->sampleRate ? *out.audio->sampleRate : 0;
    // At 48000 Hz the value must be below 48000 * 86400 = 4147200000 samples.
    if (reference && *reference >= 0 && rate > 0 && static_cast<double>(*reference) < rate * 86400.0)
      m.timeReference = reference;
  }
  return out;
}

// Runs ffprobe once and passes its answer to `summarizeProbe`. A cancelled run gives CANCELLED,
// other failures give PROBE_FAILED with a short message, so callers can tell a stopped inventory
// from an unreadable file.
Expected<ProbeSummary> defaultInspect(const std::string& absolutePath, const InspectOptions& options) {
  if (options.cancelToken && options.cancelToken->isCancelled()) return Failure{"CANCELLED", "CANCELLED"};
  ProcessRequest request;
  const std::string tool = options.ffprobePath.empty() ? envelope::ffprobePath() : options.ffprobePath;
  // Taken before the run: a file changed while probed keeps nothing.
  const std::string signature = options.probeMemo ? envelope::fileSignature(absolutePath) : std::string();
  request.argv = {tool, "-v", "error", "-show_format", "-show_streams", "-of", "json", toolFileArg(absolutePath)};
  request.timeLimit = options.timeLimit;
  request.outputLimit = options.outputLimit;
  request.cancel = options.cancelToken;
  request.cancelPoll = std::chrono::milliseconds(25);
  ProcessRunner& runner = options.runner ? *options.runner : systemProcessRunner();
  const ProcessResult result = runQueryPatiently(runner, request);
  // Tested before the failure check, or a cancelled run could be reported as a failed probe.
  if (result.cancelled) return Failure{"CANCELLED", "CANCELLED"};
  // The limits are tested beside `succeeded()`, so a run that hit one is refused before its
  // possibly cut answer is parsed.
  if (!result.succeeded() || result.timedOut || result.outputLimitHit)
    return Failure{"PROBE_FAILED", cleanText(runMessage(result, options), kErrorMax)};
  Json doc;
  try {
    doc = parseJson(result.out);
  } catch (const std::exception&) {
    return Failure{"PROBE_FAILED", "bad ffprobe json"};
  }
  // Text can be valid JSON and still be no object, such as a bare number or a list.
  if (!doc.is_object()) return Failure{"PROBE_FAILED", "bad ffprobe json"};
  // The whole answer holds every field the analysis's own probe asks for.
  if (options.probeMemo) options.probeMemo->remember(absolutePath, signature, result.out);
  return summarizeProbe(doc);
}

}  // namespace corvanite::folder_ingest
