// Reading fields of JSON records, the one way every engine module does it.
//
// The lenient readers never throw: a record that is not an object, a missing
// key and a value of another type all read as "absent" (nullptr, nullopt, the
// caller's fallback, a shared null or empty list). `number` answers any number
// as stored; `finiteNumber` drops NaN and infinities. `required` is for fields
// a record cannot do without: it answers the value or a `Failure` with the
// caller's code and a detail naming the key and what was wrong with it
// ("missing \"rate\"", "\"rate\" is not a number").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/json-writer.h"

namespace corvanite::json_read {

// The value under `key`, or nullptr when absent or `record` is not an object.
const Json* find(const Json& record, std::string_view key);
// The value under `key`, or a shared null.
const Json& member(const Json& record, std::string_view key);
// Present and not null.
bool has(const Json& record, std::string_view key);

std::optional<double> number(const Json& record, std::string_view key);
std::optional<double> finiteNumber(const Json& record, std::string_view key);
// A value that is a finite number (nullptr reads as absent).
std::optional<double> finiteNumber(const Json* value);
double numberOr(const Json& record, std::string_view key, double fallback);
// A finite number, else `fallback`.
double finiteOr(const Json& record, std::string_view key, double fallback);
// Any number as stored, NaN otherwise: for arithmetic where NaN marks "absent".
double numberOrNaN(const Json& record, std::string_view key);
double numberOrNaN(const Json& value);
// A finite, integral, non-negative number no larger than `max`.
std::optional<std::int64_t> whole(const Json& record, std::string_view key, double max = 9.0e15);

std::optional<std::string> text(const Json& record, std::string_view key);
std::string textOr(const Json& record, std::string_view key, const std::string& fallback = "");
// Text cleaned as clean-text.h does (control characters to spaces, trimmed,
// no length cut); "" when absent or not text.
std::string cleanedText(const Json& record, std::string_view key);
// Cleaned text, or `fallback` when that is empty.
std::string cleanedTextOr(const Json& record, std::string_view key, std::string_view fallback);

std::optional<bool> flag(const Json& record, std::string_view key);
// True only for the boolean true; `isFalse` only for the boolean false.
bool isTrue(const Json& record, std::string_view key);
bool isFalse(const Json& record, std::string_view key);

// The id under `key` as text (`idText`); "" when absent.
std::string idOf(const Json& record, std::string_view key);

// Any value as text: "" for null or absent, a string as it is, the JSON text
// of anything else (where `idText` gives "" for a flag or a record).
std::string asText(const Json& value);
std::string asText(const Json& record, std::string_view key);

// A track number: a finite number rounded down; -1 when absent, not a number
// or beyond a million either way.
int trackNumber(std::optional<double> value);
int trackNumber(const Json& record, std::string_view key);

// The members of `record` whose keys are not in `known`, in their order: what
// a typed record keeps of keys it does not know, to write them back after its
// own. An empty object when `record` is not an object.
Json otherKeys(const Json& record, std::initializer_list<std::string_view> known);
// Sets every member of `extra` on `out` (an object), in `extra`'s order.
void putKeys(Json& out, const Json& extra);
// How a typed record writes back over the record it was read from: `value`
// goes on `out` under `key` (in place when the key is there) unless it equals
// `read`, what the record said; an absent value removes the key. NaN equals
// NaN, so a field that was not a number stays as it was.
void putChanged(Json& out, std::string_view key, const std::optional<std::string>& value,
                const std::optional<std::string>& read);
void putChanged(Json& out, std::string_view key, const std::optional<double>& value,
                const std::optional<double>& read);

// A count or a frame number: an integer when `value` is whole (and exact in a
// double), else the number as it is; NaN is null.
Json wholeNumber(double value);

// The value, or null when there is none.
template <class T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A list of records, each written by `write`.
template <class T, class Write>
Json writeList(const std::vector<T>& records, Write write) {
  Json out = Json::array();
  for (const T& r : records) out.push_back(write(r));
  return out;
}
// Each element of `list` read by `read`; a value that is not a list reads as none.
template <class Read>
auto readList(const Json& list, Read read) {
  std::vector<decltype(read(list))> out;
  if (!list.is_array()) return out;
  for (const Json& r : list) out.push_back(read(r));
  return out;
}

// An array member, or a shared empty array.
const Json& list(const Json& record, std::string_view key);
// The record's list under `key` followed by the elements of `extra`.
Json appended(const Json& record, std::string_view key, const Json& extra);
// A count field, 0 when absent or not a finite number.
int countOf(const Json& record, std::string_view key);
// An object member, or a shared empty object.
const Json& object(const Json& record, std::string_view key);

// A field that must be there with its type: double (a finite number),
// std::int64_t (a whole number), std::string, bool, or Json (any value).
template <class T>
Expected<T> required(const Json& record, std::string_view key, const std::string& code);

template <>
Expected<double> required<double>(const Json&, std::string_view, const std::string&);
template <>
Expected<std::int64_t> required<std::int64_t>(const Json&, std::string_view, const std::string&);
template <>
Expected<std::string> required<std::string>(const Json&, std::string_view, const std::string&);
template <>
Expected<bool> required<bool>(const Json&, std::string_view, const std::string&);
template <>
Expected<Json> required<Json>(const Json&, std::string_view, const std::string&);

}  // namespace corvanite::json_read
