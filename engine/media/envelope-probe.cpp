/*
 * Builds the ffprobe command line, reads its JSON answer into a ProbeInfo and works out the audio
 * lead from that. The caller runs the command and hands the text to parseProbeOutput; file-wide
 * facts come from fromProbeJson, while the loop over the streams collects the start times that
 * leadFromProbe compares. File stamps from stat give the signature under which a caller can keep
 * an answer.
 */
#include "engine/media/envelope-probe.h"

#include <cmath>
#include <sys/stat.h>

#include "engine/base/tool-arg.h"

namespace corvanite::envelope {

namespace {

double timespecMs(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::optional<double> finiteNumber(const Json& value) {
  return media_metadata::numberValue(value);
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.mtimeMs = timespecMs(st.st_mtim);
  stamp.ctimeMs = timespecMs(st.st_ctim);
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
  return stamp;
}

std::string fileSignature(const std::filesystem::path& path) {
  auto stamp = fileStamp(path);
  if (!stamp) return "missing";
  // ctime is part of the signature because it moves on even when a tool sets mtime back after
  // changing the file.
  return std::to_string(stamp->size) + "|" + jsNumberText(stamp->mtimeMs) + "|" +
         jsNumberText(stamp->ctimeMs);
}

std::vector<std::string> probeArguments(const std::string& ffprobe,
                                        const std::filesystem::path& path) {
  // start_time rides along so the audio lead needs no second run.
  return {ffprobe,
          "-v",
          "error",
          "-show_entries",
          "format=duration:format_tags:stream=codec_type,codec_name,channels,sample_rate,"
          "duration,avg_frame_rate,r_frame_rate,start_time:stream_tags:stream_disposition=default",
          "-of",
          "json",
          toolFileArg(path)};
}

ProbeInfo failedProbe(std::string error) {
  ProbeInfo info;
  info.ok = false;
  info.error = std::move(error);
  return info;
}

ProbeInfo parseProbeOutput(const std::string& jsonText,
                           const std::optional<media_metadata::IxmlInfo>& ixml) {
  Json doc;
  try {
    doc = parseJson(jsonText);
  } catch (const std::exception&) {
    return failedProbe("ffprobe parse failed");
  }
  // Valid JSON such as [] or null also fails here, since the lookups below need an object.
  if (!doc.is_object()) return failedProbe("ffprobe parse failed");

  const media_metadata::ProbeMetadata meta = media_metadata::fromProbeJson(doc, ixml);
  ProbeInfo info;
  info.ok = true;
  info.durationSec = meta.durationSec;
  info.channels = meta.channels;
  if (meta.hasAudio) info.sampleRate = meta.sampleRate;
  info.hasAudio = meta.hasAudio;
  info.hasVideo = meta.hasVideo;
  info.startWallClock = meta.startWallClock;
  info.metadata = meta.metadata;

  auto streams = doc.find("streams");
  // A missing stream list is not a failure: the result stays ok with no audio streams, and its
  // lead is 0.
  if (streams == doc.end() || !streams->is_array()) return info;
  // Counts audio streams alone, so the index equals the place in audioStreams and the N of
  // ffmpeg's 0:a:N. Video, audio, audio gives 0 and 1.
  int audioIndex = 0;
  for (const auto& stream : *streams) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", std::string());
    if (type == "video") {
      // A video stream without a usable start time leaves the place open for the next one.
      if (!info.videoStartSec) {
        if (auto start = stream.find("start_time"); start != stream.end()) {
          info.videoStartSec = finiteNumber(*start);
        }
      }
      continue;
    }
    if (type != "audio") continue;
    AudioStreamInfo a;
    a.index = audioIndex++;
    if (auto codec = stream.find("codec_name"); codec != stream.end() && codec->is_string()) {
      a.codec = codec->get<std::string>();
    }
    if (auto ch = stream.find("channels"); ch != stream.end()) {
      auto n = finiteNumber(*ch);
      // The bounds are checked before the cast to int; 0 or 2.5 keeps the field's default.
      if (n && *n >= 1 && std::floor(*n) == *n && *n < 1e6) a.channels = static_cast<int>(*n);
    }
    if (auto disp = stream.find("disposition"); disp != stream.end() && disp->is_object()) {
      auto def = disp->find("default");
      a.isDefault = def != disp->end() && def->is_number() && def->get<double>() == 1;
    }
    if (auto start = stream.find("start_time"); start != stream.end()) {
      a.startSec = finiteNumber(*start);
    }
    if (auto dur = stream.find("duration"); dur != stream.end()) {
      a.durationSec = finiteNumber(*dur);
    }
    info.audioStreams.push_back(std::move(a));
  }
  return info;
}

double leadFromProbe(const ProbeInfo& info, std::optional<int> audioStream) {
  if (!info.ok || !info.videoStartSec) return 0;
  const int wanted = audioStream.value_or(0);
  if (wanted < 0 || wanted >= static_cast<int>(info.audioStreams.size())) return 0;
  const auto& start = info.audioStreams[static_cast<std::size_t>(wanted)].startSec;
  if (!start) return 0;
  const double lead = *start - *info.videoStartSec;
  if (!std::isfinite(lead)) return 0;
  const double magnitude = std::abs(lead);
  // The sign survives: sound at 0.7 and picture at 0.5 give 0.2, the reverse -0.2. Both limits are
  // exclusive, so 0.0005 and 5 give 0.
  return magnitude > 0.0005 && magnitude < 5 ? lead : 0;
}

}  // namespace corvanite::envelope
