// A fake ffmpeg/ffprobe behind the process runner, and a recording progress
// sink, for the worker's stage tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/base/process-runner.h"
#include "engine/worker/worker-output.h"

namespace corvanite::worker::fakes {

// What a probe of a file answers, and the sound its decode streams: bursts of
// noise a quarter second long, loud or quiet by a hash of the seed.
struct FakeMedia {
  // Tests fill this by position, as in {30, 7, 2}, so the order of the fields matters. Files with
  // one seed share their sound.
  double durationSec = 10;
  std::uint32_t seed = 1;
  double offsetSec = 0;  // the sound starts this far into the seed's sound
};

// A stateless hash, so a sample can be computed from any starting point and comes out the same on
// any thread. The unsigned arithmetic is meant to wrap.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// n counts frames from the start of the seed's sound, not of the file, and must not be negative.
// At 8000 Hz a burst is 2000 frames: n = 1999 falls in burst 0, n = 2000 in burst 1. The changed
// seed keeps the noise hash apart from the one that picks the level.
inline float soundAt(std::uint32_t seed, long long n, int rate) {
  const auto burst = static_cast<std::uint32_t>(static_cast<double>(n) / rate / 0.25);
  const float level = (mix(seed, burst) & 1u) ? 0.5f : 0.01f;
  const float noise = static_cast<float>(mix(seed ^ 0xA5A5u, static_cast<std::uint32_t>(n)) % 2001u) / 1000.0f - 1.0f;
  return level * noise;
}

// Fill the public fields before work starts: run reads them without the lock, which covers just
// the record of calls.
class FakeTools : public ProcessRunner {
 public:
  std::map<std::string, FakeMedia> media;  // by absolute path
  std::set<std::string> brokenDecodes;     // ffmpeg fails on these paths
  double copyDurationSec = 0;              // a probe of a corrected copy answers this

  ProcessResult run(const ProcessRequest& request) override {
    std::string file;
    for (const auto& arg : request.argv) {
      // The last "file:" argument wins, and its remainder must equal a key of media exactly.
      if (arg.rfind("file:", 0) == 0) file = arg.substr(5);
    }
    const std::string program = std::filesystem::path(request.argv.front()).filename().string();
    {
      // Recorded before the outcome is known, so failed runs count too. The lock ends here to let
      // parallel runs stream side by side.
      std::lock_guard lock(mutex_);
      asked_.push_back(request.argv);
    }
    ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    // Copies get their names during a run, so a test cannot list them in media beforehand; the
    // folder name identifies them.
    const bool copy = file.find("/sync-corrections/") != std::string::npos;
    if (!copy && !media.count(file)) {
      r.exitCode = 1;
      r.err = file + ": No such file or directory";
      return r;
    }
    if (program == "ffprobe") {
      const double duration = copy ? copyDurationSec : media.at(file).durationSec;
      const std::string d = jsNumberText(duration);
      r.out = toJsonText(Json{{"streams", Json::array({Json{{"index", 0},
                                                            {"codec_type", "audio"},
                                                            {"codec_name", "pcm_s16le"},
                                                            {"channels", 1},
                                                            {"sample_rate", "8000"},
                                                            {"duration", d},
                                                            {"disposition", Json{{"default", 1}}}}})},
                              {"format", Json{{"duration", d}}}});
      return r;
    }
    // Placed after the probe branch, so a file with a broken decode still probes normally.
    if (brokenDecodes.count(file)) {
      r.exitCode = 1;
      r.err = file + ": Invalid data found when processing input\n";
      return r;
    }
    // at() throws for a path without a media entry, so decoding a corrected copy needs one.
    stream(request, media.at(file), r);
    return r;
  }

  // Every argument list asked so far, in the order asked.
  std::vector<std::vector<std::string>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // How many runs of `program` named `path` as their input.
  int runsOf(const std::string& program, const std::string& path) const {
    int n = 0;
    // Goes through the snapshot from asked(); holding the mutex here as well would deadlock, as it
    // is not recursive.
    for (const auto& argv : asked()) {
      const bool input = std::find(argv.begin(), argv.end(), "file:" + path) != argv.end();
      n += input && std::filesystem::path(argv.front()).filename() == program ? 1 : 0;
    }
    return n;
  }

 private:
  static std::string jsNumberText(double v) { return toJsonText(Json(v)); }

  static void stream(const ProcessRequest& request, const FakeMedia& m, ProcessResult& r) {
    const auto& argv = request.argv;
    int rate = 8000;
    double startSec = 0, lengthSec = m.durationSec;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "-ar") rate = std::stoi(argv[i + 1]);
      // Both seeks add up: -ss 5 before the input and -ss 1 after it start at 6 s.
      if (argv[i] == "-ss") startSec += std::stod(argv[i + 1]);  // seek before and after the input
      if (argv[i] == "-t") lengthSec = std::stod(argv[i + 1]);
    }
    // Clamped to what the file holds: 30 s of media read from 28 s with -t 5 gives 2 s. A start
    // past the end gives no bytes and still exits with 0.
    lengthSec = std::max(0.0, std::min(lengthSec, m.durationSec - startSec));
    const bool floats = std::find(argv.begin(), argv.end(), "f32le") != argv.end();
    // With offsetSec 2, a read from 1 s at 8000 Hz begins at frame 24000, where a file without
    // offset is at 3 s.
    const long long first = std::llround((startSec + m.offsetSec) * rate);
    const long long frames = static_cast<long long>(std::llround(lengthSec * rate));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * (floats ? 4 : 2));
    for (long long n = first; n < first + frames; ++n) {
      const float v = soundAt(m.seed, n, rate);
      if (floats) {
        char b[4];
        std::memcpy(b, &v, 4);
        bytes.append(b, 4);
      } else {
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0f));
        char b[2];
        std::memcpy(b, &s, 2);
        bytes.append(b, 2);
      }
    }
    if (!request.onStdout) {
      r.out = std::move(bytes);
      return;
    }
    // 65536 divides by both sample sizes, so no sample is split between chunks. Empty output never
    // calls the reader.
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      if (!request.onStdout(std::string_view(bytes).substr(at, 65536))) {
        r.stoppedByReader = true;
        return;
      }
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> asked_;
};

class RecordingSink : public ProgressSink {
 public:
  using ProgressSink::stage;
  void stage(const std::string& name, const Json& fields) override {
    std::lock_guard lock(mutex_);
    Json line{{"stage", name}};
    // Copied after the name, so a field called "stage" would replace it.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    lines.push_back(line);
  }
  // Stage names, a run of one name counted once.
  std::vector<std::string> stages() const {
    // Reads without the lock, so call it once the reporting threads are done. A name that returns
    // after another stage is listed again.
    std::vector<std::string> out;
    for (const auto& line : lines) {
      const std::string name = line.at("stage").get<std::string>();
      if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
  }
  std::vector<Json> linesOf(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& line : lines) {
      if (line.at("stage") == name) out.push_back(line);
    }
    return out;
  }
  std::vector<Json> lines;

 private:
  std::mutex mutex_;
};

}  // namespace corvanite::worker::fakes
