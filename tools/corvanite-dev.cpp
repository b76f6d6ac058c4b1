// corvanite-dev: drives the analysis modules on real files and prints JSON.
//
//   corvanite-dev probe FILE
//   corvanite-dev envelope FILE [--mode M] [--stream N] [--start S --duration D] [--fine] [--values]
//   corvanite-dev correlate FILE_A FILE_B [--mode M]
//   corvanite-dev analyse [--cache DIR] [--arrays] FILE...
//
// A developer's tool, not a product command: it is built, never installed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-reader.h"
#include "engine/base/sync.h"

namespace env = corvanite::envelope;
using corvanite::Json;

namespace {

// One bag of options serves all the commands, and parse does not check that an option suits the
// command given. The optionals keep "not given" apart from zero: main takes the ranged path as
// soon as start or duration holds a value, so "--start 0" is not the same as leaving it out.
struct Args {
  std::vector<std::string> files;
  std::optional<std::string> mode;
  std::optional<double> stream;
  std::optional<double> start;
  std::optional<double> duration;
  std::optional<std::string> cache;
  bool fine = false;
  bool values = false;
};

// Writes to stderr so that stdout carries nothing but JSON. The returned 2 becomes the exit
// status.
int usage() {
  std::cerr << "usage: corvanite-dev probe FILE\n"
               "       corvanite-dev envelope FILE [--mode M] [--stream N] [--start S --duration D]"
               " [--fine] [--values]\n"
               "       corvanite-dev correlate FILE_A FILE_B [--mode M]\n"
               "       corvanite-dev analyse [--cache DIR] [--arrays] FILE...\n";
  return 2;
}

// Scanning starts at 2 because argv[1] is the command, which main reads itself. An empty result
// means an option was last on the line with no value after it; an empty file list is left for main
// to reject.
std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and moves it on, so a consumed value is not seen again as a file.
    // With "--mode M x.wav", i steps from "--mode" to "M" here, and the loop's own ++i then lands
    // on "x.wav".
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--mode") {
      a.mode = next();
      if (!a.mode) return std::nullopt;
    } else if (arg == "--stream" || arg == "--start" || arg == "--duration") {
      auto v = next();
      if (!v) return std::nullopt;
      const double n = std::strtod(v->c_str(), nullptr);
      (arg == "--stream" ? a.stream : arg == "--start" ? a.start : a.duration) = n;
    } else if (arg == "--cache") {
      a.cache = next();
      if (!a.cache) return std::nullopt;
    } else if (arg == "--fine") {
      a.fine = true;
    } else if (arg == "--values" || arg == "--arrays") {
      a.values = true;
    } else if (arg == "--") {
      // Everything after a bare "--" is a file, which lets names that look like options through.
      // The inner loop uses up i, so the outer loop ends too.
      for (++i; i < argc; ++i) a.files.emplace_back(argv[i]);
    } else {
      a.files.push_back(arg);
    }
  }
  return a;
}

// An unknown sample rate leaves its key out, while the other unknown optionals are written as
// null. Both arms of those conditionals are wrapped in Json because they need a common type.
Json probeJson(const env::ProbeInfo& p) {
  Json out;
  out["ok"] = p.ok;
  out["durationSec"] = p.durationSec;
  out["channels"] = p.channels;
  if (p.sampleRate) out["sampleRate"] = *p.sampleRate;
  out["hasAudio"] = p.hasAudio;
  out["hasVideo"] = p.hasVideo;
  out["startWallClock"] = p.startWallClock ? Json(*p.startWallClock) : Json(nullptr);
  out["metadata"] = p.metadata ? corvanite::media_metadata::toJson(*p.metadata) : Json(nullptr);
  out["error"] = p.error ? Json(*p.error) : Json(nullptr);
  Json streams = Json::array();
  for (const auto& s : p.audioStreams) {
    streams.push_back({{"index", s.index},
                       {"codec", s.codec ? Json(*s.codec) : Json(nullptr)},
                       {"channels", s.channels},
                       {"isDefault", s.isDefault}});
  }
  out["audioStreams"] = streams;
  return out;
}

Json envelopeJson(const env::DecodedEnvelope& d, bool values) {
  Json out;
  out["ok"] = d.ok;
  // A failed decode yields only "ok" and "error", so readers must test "ok" before looking for
  // other keys.
  if (!d.ok) {
    out["error"] = d.error;
    return out;
  }
  out["startSec"] = d.startSec;
  out["rate"] = d.rate;
  out["durationSec"] = d.durationSec;
  // This is the number of values, printed every time; the arrays themselves appear only on
  // request.
  out["values"] = d.envDb.size();
  out["channelsAnalysed"] = d.channelsAnalysed;
  out["channelMode"] = d.channelMode;
  if (d.incomplete) out["incomplete"] = d.incompleteReason;
  if (values) {
    out["envDb"] = d.envDb;
    out["timbre"] = d.timbre;
  }
  if (d.spectralWitness) {
    Json w;
    w["version"] = d.spectralWitness->version;
    w["binHz"] = d.spectralWitness->binHz;
    w["blocks"] = d.spectralWitness->blocks;
    w["channels"] = d.spectralWitness->channels;
    out["spectralWitness"] = w;
    out["pcmSampleRate"] = d.pcmSampleRate;
    out["channelIndices"] = d.channelIndices;
  }
  return out;
}

// Decodes the whole file by passing no range. It probes first because the channel count handed to
// buildEnvelope comes from the probe.
env::DecodedEnvelope wholeEnvelope(env::Envelope& e, const std::string& file,
                                   const env::EnvelopeSettings& settings,
                                   std::optional<double> stream) {
  const env::ProbeInfo info = e.probe(file);
  env::MediaInfo media;
  media.channels = info.channels;
  media.audioStream = stream;
  // A chosen stream may have its own channel count, which replaces the file's. The number was
  // parsed as a double, so 2.0 is cut to 2 before the comparison; if no index matches, the file's
  // count stays.
  if (stream) {
    for (const auto& s : info.audioStreams) {
      if (s.index == static_cast<int>(*stream)) media.channels = s.channels;
    }
  }
  return e.buildEnvelope(file, settings, nullptr, media);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  auto args = parse(argc, argv);
  // The argc test above does not prove that a file was named: "probe --fine" passes it but leaves
  // the list empty. The branches below index files[0] and rely on this check.
  if (!args || args->files.empty()) return usage();
  env::Envelope& e = env::sharedEnvelope();
  env::EnvelopeSettings settings;
  if (args->mode) settings.channelMode = *args->mode;

  Json out;
  if (command == "probe") {
    out = probeJson(e.probe(args->files[0]));
  } else if (command == "envelope") {
    std::optional<env::ReadRange> range;
    if (args->start || args->duration) {
      // Either option alone is enough for a range, and the missing half becomes 0: "--start 5"
      // gives {5, 0}.
      range = env::ReadRange{args->start.value_or(0), args->duration.value_or(0)};
      // Nested under the range test, so --fine changes nothing when the whole file is read.
      if (args->fine) {
        settings.hopMs = 1;
        settings.spectralWitness = true;
      }
    }
    if (!range) {
      out = envelopeJson(wholeEnvelope(e, args->files[0], settings, args->stream), args->values);
    } else {
      const env::ProbeInfo info = e.probe(args->files[0]);
      env::MediaInfo media;
      media.channels = info.channels;
      media.audioStream = args->stream;
      out = envelopeJson(e.buildEnvelope(args->files[0], settings, nullptr, media, range),
                         args->values);
    }
  } else if (command == "correlate") {
    if (args->files.size() != 2) return usage();
    const auto a = wholeEnvelope(e, args->files[0], settings, std::nullopt);
    const auto b = wholeEnvelope(e, args->files[1], settings, std::nullopt);
    // When both files fail, only the first one's error is reported.
    if (!a.ok || !b.ok) {
      out = {{"ok", false}, {"error", !a.ok ? a.error : b.error}};
    } else {
      const auto oa = corvanite::sync::normalise(corvanite::sync::onsetFunction(a.envDb));
      const auto ob = corvanite::sync::normalise(corvanite::sync::onsetFunction(b.envDb));
      corvanite::sync::CorrelateOptions opts;
      // The first envelope's rate stands for both, here and in lagSec below. At a rate of 100, a
      // lag of 250 gives 2.5 seconds.
      opts.rate = a.rate;
      const auto r = corvanite::sync::correlate(oa, ob, opts);
      out = {{"ok", true},           {"lag", r.lag},
             {"lagSec", r.lag / a.rate}, {"confidence", r.confidence},
             {"peakRatio", r.peakRatio}, {"rate", a.rate}};
    }
  } else if (command == "analyse") {
    std::vector<env::AnalysisFile> files;
    for (std::size_t i = 0; i < args->files.size(); ++i) {
      // The id comes from the position, f0, f1 and so on, so a path listed twice still gets two
      // distinct ids.
      files.push_back({"f" + std::to_string(i), args->files[i], args->files[i], "", args->mode});
    }
    env::AnalysisConfig config;
    env::AnalyseOptions options;
    if (args->cache) options.cacheFolder = *args->cache;
    const auto rows = env::analyseAll(files, config, {}, {}, options);
    out = Json::array();
    for (const auto& row : rows) out.push_back(env::rowToJson(row, args->values));
  } else {
    // An unknown command is noticed only here, after its arguments have parsed.
    return usage();
  }
  std::cout << corvanite::toJsonText(out) << "\n";
  // The status is 0 even when the JSON says "ok" is false; scripts must read the output to detect
  // a failed file.
  return 0;
}
