/*
 * Turns envelope settings from JSON into the sample counts and channel choice that an analysis
 * works with. Hop and window are rounded to whole samples, and the rate is derived from the
 * rounded hop, so the three agree with one another. Channel modes have two readers:
 * acceptedChannelMode limits and normalises a request, and selectedChannel turns a mode into an
 * index.
 */
#include "engine/base/envelope.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/base/json-read.h"
#include "engine/base/rounding.h"

namespace corvanite::envelope {

namespace {

// Decimal digits only, no sign, at least one digit.
std::optional<long long> plainDecimal(std::string_view text) {
  // Twelve digits at most keep the sum far below the long long limit, so the loop cannot overflow.
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

constexpr std::string_view kChannelPrefix = "channel:";

}  // namespace

EnvelopeSettings settingsFromJson(const Json& value) {
  // Starts from the defaults and overwrites just the fields found; samplesOnly is not read from
  // the record and keeps its default.
  EnvelopeSettings s;
  if (!value.is_object()) return s;
  s.sampleRate = json_read::finiteOr(value, "sampleRate", s.sampleRate);
  s.hopMs = json_read::finiteOr(value, "hopMs", s.hopMs);
  s.windowMs = json_read::finiteOr(value, "windowMs", s.windowMs);
  s.bandLowHz = json_read::finiteOr(value, "bandLowHz", s.bandLowHz);
  s.bandHighHz = json_read::finiteOr(value, "bandHighHz", s.bandHighHz);
  // An unknown mode means phase-safe energy, and is keyed and reported so.
  if (auto it = value.find("channelMode"); it != value.end() && it->is_string()) {
    s.channelMode = acceptedChannelMode(it->get<std::string>()).value_or(kPhaseSafeEnergy);
  }
  if (auto it = value.find("spectralWitness"); it != value.end() && it->is_boolean()) {
    s.spectralWitness = it->get<bool>();
  }
  return s;
}

int hopSamples(const EnvelopeSettings& settings) {
  // With the defaults, 8000 * 10 / 1000 gives 80 samples. A result that is not finite or is below
  // 1 becomes 1, and the 1e9 cap keeps the cast within int.
  const double hop = jsRound(settings.sampleRate * settings.hopMs / 1000.0);
  if (!std::isfinite(hop) || hop < 1) return 1;
  return static_cast<int>(std::min(hop, 1e9));
}

int windowSamples(const EnvelopeSettings& settings) {
  const double window = jsRound(settings.sampleRate * settings.windowMs / 1000.0);
  const int hop = hopSamples(settings);
  if (!std::isfinite(window) || window < hop) return hop;
  return static_cast<int>(std::min(window, 1e9));
}

double envelopeRate(const EnvelopeSettings& settings) {
  // Uses the rounded hop: at 11025 Hz and 10 ms the hop is 110 samples, so the rate is about
  // 100.23 and not 100.
  return settings.sampleRate / hopSamples(settings);
}

std::optional<int> selectedChannel(const std::string& channelMode) {
  if (channelMode == "first") return 0;
  std::string_view mode = channelMode;
  if (!mode.starts_with(kChannelPrefix)) return std::nullopt;
  auto n = plainDecimal(mode.substr(kChannelPrefix.size()));
  // This bound is wider than the one for requests: "channel:32" yields 32 here, while
  // acceptedChannelMode refuses it.
  if (!n || *n > 1'000'000) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<std::string> acceptedChannelMode(const std::string& requested) {
  if (requested == kPhaseSafeEnergy || requested == "first") return requested;
  std::string_view mode = requested;
  if (!mode.starts_with(kChannelPrefix)) return std::nullopt;
  auto n = plainDecimal(mode.substr(kChannelPrefix.size()));
  if (!n || *n >= 32) return std::nullopt;
  // Rebuilding the name from the number drops leading zeros, so equal channels get equal text.
  return std::string(kChannelPrefix) + std::to_string(*n);
}

DecodedEnvelope decodeFailure(std::string code) {
  DecodedEnvelope d;
  d.ok = false;
  d.error = std::move(code);
  return d;
}

}  // namespace corvanite::envelope
