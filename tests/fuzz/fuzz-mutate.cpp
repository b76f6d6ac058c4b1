#include "tests/fuzz/fuzz-mutate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvanite::fuzz {
namespace {

// Sizes a reader must not trust: zero, odd, the signed and unsigned limits,
// and the values one off them.
constexpr std::array<std::uint64_t, 14> kBoundaries = {
    0, 1, 2, 7, 8, 15, 16, 0x7F, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000};
constexpr std::array<std::uint64_t, 4> kBoundaries64 = {0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF,
                                                        0xFFFFFFFFFFFFFFF0};
// Depths: past a small limit, past a 256 limit, and past any stack (when allowed).
constexpr std::array<std::size_t, 4> kDepths = {40, 300, 5000, kStackDepth};

const std::array<const char*, 24> kTokens = {
    "{", "}", "[", "]", "\"", ":", ",", "null", "1e999", "-1e999", "-0", "1e-400", "9007199254740993",
    "\"\\u0000\"", "\"\\ud800\"", "<", ">", "</", "&#0;", "&#xFFFFFFFF;", "<![CDATA[", "]]>", "<!--", "\xff\xfe"};

void putLe(std::string& s, std::size_t at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes && at + i < s.size(); ++i) s[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct Chunk {
  std::size_t at;    // the header's first byte
  std::size_t size;  // header and body, clipped to the input
  std::size_t sizeField;
  bool bigEndian;
};

// The chunks of a RIFF/RF64 file (after the 12-byte head) or the top-level
// boxes of an MP4/MOV file, as far as their sizes hold.
std::vector<Chunk> chunksOf(const std::string& s) {
  std::vector<Chunk> out;
  const bool riff = s.size() >= 12 && (s.compare(0, 4, "RIFF") == 0 || s.compare(0, 4, "RF64") == 0);
  const bool boxes = !riff && s.size() >= 8 && s.compare(4, 4, "ftyp") == 0;
  if (!riff && !boxes) return out;
  std::size_t pos = riff ? 12 : 0;
  while (pos + 8 <= s.size() && out.size() < 64) {
    const std::uint64_t body = riff ? le32(s, pos + 4) : be32(s, pos);
    const std::uint64_t whole = riff ? 8 + body + (body & 1) : std::max<std::uint64_t>(body, 8);
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(whole, s.size() - pos));
    out.push_back({pos, size, riff ? pos + 4 : pos, !riff});
    pos += size;
  }
  return out;
}

}  // namespace

std::vector<std::size_t> nestingPlaces(const std::string& s) {
  std::vector<std::size_t> out;
  const bool xml = !s.empty() && s.find('<') != std::string::npos && s.find('{') == std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (xml ? (c == '>' && i > 0 && s[i - 1] != '?') : (c == ':' || c == '[' || c == ',')) out.push_back(i + 1);
  }
  return out;
}

std::string nested(const std::string& text, std::size_t at, std::size_t depth, char kind) {
  std::string open, close;
  if (kind == '<') {
    open = "<a>", close = "</a>";
  } else if (kind == '{') {
    open = "{\"a\":", close = "}";
  } else {
    open = "[", close = "]";
  }
  std::string inner;
  inner.reserve(depth * (open.size() + close.size()) + 1);
  for (std::size_t i = 0; i < depth; ++i) inner += open;
  if (kind != '<') inner += "0";
  for (std::size_t i = 0; i < depth; ++i) inner += close;
  at = std::min(at, text.size());
  // Still JSON: in a list the new value needs its comma; after a key it takes
  // the key's place and the old value gets a key of its own.
  if (kind != '<' && at > 0 && (text[at - 1] == '[' || text[at - 1] == ',')) {
    const std::size_t next = text.find_first_not_of(" \t\r\n", at);
    if (next != std::string::npos && text[next] != ']') inner += ",";
  } else if (kind != '<' && at > 0 && text[at - 1] == ':') {
    inner += ",\"z\":";
  }
  return text.substr(0, at) + inner + text.substr(at);
}

std::uint64_t Mutator::below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

std::string Mutator::mutate(const std::string& input, const std::vector<std::string>& pool) {
  std::string s = input;
  const std::uint64_t rounds = 1 + below(4);
  for (std::uint64_t i = 0; i < rounds; ++i) mutateOnce(s, pool);
  return s;
}

void Mutator::writeBoundary(std::string& s) {
  if (s.size() < 4) return;
  const auto chunks = chunksOf(s);
  std::size_t at = chunks.empty() || below(4) == 0 ? below(s.size() - 3) : chunks[below(chunks.size())].sizeField;
  const bool big = !chunks.empty() && chunks.front().bigEndian;
  std::uint64_t value = kBoundaries[below(kBoundaries.size())];
  if (below(4) == 0) value = s.size() - at + below(3) - 1;  // just past the end
  if (below(8) == 0 && at + 8 <= s.size()) {
    putLe(s, at, kBoundaries64[below(kBoundaries64.size())], 8);
    return;
  }
  if (big) value = ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | ((value >> 24) & 0xFF);
  putLe(s, at, value, 4);
}

void Mutator::mutateChunk(std::string& s) {
  const auto chunks = chunksOf(s);
  if (chunks.empty()) return writeBoundary(s);
  const Chunk& c = chunks[below(chunks.size())];
  const std::string body = s.substr(c.at, c.size);
  switch (below(3)) {
    case 0:  // the same chunk twice
      s.insert(c.at + c.size, body);
      break;
    case 1:  // dropped
      s.erase(c.at, c.size);
      break;
    default:  // moved to the front
      s.erase(c.at, c.size);
      s.insert(chunks.front().at, body);
      break;
  }
}

void Mutator::nest(std::string& s) {
  const auto starts = nestingPlaces(s);
  const std::size_t at = starts.empty() ? 0 : starts[below(starts.size())];
  const bool xml = s.find('<') != std::string::npos && s.find('{') == std::string::npos;
  const char kind = xml ? '<' : (below(2) ? '[' : '{');
  s = nested(s, at, std::min(kDepths[below(kDepths.size())], maxDepth_), kind);
}

void Mutator::insertToken(std::string& s) {
  const char* token = kTokens[below(kTokens.size())];
  s.insert(below(s.size() + 1), token);
}

void Mutator::mutateOnce(std::string& s, const std::vector<std::string>& pool) {
  switch (below(10)) {
    case 0:  // flip a bit
      if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
      break;
    case 1:  // set a byte
      if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
      break;
    case 2: {  // insert bytes: random or one repeated
      const std::size_t n = 1 + below(below(8) == 0 ? 4096 : 16);
      std::string bytes(n, static_cast<char>(below(256)));
      if (below(2)) for (char& b : bytes) b = static_cast<char>(below(256));
      s.insert(below(s.size() + 1), bytes);
      break;
    }
    case 3:  // delete a range, or cut the tail
      if (!s.empty()) {
        const std::size_t at = below(s.size());
        s.erase(at, below(2) ? 1 + below(std::min<std::size_t>(s.size() - at, 64)) : std::string::npos);
      }
      break;
    case 4:  // splice with another input of the reader
      if (!pool.empty()) {
        const std::string& other = pool[below(pool.size())];
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
      }
      break;
    case 5:
      writeBoundary(s);
      break;
    case 6:
      mutateChunk(s);
      break;
    case 7:  // copy a range of the input elsewhere in it
      if (!s.empty()) {
        const std::size_t at = below(s.size());
        const std::string part = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 256)));
        s.insert(below(s.size() + 1), part);
      }
      break;
    case 8:
      insertToken(s);
      break;
    default:
      if (below(4) == 0) nest(s);
      else insertToken(s);
      break;
  }
  // Past a few megabytes every reader is measuring memory, not parsing.
  if (s.size() > (4u << 20)) s.resize(4u << 20);
}

}  // namespace corvanite::fuzz
