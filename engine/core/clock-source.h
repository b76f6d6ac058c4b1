// One recording as the clock decisions see it: its id, whether it is a
// camera ("video") or a recorder ("audio"), its length in seconds and, for the
// clock fit, the camera device it came from. The worker builds these from its
// analysed rows; the planners still take the JSON form.
// Reading is lenient and never throws: a missing length reads as NaN, keys
// the record does not know are kept and written after its own.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::clock_correction {

struct ClockSource {
  std::string id;
  std::string kind;                 // "video" or "audio"
  double durationSec = NAN;
  std::optional<std::string> deviceKey;
  Json extra = Json::object();

  bool operator==(const ClockSource& o) const {
    const bool sameLength = durationSec == o.durationSec || (std::isnan(durationSec) && std::isnan(o.durationSec));
    return id == o.id && kind == o.kind && sameLength && deviceKey == o.deviceKey && extra == o.extra;
  }
};

// {id, kind, durationSec, [deviceKey], ...extra}
Json toJson(const ClockSource& source);
ClockSource readClockSource(const Json& source);
// A list of records; a value that is not a list reads as none.
Json toJson(const std::vector<ClockSource>& sources);
std::vector<ClockSource> readClockSources(const Json& sources);

}  // namespace corvanite::clock_correction
