#include "engine/export/premiere/premiere-xml.h"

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

constexpr std::array<const char*, 16> kLabelNames = {
    "Violet", "Iris",   "Caribbean", "Lavender", "Cerulean", "Forest", "Rose",  "Mango",
    "Purple", "Blue",   "Teal",      "Magenta",  "Tan",      "Green",  "Brown", "Yellow"};

}  // namespace

std::optional<Rate> rate(double fps) {
  if (!std::isfinite(fps) || fps <= 0 || fps > 240) return std::nullopt;
  Rate r;
  r.fps = fps;
  r.timebase = static_cast<int>(jsRound(fps));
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

std::optional<FrameSize> dominantFrameSize(const Json& items) {
  if (!items.is_array()) return std::nullopt;
  struct Weighted {
    FrameSize size;
    double weight;
  };
  std::vector<Weighted> sizes;  // in order first seen
  for (const Json& item : items) {
    const Json* video = json_read::find(item, "video");
    if (video == nullptr || !video->is_object()) continue;
    const auto w = json_read::finiteNumber(*video, "width");
    const auto h = json_read::finiteNumber(*video, "height");
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    const FrameSize size{static_cast<int>(jsRound(*w)), static_cast<int>(jsRound(*h))};
    double duration = json_read::finiteNumber(item, "durationSec").value_or(0);
    if (duration < 0.001) duration = 0.001;
    bool found = false;
    for (Weighted& s : sizes) {
      if (s.size.width == size.width && s.size.height == size.height) {
        s.weight += duration;
        found = true;
        break;
      }
    }
    if (!found) sizes.push_back({size, duration});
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

bool validOutputContract(const Json& contract, const Json& trackLabels) {
  if (contract.is_null()) return true;
  if (!contract.is_object()) return false;
  const Json* schema = json_read::find(contract, "schema");
  if (schema == nullptr || *schema != "corvanite-sync-output-contract") return false;
  const auto version = json_read::finiteNumber(contract, "version");
  if (!version || *version != 1) return false;
  if (!json_read::isTrue(contract, "semanticValidated") || !json_read::isTrue(contract, "precisionBeforeRecall"))
    return false;
  if (!trackLabels.is_array() || trackLabels.empty()) return false;

  const bool chronology = contract.contains("chronologyAnchorDevice") ||
                          contract.contains("chronologyResolvedGroups") ||
                          contract.contains("chronologyVerifiedGroups");
  if (chronology) {
    if (!json_read::isTrue(contract, "preserveChronology")) return false;
    if (v::text(contract, "chronologyAnchorDevice").empty()) return false;
    if (!json_read::isTrue(contract, "verifiedComponentsSeparated")) return false;
    const auto resolved = json_read::finiteNumber(contract, "chronologyResolvedGroups");
    const auto verified = json_read::finiteNumber(contract, "chronologyVerifiedGroups");
    if (!resolved || !verified || !v::isWhole(*resolved) || *resolved < 1 || *resolved != *verified) return false;
  }
  for (const Json& label : trackLabels) {
    const Json* kind = json_read::find(label, "kind");
    if (kind == nullptr || (*kind != "video" && *kind != "audio")) return false;
    const auto index = json_read::finiteNumber(label, "trackIndex");
    if (!index || !v::isWhole(*index) || *index < 0) return false;
    const Json* name = json_read::find(label, "name");
    const std::string cleaned = name == nullptr ? std::string() : cleanValue(*name, std::string::npos);
    std::size_t units = 0;  // UTF-16 code units, as a JavaScript reader counts
    for (unsigned char c : cleaned) {
      if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
    }
    if (units < 1 || units > 128) return false;
  }
  return true;
}

}  // namespace corvanite::premiere_xml
