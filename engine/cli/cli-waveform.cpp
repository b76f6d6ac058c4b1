// The `waveform` command: lane pictures for a list of files, two decodes at
// once, one partial line per file as it finishes, then every picture.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/envelope.h"
#include "engine/base/json-read.h"
#include "engine/base/ordered-pool.h"
#include "engine/cli/cli-commands.h"
#include "engine/media/envelope-cache.h"
#include "engine/media/ffmpeg-tools.h"
#include "engine/timeline/timeline-waveform.h"

namespace corvanite::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWaveformWorkers = 2;

struct WaveSource {
  std::string id;
  std::string path;  // empty when the job gave none
  long buckets = waveform::kDefaultBuckets;
};

std::vector<WaveSource> readSources(const Json& job) {
  std::vector<WaveSource> sources;
  auto it = job.find("sources");
  if (it == job.end() || !it->is_array()) return sources;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    WaveSource source;
    const Json id = item.contains("id") ? item.at("id") : Json();
    source.id = id.is_string() ? id.get<std::string>() : toJsonText(id);
    if (item.contains("path") && item.at("path").is_string()) source.path = item.at("path").get<std::string>();
    source.buckets = waveform::bucketRequest(json_read::number(item, "buckets"));
    sources.push_back(std::move(source));
  }
  return sources;
}

std::optional<waveform::WaveformPeaks> drawSource(const WaveSource& source, const std::string& ffmpeg,
                                                  const envelope::EnvelopeCache& envelopes,
                                                  const envelope::EnvelopeSettings& settings) {
  const fs::path media(source.path);
  // Only a regular file named by an absolute path is drawn; links, folders and
  // devices are never opened.
  if (!waveform::drawableFile(media)) return std::nullopt;
  const std::optional<int> stream = envelopes.cachedAudioStream(media, settings);
  if (auto picture = waveform::realPeaks(ffmpeg, media, source.buckets, stream)) return picture;
  const auto entry = envelopes.read(media, settings);
  if (!entry || entry->noAudio || entry->onset.empty()) return std::nullopt;
  return waveform::onsetPicture(entry->onset, entry->rate, source.buckets);
}

}  // namespace

Json runWaveform(CommandContext& context) {
  const Json envelopeRecord = context.cfg.contains("envelope") ? context.cfg.at("envelope") : Json();
  const envelope::EnvelopeSettings settings = envelope::settingsFromJson(envelopeRecord);
  waveform::setWaveCacheDir(waveform::wavesFolderFor(context.runtimesRoot));
  const envelope::EnvelopeCache envelopes;
  const std::string ffmpeg = envelope::ffmpegPath();

  const std::vector<WaveSource> sources = readSources(context.job);
  std::vector<std::optional<waveform::WaveformPeaks>> pictures(sources.size());

  forEach(sources.size(), kWaveformWorkers, [&](std::size_t i) {
    try {
      pictures[i] = drawSource(sources[i], ffmpeg, envelopes, settings);
    } catch (...) {
      // A file never fails the command; it is drawn as nothing.
      pictures[i] = std::nullopt;
    }
    try {
      Json partial = Json::object();
      partial["partial"] = "peaks";
      partial["peaks"] = Json::object();
      partial["peaks"][sources[i].id] = waveform::peaksToJson(pictures[i]);
      context.emit(partial);
    } catch (...) {
      // The final line still carries the picture.
    }
  });

  Json result = Json::object();
  result["result"] = true;
  result["peaks"] = Json::object();
  for (std::size_t i = 0; i < sources.size(); ++i) result["peaks"][sources[i].id] = waveform::peaksToJson(pictures[i]);
  return result;
}

}  // namespace corvanite::cli
