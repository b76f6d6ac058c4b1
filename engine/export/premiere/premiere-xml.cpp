/*
 * Answers the small questions a Premiere export has to settle: how a frame rate is stated and
 * whether it can be stated without drift, which name a label colour has, which picture size
 * prevails, how a path reads as a URL and whether an output contract holds. The functions share no
 * changing state and report a bad value as null or false. representable judges the record that
 * rate returns, so rate comes first.
 */
#include "engine/export/premiere/premiere-xml.h"

#include <algorithm>
#include <array>
#include <variant>
#include <cmath>
#include <vector>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/export/file-url.h"
#include "engine/base/json-read.h"
#include "engine/export/premiere/premiere-xml-values.h"

namespace corvanite::premiere_xml {

namespace v = values;

namespace {

// The position in the list is the colour number, so the order must not change: 0 is Violet, 15 is
// Yellow.
constexpr std::array<const char*, 16> kLabelNames = {
    "Violet", "Iris",   "Caribbean", "Lavender", "Cerulean", "Forest", "Rose",  "Mango",
    "Purple", "Blue",   "Teal",      "Magenta",  "Tan",      "Green",  "Brown", "Yellow"};

}  // namespace

std::optional<Rate> rate(double fps) {
  if (!std::isfinite(fps) || fps <= 0 || fps > 240) return std::nullopt;
  Rate r;
  r.fps = fps;
  r.timebase = static_cast<int>(jsRound(fps));
  // The tolerance is wide here and narrow in representable: 23.98 gives timebase 24 and lies about
  // 0.004 from 23.976, so ntsc is true, yet representable turns it down for being more than 0.0001
  // off.
  r.ntsc = std::fabs(fps - r.timebase) > 0.000001 && std::fabs(fps - r.timebase * 1000.0 / 1001.0) <= 0.02;
  return r;
}

bool representable(const Rate& r) {
  if (std::fabs(r.fps - r.timebase) <= 0.000001) return true;
  return r.ntsc && std::fabs(r.fps - r.timebase * 1000.0 / 1001.0) <= 0.0001;
}

std::optional<std::string> labelName(double labelColor) {
  if (!v::isWhole(labelColor) || labelColor < 0 || labelColor > 15) return std::nullopt;
  return std::string(kLabelNames[static_cast<std::size_t>(labelColor)]);
}

std::optional<FrameSize> dominantFrameSize(const std::vector<SizedPicture>& pictures) {
  struct Weighted {
    FrameSize size;
    double weight;
  };
  std::vector<Weighted> sizes;  // in order first seen
  for (const SizedPicture& picture : pictures) {
    const double w = picture.width.value_or(0), h = picture.height.value_or(0);
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) continue;
    const FrameSize size{static_cast<int>(jsRound(w)), static_cast<int>(jsRound(h))};
    const double given = picture.durationSec.value_or(0);
    // A picture with no usable duration still counts, as 1 ms, so a size is found even when no
    // length is known.
    const double duration = std::isfinite(given) && given >= 0.001 ? given : 0.001;
    const auto same = std::find_if(sizes.begin(), sizes.end(), [&](const Weighted& s) {
      return s.size.width == size.width && s.size.height == size.height;
    });
    if (same != sizes.end()) {
      same->weight += duration;
    } else {
      sizes.push_back({size, duration});
    }
  }
  if (sizes.empty()) return std::nullopt;
  const Weighted* best = &sizes.front();
  for (const Weighted& s : sizes) {
    if (s.weight > best->weight) best = &s;
  }
  return best->size;
}

std::optional<std::string> encodedPath(std::string_view path) {
  auto url = file_url::fcp7Url(path);
  if (auto* text = std::get_if<std::string>(&url)) return std::move(*text);
  return std::nullopt;
}

bool validOutputContract(const std::optional<OutputContract>& contract, const std::vector<TrackLabel>& trackLabels) {
  if (!contract) return true;
  const OutputContract& c = *contract;
  if (c.schema != "corvanite-sync-output-contract") return false;
  if (!c.version || *c.version != 1) return false;
  if (!c.semanticValidated || !c.precisionBeforeRecall) return false;
  if (trackLabels.empty()) return false;

  if (c.chronology()) {
    if (!c.preserveChronology) return false;
    if (cleanText(c.chronologyAnchorDevice.valueOr(""), std::string::npos).empty()) return false;
    if (!c.verifiedComponentsSeparated) return false;
    const auto resolved = c.chronologyResolvedGroups.get();
    const auto verified = c.chronologyVerifiedGroups.get();
    // Only the resolved count is tested for being whole and at least 1; the equality carries both
    // rules over to the verified count.
    if (!resolved || !verified || !v::isWhole(*resolved) || *resolved < 1 || *resolved != *verified) return false;
  }
  for (const TrackLabel& label : trackLabels) {
    const std::string kind = label.kind.valueOr("");
    if (kind != "video" && kind != "audio") return false;
    const auto index = label.trackIndex.get();
    if (!index || !v::isWhole(*index) || *index < 0) return false;
    std::size_t units = 0;  // UTF-16 code units, as a JavaScript reader counts
    for (unsigned char ch : cleanedName(label)) {
      // Continuation bytes add nothing, and a lead byte of 0xF0 or more adds 2, for a surrogate
      // pair. A two-byte letter counts 1 and a four-byte emoji 2, so 64 such emoji just fit the
      // limit of 128.
      if ((ch & 0xC0) != 0x80) units += (ch >= 0xF0) ? 2 : 1;
    }
    if (units < 1 || units > 128) return false;
  }
  return true;
}

}  // namespace corvanite::premiere_xml
