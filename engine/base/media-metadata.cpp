/*
 * Works out a recording's duration, streams, start time and timecode from a media probe's JSON and
 * an optional iXML text. Small strict parsers for numbers, dates and clocks answer nullopt for
 * malformed text. `parseIxml` and `fromProbeJson` are built on them, and the latter takes the
 * parsed iXML as a second source beside the probe's tags. The `toJson` functions and the
 * `FromJson` readers form a round trip, so a key renamed on one side must be renamed on the other.
 */
#include "engine/base/media-metadata.h"

#include "engine/base/civil-date.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/base/json-read.h"
#include "engine/base/rounding.h"
#include "engine/base/xml-read.h"

namespace corvanite::media_metadata {
namespace {

// Above this limit neighbouring integers can share one double, so a larger count could not be told
// from its neighbour.
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The answer is a view into the same characters and must not outlive them.
std::string_view trimView(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // The cast matters where char is signed: a UTF-8 byte above 127 would reach tolower as a
  // negative number, for which it is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A decimal number text as JavaScript's Number() reads the plain forms:
// optional sign, digits with an optional fraction and exponent.
std::optional<double> parseDecimal(std::string_view text) {
  // The form is checked by hand before strtod runs, because strtod alone also takes "0x10", "inf"
  // and "nan" and stops without complaint at trailing text.
  text = trimView(text);
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // `digits` counts both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminating zero, which a view does not promise. A well-formed but huge number
  // such as "1e999" comes back as infinity and is refused below.
  const std::string copy(text);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// digits with an optional decimal part, positive
std::optional<double> parseUnsignedDecimal(std::string_view text) {
  // Narrower than `parseDecimal`: "25" and "29.97" pass, while "+25", ".5", "25.", "1e3" and "0"
  // do not.
  text = trimView(text);
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  std::size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t frac = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++frac;
    if (frac == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const std::string copy(text);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// A rate outside the range counts as unknown, which lets the caller try its next source and keeps
// a zero out of the later division.
std::optional<double> sampleRateInRange(std::optional<double> rate) {
  if (rate && *rate >= 1000 && *rate <= 768000) return rate;
  return std::nullopt;
}

// --- dates ------------------------------------------------------------------

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; `datePrefixMs` checks that before it calls.
// February has 29 days in 2000 and 2024 but 28 in 1900.
int daysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Checks the bounds itself, so callers may ask for a position past the end. `out` changes only on
// success.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DD" at the start of s; the UTC midnight.
std::optional<double> datePrefixMs(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The length test has to come before the look at positions 4 and 7. Anything after the tenth
  // character is left for the caller to judge.
  if (!digitsAt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, m) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d))
    return std::nullopt;
  // The month is tested first because `daysInMonth` relies on it.
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
  return static_cast<double>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) * 86400000.0;
}

// "HH:MM:SS" at pos; milliseconds since midnight.
std::optional<double> clockAt(std::string_view s, std::size_t pos) {
  // Looks at eight characters only; what follows them is the caller's concern. "01:02:03" gives
  // 3723000, and a leap second written as 60 is refused.
  int h = 0, mi = 0, se = 0;
  if (!digitsAt(s, pos, 2, h) || pos + 8 > s.size() || s[pos + 2] != ':' || !digitsAt(s, pos + 3, 2, mi) ||
      s[pos + 5] != ':' || !digitsAt(s, pos + 6, 2, se))
    return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  return ((h * 60.0 + mi) * 60.0 + se) * 1000.0;
}

// Up to the first three digits of a fraction, right-padded: milliseconds.
double fractionMs(std::string_view digits) {
  // The characters must already be known to be digits. "5" gives 500, "04" gives 40, and "1239"
  // gives 123, since further digits are cut and not rounded.
  int ms = 0;
  for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  return ms;
}

// --- iXML element text ----------------------------------------------------------

// Text of the first element `name` below `under`, trimmed; nullopt when absent
// or left open by a fault (a truncated chunk).
std::optional<std::string> elementText(const xml_read::Document& doc, pugi::xml_node under, std::string_view name) {
  const pugi::xml_node element = xml_read::firstNamed(under, name);
  // An element that is there but holds only white space answers an empty string, not nullopt.
  if (!element || !doc.closed(element)) return std::nullopt;
  return std::string(trimView(xml_read::text(element)));
}

std::optional<double> elementNumber(const xml_read::Document& doc, pugi::xml_node under, std::string_view name) {
  auto t = elementText(doc, under, name);
  if (!t) return std::nullopt;
  // Wrapping the text as JSON puts it under the same rules as the probe's numbers, so text that is
  // no number reads as absent.
  return numberValue(Json(*t));
}

// Two whole values within 0 ... 2^32-1 combined as hi * 2^32 + lo.
std::optional<std::int64_t> samplePair(std::optional<double> hi, std::optional<double> lo) {
  // Both halves must be present and whole. With hi 1 and lo 500 the result is 4294967796.
  auto ok = [](std::optional<double> v) { return v && *v >= 0 && *v <= 4294967295.0 && std::floor(*v) == *v; };
  if (!ok(hi) || !ok(lo)) return std::nullopt;
  const double combined = *hi * 4294967296.0 + *lo;
  // The sum must stay exact in a double, which limits `hi` to 2097151 although the check above
  // lets it be larger.
  if (combined > kMaxSafeInteger) return std::nullopt;
  return static_cast<std::int64_t>(combined);
}

// --- probe tags ---------------------------------------------------------------

using TagMap = std::map<std::string, Json>;

TagMap lowerTags(const Json& owner) {
  TagMap out;
  if (!owner.is_object()) return out;
  auto it = owner.find("tags");
  if (it == owner.end() || !it->is_object()) return out;
  // `emplace` keeps the first entry, so of two keys that differ only in case the earlier one wins.
  for (auto t = it->begin(); t != it->end(); ++t) out.emplace(lowerAscii(t.key()), t.value());
  return out;
}

// Searches several tag maps in order, so the order in which they are added decides which source
// wins. Keys must be given in lower case, as `lowerTags` stores them, and the pointers from `find`
// lead into `maps`.
struct TagLookup {
  std::vector<TagMap> maps;  // container first, then streams in order
  const Json* find(const std::string& key) const {
    for (const auto& m : maps) {
      auto it = m.find(key);
      // A null tag is passed over, so a later stream can still supply the value.
      if (it != m.end() && !it->second.is_null()) return &it->second;
    }
    return nullptr;
  }
  // Only the first non-null tag is considered: if it is a flag or an object the answer is nullopt,
  // even when a later map holds text. A number is given as its JSON text, so 2024 becomes "2024".
  std::optional<std::string> text(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return toJsonText(*v);
    return std::nullopt;
  }
};

// Cover art is listed as a video stream. Without this test an audio file with a cover would be
// reported as having video.
bool isAttachedPicture(const Json& stream) {
  auto d = stream.find("disposition");
  if (d == stream.end() || !d->is_object()) return false;
  auto a = d->find("attached_pic");
  return a != d->end() && numberValue(*a).value_or(0) == 1;
}

std::string codecType(const Json& stream) {
  auto t = stream.find("codec_type");
  return t != stream.end() && t->is_string() ? t->get<std::string>() : std::string();
}

using json_read::member;

// Absent values are written as null instead of being left out, so the keys of each record stay the
// same.
template <class T>
Json optJson(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::optional<std::string> optString(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

// --- value readers -----------------------------------------------------------------

std::optional<double> numberValue(const Json& value) {
  // A number and its text read alike: 48000 and "48000" give the same value. The `FromJson`
  // readers below share this leniency.
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> wholeValue(const Json& value) {
  auto v = numberValue(value);
  // The upper limit is tested before the cast, so the conversion to int64 is exact.
  if (!v || *v < 0 || std::floor(*v) != *v || *v > kMaxSafeInteger) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<double> rationalValue(const Json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    if (std::isfinite(v) && v > 0) return v;
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.get_ref<const std::string&>();
  // "30000/1001" gives about 29.97, and "25" without a slash is read directly. "0/0" is refused
  // because both parts must be positive, so there is no division by zero.
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return parseUnsignedDecimal(s);
  auto a = parseUnsignedDecimal(s.substr(0, slash));
  auto b = parseUnsignedDecimal(s.substr(slash + 1));
  if (!a || !b) return std::nullopt;
  const double q = *a / *b;
  // Two finite parts can still overflow to infinity or shrink to 0 when divided.
  if (!std::isfinite(q) || q <= 0) return std::nullopt;
  return q;
}

std::optional<double> strictDateMs(std::string_view text) {
  // `datePrefixMs` ignores what follows the date, so the exact length is demanded here.
  if (text.size() != 10) return std::nullopt;
  return datePrefixMs(text);
}

std::optional<double> strictClockMs(std::string_view text) {
  auto base = clockAt(text, 0);
  if (!base) return std::nullopt;
  if (text.size() == 8) return base;
  if (text[8] != '.') return std::nullopt;
  const std::string_view frac = text.substr(9);
  // At most three fraction digits are taken: "10:00:00.5" gives 36000500, while a fourth digit
  // makes the text malformed.
  if (frac.empty() || frac.size() > 3) return std::nullopt;
  for (char c : frac)
    if (!isDigit(c)) return std::nullopt;
  return *base + fractionMs(frac);
}

// Date, 'T', clock and a zone must fill the whole text.
std::optional<double> strictInstantMs(std::string_view text) {
  auto date = datePrefixMs(text);
  if (!date || text.size() < 19 || text[10] != 'T') return std::nullopt;
  auto clock = clockAt(text, 11);
  if (!clock) return std::nullopt;
  std::size_t i = 19;
  double ms = *date + *clock;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == start) return std::nullopt;
    // Any number of fraction digits is accepted here, unlike in `strictClockMs`, but only the
    // first three count.
    ms += fractionMs(text.substr(start, i - start));
  }
  // A text that ends without a zone is refused, because its instant in UTC would be unknown.
  if (i >= text.size()) return std::nullopt;
  if (text[i] == 'Z') return i + 1 == text.size() ? std::optional<double>(ms) : std::nullopt;
  if (text[i] != '+' && text[i] != '-') return std::nullopt;
  const int sign = text[i] == '+' ? 1 : -1;
  int oh = 0, om = 0;
  if (!digitsAt(text, i + 1, 2, oh)) return std::nullopt;
  std::size_t j = i + 3;
  // The colon is optional, so "+0200" and "+02:00" mean the same.
  if (j < text.size() && text[j] == ':') ++j;
  if (!digitsAt(text, j, 2, om) || j + 2 != text.size()) return std::nullopt;
  if (oh > 14 || om > 59) return std::nullopt;
  // Local time is UTC plus the offset, so the offset is taken away: 10:00:00+02:00 becomes 08:00
  // UTC, and 10:00:00-05:00 becomes 15:00.
  return ms - sign * (oh * 60.0 + om) * 60000.0;
}

// --- timecode ----------------------------------------------------------------------

std::optional<ParsedTimecode> parseTimecode(std::string_view text, double fps) {
  if (!std::isfinite(fps) || fps <= 0) return std::nullopt;
  int h = 0, m = 0, s = 0, f = 0;
  // The text must be eleven characters long, such as "01:00:00:00"; a semicolon before the frame
  // number marks drop-frame.
  if (text.size() != 11 || !digitsAt(text, 0, 2, h) || text[2] != ':' || !digitsAt(text, 3, 2, m) ||
      text[5] != ':' || !digitsAt(text, 6, 2, s) || (text[8] != ':' && text[8] != ';') ||
      !digitsAt(text, 9, 2, f))
    return std::nullopt;
  if (m > 59 || s > 59) return std::nullopt;
  // Labels count in whole frames per second, so 29.97 uses 30 and allows frame numbers 0 to 29. A
  // rate that rounds to 0 leaves no valid frame number.
  const std::int64_t nominal = jsRoundToInt(fps);
  if (h > 23 || f >= nominal) return std::nullopt;
  const bool drop = text[8] == ';';
  const std::int64_t totalMinutes = h * 60 + m;
  std::int64_t frames = (totalMinutes * 60 + s) * nominal + f;
  // Drop-frame counting leaves out labels, not pictures: 2 or 4 at the start of each minute except
  // every tenth. At 30000/1001, "01:00:00;00" is 108000 - 2 * (60 - 6) = 107892 frames.
  if (drop) {
    int dropped = 0;
    // The tolerance takes both 29.97 and the exact fraction but not 30. Drop-frame at a rate other
    // than these two is refused.
    if (std::fabs(fps - 30000.0 / 1001.0) < 0.01) dropped = 2;
    else if (std::fabs(fps - 60000.0 / 1001.0) < 0.01) dropped = 4;
    else return std::nullopt;
    frames -= dropped * (totalMinutes - totalMinutes / 10);
  }
  ParsedTimecode tc;
  tc.text = std::string(text);
  tc.fps = fps;
  tc.frames = frames;
  // Divides by the real rate and not the rounded one: "01:00:00:00" at 30000/1001 is 108000 frames
  // and lasts 3603.6 seconds.
  tc.seconds = static_cast<double>(frames) / fps;
  tc.dropFrame = drop;
  return tc;
}

std::optional<ParsedTimecode> parseTimecode(std::string_view text, const Json& rate) {
  auto fps = rationalValue(rate);
  if (!fps) return std::nullopt;
  return parseTimecode(text, *fps);
}

// --- iXML ------------------------------------------------------------------------------

std::optional<IxmlInfo> parseIxml(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no work.
  if (text.size() > kIxmlMaxBytes) return std::nullopt;
  const xml_read::Document doc = xml_read::parseTolerant(text);
  const pugi::xml_node top = doc.root();
  // The parser is tolerant and yields a document even for damaged text, so the BWFXML element
  // decides whether this is iXML at all.
  if (!xml_read::firstNamed(top, "BWFXML")) return std::nullopt;
  auto field = [&](std::string_view name) { return elementText(doc, top, name); };
  auto number = [&](std::string_view name) { return elementNumber(doc, top, name); };
  IxmlInfo info;
  info.version = field("IXML_VERSION");
  info.project = field("PROJECT");
  info.scene = field("SCENE");
  info.take = field("TAKE");
  info.tape = field("TAPE");
  if (auto rate = field("TIMECODE_RATE")) info.timecodeRate = rationalValue(Json(*rate));
  info.timecodeFlag = field("TIMECODE_FLAG");
  info.timestampSamples =
      samplePair(number("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI"), number("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"));
  // The second pair is used only as a whole. Mixing the high half of one with the low half of the
  // other could give a count that neither source states.
  if (!info.timestampSamples)
    info.timestampSamples = samplePair(number("BWF_TIME_REFERENCE_HIGH"), number("BWF_TIME_REFERENCE_LOW"));
  info.timestampSampleRate = number("TIMESTAMP_SAMPLE_RATE");
  if (!info.timestampSampleRate) info.timestampSampleRate = number("FILE_SAMPLE_RATE");
  info.originationDate = field("BWF_ORIGINATION_DATE");
  info.originationTime = field("BWF_ORIGINATION_TIME");

  for (const pugi::xml_node element : xml_read::elementsNamed(top, "TRACK")) {
    // A track the text ends inside ends the list.
    if (info.tracks.size() >= kIxmlMaxTracks || !doc.closed(element)) break;
    IxmlTrack track;
    track.channelIndex = elementNumber(doc, element, "CHANNEL_INDEX");
    track.interleaveIndex = elementNumber(doc, element, "INTERLEAVE_INDEX");
    track.name = elementText(doc, element, "NAME");
    track.function = elementText(doc, element, "FUNCTION");
    info.tracks.push_back(std::move(track));
  }
  return info;
}

// --- probe summary ------------------------------------------------------------------

std::optional<double> mediaDurationSec(const Json& probe) {
  // Without a positive container duration there is no answer, even if a stream states one;
  // `fromProbeJson` then tries the audio stream itself.
  const auto stated = numberValue(member(member(probe, "format"), "duration"));
  if (!stated || *stated <= 0) return std::nullopt;
  std::optional<double> longest;
  const Json& streams = member(probe, "streams");
  if (streams.is_array()) {
    for (const auto& s : streams) {
      if (!s.is_object()) continue;
      const std::string type = codecType(s);
      // Other kinds of stream and cover art do not show how long the recording plays, so they are
      // left out of the comparison.
      if (type != "audio" && (type != "video" || isAttachedPicture(s))) continue;
      const auto d = numberValue(member(s, "duration"));
      if (d && *d > 0) longest = std::max(longest.value_or(0.0), *d);
    }
  }
  // The container is overruled only when it exceeds the longest stream by more than a second and
  // more than one percent. Stated 100 against 60 gives 60; stated 60.5 against 60 stays 60.5. A
  // container shorter than its streams is kept as stated.
  if (longest && *stated - *longest > std::max(1.0, 0.01 * *longest)) return longest;
  return stated;
}

ProbeMetadata fromProbeJson(const Json& probe, const std::optional<IxmlInfo>& ixml) {
  ProbeMetadata out;
  const Json& format = member(probe, "format");
  const Json& streamsJson = member(probe, "streams");
  std::vector<const Json*> streams;
  if (streamsJson.is_array())
    for (const auto& s : streamsJson)
      if (s.is_object()) streams.push_back(&s);

  TagLookup tags;
  // The container's tags go in first and so win over those of the streams.
  tags.maps.push_back(lowerTags(format));
  for (const Json* s : streams) tags.maps.push_back(lowerTags(*s));

  const Json* audio = nullptr;
  const Json* video = nullptr;
  for (const Json* s : streams) {
    const std::string type = codecType(*s);
    // The first stream of each kind stands for the file; later ones add only their tags and their
    // part in the duration check.
    if (!audio && type == "audio") audio = s;
    if (!video && type == "video" && !isAttachedPicture(*s)) video = s;
  }

  // A negative duration is as unknown as a missing one.
  if (auto d = mediaDurationSec(probe)) {
    out.durationSec = *d;
  } else if (audio) {
    if (auto ad = numberValue(member(*audio, "duration")); ad && *ad > 0) out.durationSec = *ad;
  }

  std::optional<double> streamRate;
  if (audio) {
    out.hasAudio = true;
    auto ch = wholeValue(member(*audio, "channels"));
    // A missing or impossible channel count reads as mono, since the stream itself is there.
    out.channels = ch && *ch >= 1 && *ch <= 65535 ? static_cast<int>(*ch) : 1;
    auto sr = numberValue(member(*audio, "sample_rate"));
    // 0 stands for an unknown rate in the result; `streamRate` then stays empty, so it is not used
    // as a divisor.
    out.sampleRate = sr && *sr > 0 ? *sr : 0;
    if (out.sampleRate > 0) streamRate = out.sampleRate;
  }
  std::optional<double> videoRate;
  if (video) {
    out.hasVideo = true;
    // An unknown average rate such as "0/0" is refused by `rationalValue`, which lets the second
    // field step in.
    videoRate = rationalValue(member(*video, "avg_frame_rate"));
    if (!videoRate) videoRate = rationalValue(member(*video, "r_frame_rate"));
  }

  // Date of the recording day: first present wins, valid or not.
  std::optional<double> date;
  if (auto t = tags.text("date")) date = strictDateMs(*t);
  else if (auto o = tags.text("origination_date")) date = strictDateMs(*o);
  else if (ixml && ixml->originationDate) date = strictDateMs(*ixml->originationDate);

  std::optional<double> instant;
  if (auto ct = tags.text("creation_time")) instant = strictInstantMs(*ct);

  std::optional<std::int64_t> reference;
  if (const Json* tr = tags.find("time_reference")) reference = wholeValue(*tr);
  // Unlike the date, a malformed tag does not block the second source: iXML is asked whenever no
  // valid count was read.
  if (!reference && ixml) reference = ixml->timestampSamples;
  // The audio stream's rate is preferred to the one iXML states. At 48000 the count must stay
  // below 4147200000, the samples of one day. Without a usable rate the count is kept but gives no
  // start time.
  std::optional<double> referenceRate = sampleRateInRange(streamRate);
  if (!referenceRate && ixml) referenceRate = sampleRateInRange(ixml->timestampSampleRate);
  // Samples since midnight: a value past the next midnight is malformed.
  if (reference && referenceRate && static_cast<double>(*reference) >= *referenceRate * 86400.0)
    reference.reset();

  std::optional<double> originClock;
  if (auto ot = tags.text("origination_time")) originClock = strictClockMs(*ot);
  else if (ixml && ixml->originationTime) originClock = strictClockMs(*ixml->originationTime);
  else if (auto ct = tags.text("creation_time")) originClock = strictClockMs(*ct);

  ProductionMetadata& meta = out.metadata;
  // The order matters: an instant with a zone is the only form that fixes UTC. The other two need
  // a date and count from its midnight in unstated local time, the sample count being tried before
  // the clock text.
  if (instant) {
    out.startWallClock = *instant;
    meta.wallClockSource = "creation-time-iso";
    meta.wallClockKind = WallClockKind::Utc;
  } else if (date && reference && referenceRate) {
    // For example, 172800000 samples at 48000 are 3600 seconds, so the start is 3600000 ms after
    // midnight.
    out.startWallClock = *date + static_cast<double>(*reference) / *referenceRate * 1000.0;
    // The test compares values, so a tag that agrees with the iXML count is also reported as
    // coming from iXML.
    const bool fromIxml = ixml && ixml->timestampSamples && *ixml->timestampSamples == *reference;
    meta.wallClockSource = fromIxml ? "ixml-sample-clock" : "bwf-sample-clock";
    meta.wallClockKind = WallClockKind::LocalWallClock;
  } else if (date && originClock) {
    out.startWallClock = *date + *originClock;
    meta.wallClockSource = "bwf-origin-clock";
    meta.wallClockKind = WallClockKind::LocalWallClock;
  }

  if (auto tc = tags.text("timecode")) {
    // A timecode means nothing without a frame rate, so it is dropped when neither the video
    // stream nor iXML gives one. A video rate is used even if the timecode then fails to parse.
    if (videoRate) meta.timecode = parseTimecode(*tc, *videoRate);
    else if (ixml && ixml->timecodeRate) meta.timecode = parseTimecode(*tc, *ixml->timecodeRate);
  }
  // The sample count is kept even when the start time came from another source.
  meta.bwfTimeReferenceSamples = reference;
  meta.ixml = ixml;
  return out;
}

// --- JSON forms ---------------------------------------------------------------------

const char* wallClockKindName(WallClockKind kind) {
  // `productionMetadataFromJson` compares with these exact words, so the two must change together.
  return kind == WallClockKind::Utc ? "utc" : "local";
}

Json toJson(const ParsedTimecode& v) {
  // Members are written in the order they are set, so reordering these lines changes the JSON
  // text.
  Json j = Json::object();
  j["text"] = v.text;
  j["fps"] = v.fps;
  j["frames"] = v.frames;
  j["seconds"] = v.seconds;
  j["dropFrame"] = v.dropFrame;
  return j;
}

Json toJson(const IxmlInfo& v) {
  Json j = Json::object();
  j["version"] = optJson(v.version);
  j["project"] = optJson(v.project);
  j["scene"] = optJson(v.scene);
  j["take"] = optJson(v.take);
  j["tape"] = optJson(v.tape);
  j["timecodeRate"] = optJson(v.timecodeRate);
  j["timecodeFlag"] = optJson(v.timecodeFlag);
  j["timestampSamples"] = optJson(v.timestampSamples);
  j["timestampSampleRate"] = optJson(v.timestampSampleRate);
  j["originationDate"] = optJson(v.originationDate);
  j["originationTime"] = optJson(v.originationTime);
  Json tracks = Json::array();
  for (const auto& t : v.tracks) {
    Json tj = Json::object();
    tj["channelIndex"] = optJson(t.channelIndex);
    tj["interleaveIndex"] = optJson(t.interleaveIndex);
    tj["name"] = optJson(t.name);
    tj["function"] = optJson(t.function);
    tracks.push_back(std::move(tj));
  }
  j["tracks"] = std::move(tracks);
  return j;
}

Json toJson(const ProductionMetadata& v) {
  Json j = Json::object();
  j["wallClockSource"] = optJson(v.wallClockSource);
  j["wallClockKind"] = v.wallClockKind ? Json(wallClockKindName(*v.wallClockKind)) : Json(nullptr);
  j["timecode"] = v.timecode ? toJson(*v.timecode) : Json(nullptr);
  j["bwfTimeReferenceSamples"] = optJson(v.bwfTimeReferenceSamples);
  j["ixml"] = v.ixml ? toJson(*v.ixml) : Json(nullptr);
  return j;
}

Json toJson(const ProbeMetadata& v) {
  Json j = Json::object();
  j["durationSec"] = v.durationSec;
  j["hasAudio"] = v.hasAudio;
  j["hasVideo"] = v.hasVideo;
  j["channels"] = v.channels;
  j["sampleRate"] = v.sampleRate;
  j["startWallClock"] = optJson(v.startWallClock);
  j["metadata"] = toJson(v.metadata);
  return j;
}

std::optional<ParsedTimecode> parsedTimecodeFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = optString(member(j, "text"));
  auto fps = numberValue(member(j, "fps"));
  auto frames = numberValue(member(j, "frames"));
  auto seconds = numberValue(member(j, "seconds"));
  const Json& drop = member(j, "dropFrame");
  // A timecode is all or nothing: one missing or mistyped field discards it.
  if (!text || !fps || !frames || !seconds || !drop.is_boolean()) return std::nullopt;
  // The values are matched by position, so their order must follow the members of
  // `ParsedTimecode`.
  return ParsedTimecode{*text, *fps, static_cast<std::int64_t>(*frames), *seconds, drop.get<bool>()};
}

std::optional<IxmlInfo> ixmlInfoFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  // Each field stands alone here: a wrong type reads as absent, and even an empty object gives a
  // valid, empty record.
  IxmlInfo v;
  v.version = optString(member(j, "version"));
  v.project = optString(member(j, "project"));
  v.scene = optString(member(j, "scene"));
  v.take = optString(member(j, "take"));
  v.tape = optString(member(j, "tape"));
  v.timecodeRate = numberValue(member(j, "timecodeRate"));
  v.timecodeFlag = optString(member(j, "timecodeFlag"));
  v.timestampSamples = wholeValue(member(j, "timestampSamples"));
  v.timestampSampleRate = numberValue(member(j, "timestampSampleRate"));
  v.originationDate = optString(member(j, "originationDate"));
  v.originationTime = optString(member(j, "originationTime"));
  const Json& tracks = member(j, "tracks");
  if (tracks.is_array()) {
    for (const auto& t : tracks) {
      // Holds stored lists to the same limit as `parseIxml`.
      if (v.tracks.size() >= kIxmlMaxTracks) break;
      // An element that is not an object still adds a track, with its fields absent, so the later
      // tracks keep their positions.
      IxmlTrack track;
      track.channelIndex = numberValue(member(t, "channelIndex"));
      track.interleaveIndex = numberValue(member(t, "interleaveIndex"));
      track.name = optString(member(t, "name"));
      track.function = optString(member(t, "function"));
      v.tracks.push_back(std::move(track));
    }
  }
  return v;
}

std::optional<ProductionMetadata> productionMetadataFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ProductionMetadata v;
  v.wallClockSource = optString(member(j, "wallClockSource"));
  if (auto kind = optString(member(j, "wallClockKind"))) {
    // An unknown word leaves the kind unset, and the check below then refuses the record if it
    // names a source.
    if (*kind == "utc") v.wallClockKind = WallClockKind::Utc;
    else if (*kind == "local") v.wallClockKind = WallClockKind::LocalWallClock;
  }
  // `fromProbeJson` sets source and kind together or not at all, so one without the other means
  // the record is malformed.
  if (v.wallClockSource.has_value() != v.wallClockKind.has_value()) return std::nullopt;
  // A null or malformed timecode or iXML part is only left out; it does not discard the rest.
  v.timecode = parsedTimecodeFromJson(member(j, "timecode"));
  v.bwfTimeReferenceSamples = wholeValue(member(j, "bwfTimeReferenceSamples"));
  v.ixml = ixmlInfoFromJson(member(j, "ixml"));
  return v;
}

std::optional<ProbeMetadata> probeMetadataFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  ProbeMetadata v;
  auto duration = numberValue(member(j, "durationSec"));
  const Json& hasAudio = member(j, "hasAudio");
  const Json& hasVideo = member(j, "hasVideo");
  auto channels = wholeValue(member(j, "channels"));
  auto sampleRate = numberValue(member(j, "sampleRate"));
  auto meta = productionMetadataFromJson(member(j, "metadata"));
  // These fields are required, and the channel limit keeps the later cast to int in range. 0
  // channels are accepted, unlike in `fromProbeJson`.
  if (!duration || !hasAudio.is_boolean() || !hasVideo.is_boolean() || !channels || *channels > 65535 ||
      !sampleRate || !meta)
    return std::nullopt;
  v.durationSec = *duration;
  v.hasAudio = hasAudio.get<bool>();
  v.hasVideo = hasVideo.get<bool>();
  v.channels = static_cast<int>(*channels);
  v.sampleRate = *sampleRate;
  // The start time may be null, since not every recording has one, so it takes no part in the
  // check above.
  v.startWallClock = numberValue(member(j, "startWallClock"));
  v.metadata = std::move(*meta);
  return v;
}

}  // namespace corvanite::media_metadata
