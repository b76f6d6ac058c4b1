// Batch analysis: many media files to analysed rows, decoded side by side on
// the engine's pool, and the envelope cache; and one file analysed from its
// samples while it is being written (`FedAnalysis`).
//
// `analyseAll` answers one row per request, in request order, whatever order
// the decodes finish in. A row holds the z-scored onset function of the file's
// envelope (100 values per second by default), the normalised timbre track,
// the analysis fingerprint and the file's facts, or an error code
// ("PROBE_FAILED", "NO_AUDIO", "DECODE_FAILED" (the decoder was killed or
// failed without a word), "UNSUPPORTED_AUDIO", "CHANNEL_UNAVAILABLE",
// "CANCELLED", or the decoder's start failure). One file never fails the
// batch; nothing here throws on bad media. Cached files start no process.
// Files with several audio streams are analysed on the first stream that is
// heard. A decode that ended abnormally or delivered clearly less than the
// file's duration serves this run (`incomplete`) but is never cached.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/analysed-row.h"
#include "engine/base/envelope-analysis.h"
#include "engine/base/envelope.h"
#include "engine/base/json-writer.h"
#include "engine/base/media-metadata.h"
#include "engine/base/process-runner.h"
#include "engine/media/envelope-decoder.h"

namespace corvanite::envelope {

class Envelope;

struct AnalysisFile {
  std::string id;
  std::string name;
  std::string path;
  std::string kind;  // "video" or "audio"
  std::optional<std::string> channelMode;
  // How long the file is thought to run (the scan's figure); only the order
  // of work reads it: 0 when unknown.
  double expectedSec = 0;
};

// The order the batch starts its files in: the longest first (unknown last),
// so that no long file is left decoding alone at the end; ties keep request
// order.
std::vector<std::size_t> longestFirst(const std::vector<AnalysisFile>& files);

// (files done, files in total, the request item, overall fraction 0 ... 1)
using AnalysisProgress =
    std::function<void(std::size_t done, std::size_t total, const AnalysisFile& item, double)>;

struct AnalyseOptions {
  Envelope* envelope = nullptr;      // default: sharedEnvelope()
  std::filesystem::path cacheFolder;  // default: runtimes folder's envelope-cache
  // Where each kept decode's samples go for the fine windows
  // (envelope-samples.h); default: "samples" in the runtimes folder's
  // envelope cache, and none kept when only the cache folder was chosen.
  std::filesystem::path samplesFolder;
};

std::vector<AnalysedRow> analyseAll(const std::vector<AnalysisFile>& files,
                                    const AnalysisConfig& config,
                                    const AnalysisProgress& progress = {},
                                    std::shared_ptr<const CancelToken> cancel = {},
                                    const AnalyseOptions& options = {});

// Sound handed over as samples (interleaved, full scale 1) while its file
// is being written: its channels and rate.
struct FedInput {
  int channels = 1;
  double sampleRate = 0;
};

// The analysis of a file handed over while it is being written (a corrected
// copy): the exact samples the file holds, taken through the chain that
// analysing the finished file runs (analysis-chain.h), in this process on a
// thread of its own, so that neither the file nor a decoder is needed.
// `push` takes the frames as written (false once the analysis has stopped
// taking them), `close` ends them. Once the file is complete under its name,
// `keep` waits for the analysis and keeps the row `analyseAll` would make
// (its cache entry and kept samples), so that analysing the file then reads
// it from the cache; it keeps nothing (false) where the analysis failed or
// the finished file's probe differs from what was fed (one sound stream, as
// many channels, from time 0): the file is then decoded as usual. Dropped
// without `keep`, it keeps nothing.
class FedAnalysis {
 public:
  FedAnalysis(AnalysisFile file, const AnalysisConfig& config, const FedInput& input,
              const AnalyseOptions& options = {});
  ~FedAnalysis();
  FedAnalysis(const FedAnalysis&) = delete;
  FedAnalysis& operator=(const FedAnalysis&) = delete;

  bool push(const float* interleaved, std::size_t frames);
  void close();
  bool keep();

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};

// Whether a decode's envelope is heard: more than 8 non-zero values of the
// normalised onset, and at least half the probed duration when that is > 2 s.
bool isHeard(const std::vector<double>& normalisedOnset, double decodedSec, double probedSec);

// Whether a whole-file decode delivered clearly less than expected: short by
// more than max(1 s, 1 %).
bool isShortDecode(double decodedSec, double expectedSec);

}  // namespace corvanite::envelope
