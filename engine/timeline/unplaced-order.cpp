/*
 * Orders files for the shelf so that each device's files stay in name order while capture dates
 * decide only how the devices interleave. Names are first folded to plain lower-case letters and
 * then compared naturally. shelfOrder sorts the items by name, splits them into one queue per
 * device, and repeatedly takes the best head among the queues, reading dates through readDateMs.
 * No state is kept between calls.
 */
#include "engine/timeline/unplaced-order.h"

#include "engine/base/civil-date.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <regex>

#include "engine/base/natural-order.h"

namespace corvanite::unplaced {
namespace {

// Base letters of U+00C0..U+00FF ("" keeps the character).
constexpr std::array<const char*, 64> kLatin1 = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "",  "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// Base letters of U+0100..U+017F by ranges.
struct Range {
  // Both ends are included.
  std::uint32_t from, to;
  const char* base;
};
constexpr std::array<Range, 21> kLatinA = {{{0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"},
                                            {0x112, 0x11B, "e"}, {0x11C, 0x123, "g"}, {0x124, 0x127, "h"},
                                            {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"},
                                            {0x136, 0x138, "k"}, {0x139, 0x142, "l"}, {0x143, 0x14B, "n"},
                                            {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"}, {0x154, 0x159, "r"},
                                            {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"},
                                            {0x174, 0x175, "w"}, {0x176, 0x178, "y"}, {0x179, 0x17E, "z"}}};

// nullptr means there is no replacement, and fold then copies the bytes as they are. The empty
// strings in kLatin1 are turned into nullptr here so that a character is not deleted by mistake.
const char* latinBase(std::uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xFF) {
    const char* b = kLatin1[cp - 0xC0];
    return *b ? b : nullptr;
  }
  if (cp == 0x17F) return "s";
  for (const Range& r : kLatinA)
    if (cp >= r.from && cp <= r.to) return r.base;
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The name at the first level only: lower case, accents removed, leading
// zeros of digit runs dropped, every control character alike.
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (isDigit(s[i])) {
      std::size_t j = i;
      while (j < s.size() && isDigit(s[j])) ++j;
      // Stopping one short of the end keeps a digit in every run: "007" becomes "7" and "000"
      // becomes "0".
      std::size_t k = i;
      while (k + 1 < j && s[k] == '0') ++k;
      out.append(s.substr(k, j - k));
      i = j;
      continue;
    }
    if (b0 < 0x80) {
      char c = s[i++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // b0 still holds the byte before lower-casing, which does not matter here because letters
      // are not control characters.
      if (b0 < 32 || b0 == 127) c = '\x01';
      out.push_back(c);
      continue;
    }
    // Two-byte sequences cover every folded letter (U+00C0..U+017F).
    if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Joins five bits of the first byte with six of the second: C3 A9 gives 0xE9, which is entry
      // 41 of kLatin1, "e".
      const std::uint32_t cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      if (const char* base = latinBase(cp)) {
        out.append(base);
        i += 2;
        continue;
      }
    }
    // Longer sequences, broken ones and letters without a replacement are copied byte by byte, so
    // the loop moves forward on every input.
    out.push_back(s[i++]);
  }
  return out;
}


// The month must be 1 to 12, since it indexes the table. 2000 is a leap year and 1900 is not.
unsigned daysInMonth(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

int shelfNameCompare(std::string_view a, std::string_view b) {
  const std::string fa = fold(a), fb = fold(b);
  // Equal folded names answer 0 at once, which lets the stable sort keep their earlier order.
  if (fa == fb) return 0;
  return naturalCompare(fa, fb);
}

std::optional<double> readDateMs(std::string_view raw) {
  static const std::regex kDate(
      R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}:?\d{2})?\s*$)");
  std::cmatch m;
  if (!std::regex_match(raw.data(), raw.data() + raw.size(), m, kDate)) return std::nullopt;
  const int y = std::stoi(m[1].str());
  const unsigned mo = static_cast<unsigned>(std::stoi(m[2].str()));
  const unsigned d = static_cast<unsigned>(std::stoi(m[3].str()));
  // The month is tested before daysInMonth is called, and the short circuit keeps a month of 0 or
  // 13 away from its table.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
  const int h = m[4].matched ? std::stoi(m[4].str()) : 0;
  const int mi = m[5].matched ? std::stoi(m[5].str()) : 0;
  const int s = m[6].matched ? std::stoi(m[6].str()) : 0;
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  double ms = static_cast<double>(daysFromCivil(y, mo, d)) * 86400000.0 + h * 3600000.0 + mi * 60000.0 + s * 1000.0;
  // The digits are read as a decimal fraction, not as a count, so ".5" adds 500 ms and ".05" adds
  // 50 ms.
  if (m[7].matched) ms += std::stod("0." + m[7].str()) * 1000.0;
  if (m[8].matched && m[8].str() != "Z" && m[8].str() != "z") {
    const std::string z = m[8].str();
    const int sign = z[0] == '-' ? -1 : 1;
    // Taking the first two and the last two digits handles "+02:00" and "+0200" alike.
    const std::string digits = z.substr(1);
    const int zh = std::stoi(digits.substr(0, 2));
    const int zm = std::stoi(digits.substr(digits.size() - 2));
    if (zh > 23 || zm > 59) return std::nullopt;
    // The written time is local, so an eastern offset is subtracted: 10:00+02:00 becomes 08:00
    // UTC.
    ms -= sign * (zh * 3600000.0 + zm * 60000.0);
  }
  return ms;
}

// Suppose device A has clip 1 from 12:00 and clip 2 from 9:00, and device B one clip from 10:00.
// The result is B's clip, then A's clips 1 and 2: the earlier date of clip 2 cannot overtake clip
// 1, because only queue heads are compared.
std::vector<std::size_t> shelfOrder(const std::vector<ShelfItem>& items, bool nameOrder) {
  std::vector<std::size_t> byName(items.size());
  std::iota(byName.begin(), byName.end(), std::size_t{0});
  std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
    return shelfNameCompare(items[a].name, items[b].name) < 0;
  });
  if (nameOrder) return byName;

  // One queue per device in name order, queues in order of first appearance.
  std::vector<std::vector<std::size_t>> queues;
  std::map<std::string, std::size_t> queueOf;
  for (std::size_t i : byName) {
    const std::string& device = items[i].deviceId;
    // Files without a device are not known to belong together, so each gets its own queue and is
    // free to move by date.
    if (device.empty()) {
      queues.push_back({i});
      continue;
    }
    // The map stores the index the new queue is about to get, so the queue has to be appended
    // right after a fresh insertion.
    auto [it, fresh] = queueOf.emplace(device, queues.size());
    if (fresh) queues.emplace_back();
    queues[it->second].push_back(i);
  }

  std::vector<std::optional<double>> dates(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) dates[i] = readDateMs(items[i].creationTime);
  auto headFirst = [&](std::size_t a, std::size_t b) {
    // A missing, invalid or equal date on either side leaves the decision to the names.
    if (dates[a] && dates[b] && *dates[a] != *dates[b]) return *dates[a] < *dates[b];
    return shelfNameCompare(items[a].name, items[b].name) < 0;
  };

  std::vector<std::size_t> heads(queues.size(), 0);
  std::vector<std::size_t> out;
  out.reserve(items.size());
  while (out.size() < items.size()) {
    std::optional<std::size_t> best;
    for (std::size_t q = 0; q < queues.size(); ++q) {
      if (heads[q] >= queues[q].size()) continue;
      // Only a strictly better head replaces the current one, so ties go to the queue that
      // appeared first.
      if (!best || headFirst(queues[q][heads[q]], queues[*best][heads[*best]])) best = q;
    }
    // `best` is set whenever this line is reached: fewer items out than in means that some queue
    // still has a head.
    out.push_back(queues[*best][heads[*best]++]);
  }
  return out;
}

}  // namespace corvanite::unplaced
