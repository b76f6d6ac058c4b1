// Clock witnesses: fine lag samples along every overlap of a recorder.
//
// For every audio-only source and every other source placed in its group
// with at least 12 s of shared time, windows of up to 2 s spread along the
// overlap are read afresh from both files (the fine read of fine timing) and
// compared by a whitened waveform cross-correlation with a sub-sample peak,
// searched within 250 ms of the lag the solve's positions predict. A window
// counts only when its peak stands clearly above the correlation floor.
// The samples feed the recorder clock fit (recorder-clock.h); they are not
// links and decide no placement.
// Units: `tSec` seconds on the recorder's file, `residualSec` seconds of lag
// of j against i beyond the predicted lag (i is always the recorder; for two
// recorders the earlier one in row order). A window that cannot be read is
// missing evidence and is skipped; only cancellation fails (CANCELLED).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"
#include "engine/base/cancel-token.h"
#include "engine/base/analysed-row.h"
#include "engine/core/precision-refinement.h"
#include "engine/core/recorder-clock.h"
#include "engine/core/solve.h"
#include "engine/base/sync.h"

namespace corvanite::precision {

inline constexpr double kClockWitnessMinOverlapSec = 12;

struct ClockWitnessOptions {
  int concurrency = 4;
  std::shared_ptr<const CancelToken> cancel;
  // Samples of a pair are stored under "clock-" + the pair's fine-timing key,
  // so a sync over unchanged media reads no window again.
  PrecisionCache* cache = nullptr;
  // Clock rates known from an earlier fit (source id to ppm against the
  // cameras; cameras 0): the second file's window is read onto the first
  // one's clock before the comparison, so a fast clock does not smear the peak.
  std::map<std::string, double> ratesPpm;
};

// `solved`: a solve with `offsets` and `component`; `rows`: its analysed
// rows; `config`: the engine configuration (its envelope settings).
Expected<std::vector<recorder_clock::LagSample>> measureClockWitnesses(
    const plan::Solve& solved, const std::vector<envelope::AnalysedRow>& rows,
    const sync_settings::SyncSettings& config,
    const sync::SyncEngine& engine, WindowReader& reader, const ClockWitnessOptions& options = {});

// Sub-sample lag (seconds) of b against a by whitened correlation within
// +-searchSec, and the peak's height in standard deviations of the whole
// correlation; nullopt when either run is shorter than 0.5 s. With padSec,
// b starts padSec before a and runs padSec past it (a wider search that
// keeps all of a's window overlapped).
struct WhitenedPeak {
  double lagSec = 0;
  double z = 0;
};
std::optional<WhitenedPeak> whitenedLag(const std::vector<float>& a, const std::vector<float>& b, double rate,
                                        double searchSec, const sync::SyncEngine& engine, double padSec = 0);

}  // namespace corvanite::precision
