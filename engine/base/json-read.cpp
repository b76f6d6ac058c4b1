/*
 * Looks fields up in JSON records and converts them by type. Most readers go through `find`, so
 * they differ mainly in the type they accept and in what they answer otherwise. The number readers
 * build on `number` or `finiteNumber`, while the `required` specialisations turn a failed lookup
 * into a `Failure`. `otherKeys`, `putKeys` and `putChanged` serve the way back, carrying unknown
 * keys and changed values onto a record.
 */
#include "engine/base/json-read.h"

#include <cmath>
#include <limits>

#include "engine/base/clean-text.h"

namespace corvanite::json_read {
namespace {

// `member`, `list` and `object` return these by reference, so they must live as long as the
// program: a local value in their place would leave the caller with a dangling reference.
const Json kNull;
const Json kEmptyList = Json::array();
const Json kEmptyObject = Json::object();

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

Failure missing(std::string_view key, const std::string& code) {
  return Failure{code, "missing " + quoted(key)};
}

Failure mistyped(std::string_view key, const char* what, const std::string& code) {
  return Failure{code, quoted(key) + " is not " + what};
}

}  // namespace

// The pointer leads into `record`. An ordered_json object keeps its members in a vector, so adding
// or erasing a key can move them and end the pointer's validity.
const Json* find(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Calls can be chained without checks, because the shared null reads as a record without keys. The
// reference may lead into `record`, which must outlive it.
const Json& member(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  return v ? *v : kNull;
}

bool has(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  return v && !v->is_null();
}

// Integers are converted to double too, so one beyond 2^53 may come back rounded.
std::optional<double> number(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<double> finiteNumber(const Json& record, std::string_view key) { return finiteNumber(find(record, key)); }

// JSON text has no form for NaN or infinity, so the finite check matters for values built in
// memory.
std::optional<double> finiteNumber(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

double numberOr(const Json& record, std::string_view key, double fallback) {
  return number(record, key).value_or(fallback);
}

double finiteOr(const Json& record, std::string_view key, double fallback) {
  return finiteNumber(record, key).value_or(fallback);
}

double numberOrNaN(const Json& record, std::string_view key) {
  return numberOr(record, key, std::numeric_limits<double>::quiet_NaN());
}

double numberOrNaN(const Json& value) {
  return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::int64_t> whole(const Json& record, std::string_view key, double max) {
  auto v = finiteNumber(record, key);
  // The range is checked before the cast, since converting a double that int64 cannot hold is
  // undefined; a caller's `max` must therefore stay within int64. The default 9.0e15 is below
  // 2^53, where whole doubles are exact. 12.0 gives 12, while 12.5 and -1 give nothing.
  if (!v || *v < 0 || std::floor(*v) != *v || *v > max) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::string> text(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string textOr(const Json& record, std::string_view key, const std::string& fallback) {
  const Json* v = find(record, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::string cleanedText(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  if (v == nullptr || !v->is_string()) return {};
  return cleanText(v->get_ref<const std::string&>(), std::string::npos);
}

std::string cleanedTextOr(const Json& record, std::string_view key, std::string_view fallback) {
  std::string t = cleanedText(record, key);
  // Text that cleans down to nothing gets the fallback just as a missing key does.
  return t.empty() ? std::string(fallback) : t;
}

std::optional<bool> flag(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

bool isTrue(const Json& record, std::string_view key) { return flag(record, key).value_or(false); }

// A missing or non-boolean value counts as true before the negation, so for such a value `isTrue`
// and `isFalse` both answer false.
bool isFalse(const Json& record, std::string_view key) { return !flag(record, key).value_or(true); }

std::string asText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return toJsonText(value);
}

std::string asText(const Json& record, std::string_view key) { return asText(member(record, key)); }

int trackNumber(std::optional<double> value) {
  // The size is checked before the cast to int, which could not hold every double. 2.7 gives 2;
  // -0.5 rounds down to -1 and so looks the same as absent.
  if (!value || std::abs(*value) > 1e6) return -1;
  return static_cast<int>(std::floor(*value));
}

// `finiteNumber` keeps NaN and infinities away from the conversion to int.
int trackNumber(const Json& record, std::string_view key) { return trackNumber(finiteNumber(record, key)); }

std::string idOf(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  return v ? idText(*v) : std::string();
}

Json wholeNumber(double value) {
  if (std::isnan(value)) return nullptr;
  // Up to 2^53 whole doubles are exact, so the cast loses nothing: 25.0 becomes the integer 25,
  // while 23.976 stays a double. Infinity fails the size test and is passed on as a double.
  if (value == std::floor(value) && std::fabs(value) <= 9007199254740992.0) return static_cast<std::int64_t>(value);
  return value;
}

Json otherKeys(const Json& record, std::initializer_list<std::string_view> known) {
  Json out = Json::object();
  if (!record.is_object()) return out;
  for (auto it = record.begin(); it != record.end(); ++it) {
    bool typed = false;
    for (std::string_view k : known) typed = typed || it.key() == k;
    if (!typed) out[it.key()] = it.value();
  }
  return out;
}

void putKeys(Json& out, const Json& extra) {
  if (!extra.is_object()) return;
  // A key that `out` already has keeps its place and takes the new value; a new key goes to the
  // end.
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
}

namespace {

bool sameValue(const std::optional<double>& a, const std::optional<double>& b) {
  // Plain `==` finds NaN different from NaN, so a field read as NaN and left alone would be taken
  // for a change and overwritten.
  return a == b || (a && b && std::isnan(*a) && std::isnan(*b));
}
bool sameValue(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

template <class T>
void putIfChanged(Json& out, std::string_view key, const std::optional<T>& value, const std::optional<T>& read) {
  // Two absent values are equal as well, so a field of the wrong type that was read as absent and
  // not set since stays on the record untouched.
  if (sameValue(value, read)) return;
  // Setting a key on an array or a number would throw, so such a value is first replaced by an
  // empty object.
  if (!out.is_object()) out = Json::object();
  const std::string name(key);
  if (value) out[name] = *value;
  else out.erase(name);
}

}  // namespace

void putChanged(Json& out, std::string_view key, const std::optional<std::string>& value,
                const std::optional<std::string>& read) {
  putIfChanged(out, key, value, read);
}

void putChanged(Json& out, std::string_view key, const std::optional<double>& value,
                const std::optional<double>& read) {
  putIfChanged(out, key, value, read);
}

const Json& list(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  return v && v->is_array() ? *v : kEmptyList;
}

const Json& object(const Json& record, std::string_view key) {
  const Json* v = find(record, key);
  return v && v->is_object() ? *v : kEmptyObject;
}

// All the specialisations tell a missing key from a wrong type. A key holding null is found, so
// here it is reported as mistyped, not as missing.
template <>
Expected<double> required<double>(const Json& record, std::string_view key, const std::string& code) {
  const Json* v = find(record, key);
  if (!v) return missing(key, code);
  if (!v->is_number() || !std::isfinite(v->get<double>())) return mistyped(key, "a number", code);
  return v->get<double>();
}

template <>
Expected<std::int64_t> required<std::int64_t>(const Json& record, std::string_view key,
                                              const std::string& code) {
  if (!find(record, key)) return missing(key, code);
  auto v = finiteNumber(record, key);
  // Negative numbers pass here, unlike in `whole`: -3 is accepted and 2.5 is mistyped. The limit
  // lies below 2^53, so the cast is exact.
  if (!v || std::floor(*v) != *v || std::abs(*v) > 9.0e15) return mistyped(key, "a whole number", code);
  return static_cast<std::int64_t>(*v);
}

template <>
Expected<std::string> required<std::string>(const Json& record, std::string_view key,
                                            const std::string& code) {
  const Json* v = find(record, key);
  if (!v) return missing(key, code);
  if (!v->is_string()) return mistyped(key, "text", code);
  return v->get<std::string>();
}

template <>
Expected<bool> required<bool>(const Json& record, std::string_view key, const std::string& code) {
  const Json* v = find(record, key);
  if (!v) return missing(key, code);
  if (!v->is_boolean()) return mistyped(key, "true or false", code);
  return v->get<bool>();
}

template <>
Expected<Json> required<Json>(const Json& record, std::string_view key, const std::string& code) {
  const Json* v = find(record, key);
  if (!v) return missing(key, code);
  // Any type will do, so an explicit null counts as present.
  return *v;
}

Json appended(const Json& record, std::string_view key, const Json& extra) {
  // Works on a copy, so `record` keeps its own list; a missing or non-array field starts as an
  // empty one.
  Json out = list(record, key);
  for (const Json& x : extra) out.push_back(x);
  return out;
}

int countOf(const Json& record, std::string_view key) {
  // The cast cuts the fraction instead of rounding: 3.9 gives 3.
  return static_cast<int>(finiteNumber(record, key).value_or(0));
}

}  // namespace corvanite::json_read
