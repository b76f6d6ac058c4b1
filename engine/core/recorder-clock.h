// Recorder clocks measured over a recorder's whole length.
//
// Every fine lag sample of every link that touches a recorder (its lag
// against a camera clip or another recorder, at a time along the overlap)
// goes into one robust line fit: one clock rate per recorder, common to all
// its links, and a free offset per link (a camera clip's start is unknown,
// the reference camera's clock is the time base, rate 0; a camera device
// measurably off it gets a rate of its own). Recorder to recorder links tie
// two recorders' rates together. Tukey-weighted iterations
// keep a bad window from moving the rate.
//   before: link (cam3, zoom) residuals 0.0, -0.9, -1.9 ms at 2, 32, 62 s
//           link (cam7, zoom) residuals 4.1, 3.2, 2.2 ms at 3, 33, 63 s ...
//   after:  zoom +31.0 ppm +- 0.2 (clock(zoom) - clock(cameras))
// Units: `tSec` seconds along the link (any origin), `residualSec` seconds of
// lag of j against i at that time; a link's residual grows by
// (clock(i) - clock(j)) / 1e6 per second. Rates in ppm, positive when the
// recorder's clock runs fast against the cameras.
// Pure; a recorder that cannot be rated well (no chain of links to a camera,
// fewer than 6 samples kept, a standard error above 2 ppm) is simply left out:
// its drift stays judged link by link.
#pragma once

#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/clock-source.h"

namespace corvanite::recorder_clock {

inline constexpr int kMinRatedSamples = 6;
inline constexpr double kMaxStandardErrorPpm = 2;

// One fine lag sample on the link from i to j.
struct LagSample {
  std::string i, j;
  double tSec = 0;
  double residualSec = 0;
};

struct RecorderClock {
  std::string sourceId;
  double ppm = 0;               // clock(recorder) - clock(cameras)
  double standardErrorPpm = 0;
  int samples = 0;              // samples of the recorder's links kept in the fit
  int links = 0;
  double spanSec = 0;           // sum of the links' sampled spans
  double rmsResidualMs = 0;     // weighted, over the whole fit
  std::string cameraId;         // the camera with most samples on the recorder's own links

  bool operator==(const RecorderClock&) const = default;
};

// A camera device's clock against the reference camera device.
struct DeviceClock {
  std::string device;
  double ppm = 0;               // clock(device) - clock(reference)
  double standardErrorPpm = 0;
  int samples = 0;
  int links = 0;

  bool operator==(const DeviceClock&) const = default;
};

// Every clock of the day in one fit: recorders against the reference camera
// device, and the camera devices the fit finds measurably off it (beyond
// kSteadyCameraPpm and four standard errors; the others stay on the
// reference clock, so a steady set of cameras is fitted exactly as before).
struct ClockModel {
  std::string referenceDevice;  // "" when no camera has a device key
  std::vector<RecorderClock> recorders;
  std::vector<DeviceClock> cameras;
  // Recorders the fit reached but could not rate well (few samples kept, a
  // large standard error): their rough rate still puts their windows on the
  // cameras' clock when they are measured again. Not written out.
  std::vector<RecorderClock> unrated;

  bool operator==(const ClockModel&) const = default;
};

inline constexpr double kSteadyCameraPpm = 1;

// Recorders are the "audio" sources. A camera without a device key keeps the
// reference clock. The reference is `referenceDevice` when a camera carries
// it, else the camera device with the most footage.
ClockModel fitDeviceClocks(const std::vector<LagSample>& samples,
                           const std::vector<clock_correction::ClockSource>& sources,
                           const std::string& referenceDevice = "");
std::vector<RecorderClock> fitRecorderClocks(const std::vector<LagSample>& samples,
                                             const std::vector<clock_correction::ClockSource>& sources);

// Reads are lenient and never throw: a missing or mistyped field reads as its
// default. The records are measurements written out, never edited: a key they
// do not know is not kept.
Json toJson(const RecorderClock& clock);
RecorderClock readRecorderClock(const Json& clock);
Json toJson(const DeviceClock& clock);
DeviceClock readDeviceClock(const Json& clock);
// {referenceDevice, cameras, recorders}
Json toJson(const ClockModel& model);
ClockModel readClockModel(const Json& model);
Json toJson(const std::vector<RecorderClock>& clocks);

}  // namespace corvanite::recorder_clock
