/*
 * Orders version texts by splitting each into numbers and comparing these pairwise from the left,
 * padding the shorter list with zeros.
 */
#include "desktop/update/update-version.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvanite::update {
namespace {

std::vector<std::uint64_t> parts(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(".-", start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      // The cap keeps the next step, at most UINT64_MAX / 20 * 10 + 9, well inside 64 bits, so a
      // long run of digits cannot wrap round to a small number. Two numbers beyond the cap compare
      // equal.
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), UINT64_MAX / 20);
    }
    out.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> x = parts(a), y = parts(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

}  // namespace corvanite::update
