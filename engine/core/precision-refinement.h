// Fine timing of proven links: every tree link measured again to 1 ms.
//
// `refinePublication` reads three windows (start, middle, end of a link's
// overlap) afresh from both files at a 1 ms envelope step, compares every
// channel pair by onset timing, spectral content and filtered waveform, and
// replaces the link's coarse witnesses with three fine witnesses
// ("bounded-fine-onset-v5"); the half-frame gate then judges the link by
// them. It never creates a match or removes a source:
//   measured   `semanticWitnesses` fine, `coarseSemanticWitnesses`,
//              `semanticEvidence` from the fine line, `coarseLagSec` when
//              the lag was re-centred
//   skipped    `precisionSkipped` {code, overlapSec}: coarse witnesses kept
//              (PRECISION_WINDOW_TOO_SHORT, _TRUNCATED, _SHORT_TAKE)
//   refused    `precisionRefusal` {code, detail}: PRECISION_WINDOW_WEAK or
//              PRECISION_WINDOW_INCONSISTENT; the gate refuses the link
// Any other failure ends fine timing and is returned: PRECISION_INPUT_INVALID,
// CANCELLED, PRECISION_WINDOW_TOO_SHORT (overlap not a number), the window
// read codes (PRECISION_WINDOW_DECODE_FAILED, ...), PRECISION_RATE_INVALID,
// PRECISION_SPECTRAL_EVIDENCE_MISSING; the failure's detail is JSON text.
//
// Units: seconds throughout (`lagSec`, `residualSec`); lags read "j starts
// lagSec after i". Links are measured by a pool of threads, each reading its
// two windows at once; results are applied in submission order, so verdicts
// never depend on which measurement finishes first. Results go through a
// cache store keyed by `precisionCacheKey`; refusals are never stored.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/base/cancel-token.h"
#include "engine/base/analysed-row.h"
#include "engine/base/envelope.h"
#include "engine/base/window-reader.h"
#include "engine/base/sync.h"
#include "engine/core/solve.h"
#include "engine/core/sync-settings.h"

namespace corvanite::precision {

inline constexpr int kPrecisionVersion = 6;
inline constexpr const char* kFineMeasurement = "bounded-fine-onset-v5";

// Window reads come through the seam of window-reader.h; the worker gives
// media's reader that cuts kept samples or decodes.
using envelope::WindowReader;

// What the fine-timing cache keeps for one key. Each reader checks
// `version` against its own and takes any other as a miss.
//   fine timing      {version, link {i, j, lagSec, coarseLagSec,
//                    semanticWitnesses, ...}}: the measured link's timing keys
//   clock witnesses  {version, samples [[tSec, residualSec], ...]}
struct FineTimingEntry {
  double version = kPrecisionVersion;
  std::string i, j;              // the link's ids as text (`json_read::idOf`)
  Json record = Json::object();  // the link's i, j and timing keys, as the link has them
};
// The entry of a link's record, its ids read once.
FineTimingEntry fineTimingEntry(double version, Json link);
struct ClockWitnessEntry {
  double version = 0;
  std::vector<std::pair<double, double>> samples;  // (tSec, residualSec)
};
using PrecisionCacheEntry = std::variant<FineTimingEntry, ClockWitnessEntry>;
Json toJson(const PrecisionCacheEntry& entry);
// An entry as a store file holds it; nullopt for neither shape (a miss).
// A version that is not a number reads as NaN; a sample that is not a pair
// of numbers is left out.
std::optional<PrecisionCacheEntry> readPrecisionCacheEntry(const Json& entry);

// The fine-timing cache store. Called from several threads at once. A `get`
// or `set` that throws only costs a new measurement.
class PrecisionCache {
 public:
  virtual ~PrecisionCache() = default;
  virtual std::optional<PrecisionCacheEntry> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const PrecisionCacheEntry& entry) = 0;
};

// In memory, for tests and single runs.
class MemoryPrecisionCache : public PrecisionCache {
 public:
  std::optional<PrecisionCacheEntry> get(const std::string& key) override;
  void set(const std::string& key, const PrecisionCacheEntry& entry) override;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PrecisionCacheEntry> entries_;
};

struct RefineOptions {
  PrecisionCache* cache = nullptr;
  // (links processed, links in total); called from the pool's threads, one at a time.
  std::function<void(int done, int total)> progress;
  std::shared_ptr<const CancelToken> cancel;
};

// `solved`: the solver's result; `rows`: the analysed rows of the
// solve; `settings`: the engine configuration (envelope, fine-timing pool);
// `fps`: the sequence frame rate.
Expected<plan::Solve> refinePublication(const plan::Solve& solved, const std::vector<envelope::AnalysedRow>& rows,
                                 const sync_settings::SyncSettings& settings, const sync::SyncEngine& engine, WindowReader& reader,
                                 double fps, const RefineOptions& options = {});

// Links measured at once: `precisionConcurrency` floored when >= 1, else
// max(2, min(8, floor(d / 2) + 1)) for the decode pool size d.
int concurrencyFor(const sync_settings::SyncSettings& settings);

// The cache key (compact JSON text), or nullopt when a source lacks a text
// fingerprint.
std::optional<std::string> precisionCacheKey(const envelope::AnalysedRow& a, const envelope::AnalysedRow& b,
                                             double lagSec, double fps,
                                             const sync_settings::SyncSettings& settings);

struct WaveformEvidence {
  double similarity = 0;  // 0 ... 1
  double lagSec = 0;
  std::size_t samples = 0;
  double sampleRate = 0;
};

// Normalised waveform correlation of two PCM runs at `rate`, searched only
// within 10 ms of `onsetLagSec`; nullopt when shorter than one second.
std::optional<WaveformEvidence> waveformEvidence(const std::vector<float>& a, const std::vector<float>& b,
                                                 double rate, double onsetLagSec, const sync::SyncEngine& engine);

// One window of one file: what `WindowReader::read` is asked.
struct WindowRead {
  const std::string& path;
  envelope::EnvelopeSettings settings;
  envelope::MediaInfo media;
  envelope::ReadRange range;
};

// The two windows of a pair read side by side on the engine's pool (two
// threads at most, the caller's among them), answered as (a, b).
std::pair<envelope::DecodedEnvelope, envelope::DecodedEnvelope> readPair(
    WindowReader& reader, const WindowRead& a, const WindowRead& b, const std::shared_ptr<const CancelToken>& cancel);

// Shared band energy of channel ca of one read and cb of another (0 ... 1);
// nullopt when either spectral summary is missing or malformed.
std::optional<double> spectralOverlap(const envelope::DecodedEnvelope& a, int ca,
                                      const envelope::DecodedEnvelope& b, int cb);

}  // namespace corvanite::precision
