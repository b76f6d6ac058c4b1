/*
 * Turns JSON values into text and text into values. `write` walks a value recursively and appends
 * to one string; the compact and the pretty form share it and differ only in white space.
 * `parseJson` checks the nesting before the library builds a value, which also bounds how deep
 * `write` recurses on parsed input.
 */
#include "engine/base/json-writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/base/json-depth.h"

namespace corvanite {
namespace {

void appendString(std::string& out, const std::string& text) {
  // nlohmann escapes exactly the set JSON.stringify escapes (with lower-case
  // \u00xx); `replace` turns invalid UTF-8 into U+FFFD instead of throwing.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendIndent(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// `depth` is the level of the value's own brackets, and its items sit one deeper. An `indent` of 0
// means compact text without line breaks.
void write(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Integers skip `jsNumberText`, so 9007199254740993 keeps all its digits where a double would
    // round it. The integer 1 and the double 1.0 still both give "1".
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      out += std::isfinite(d) ? jsNumberText(d) : "null";
      return;
    }
    case Json::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      // Without this case the pretty form would put a line break between the brackets of an empty
      // list.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) appendIndent(out, indent, depth + 1);
        write(out, item, indent, depth + 1);
      }
      if (indent > 0) appendIndent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) appendIndent(out, indent, depth + 1);
        appendString(out, it.key());
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        write(out, it.value(), indent, depth + 1);
      }
      if (indent > 0) appendIndent(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string jsNumberText(double value) {
  if (value == 0) return "0";  // also -0
  if (!std::isfinite(value)) return "null";
  // The sign is taken off here, so the digit code below sees positive values only.
  if (value < 0) return "-" + jsNumberText(-value);

  // Shortest round-trip digits, then laid out as Number#toString does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto ePos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < ePos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  const int exponent = std::atoi(sci.c_str() + ePos + 1);
  const int k = static_cast<int>(digits.size());
  // `n` is where the decimal point falls, counted from the start of `digits`. 1234.5 comes as
  // "1.2345e+03": digits "12345", exponent 3, so n is 4 and k is 5.
  const int n = exponent + 1;

  // The first case pads with zeros (1500: digits "15", n 4), the second puts the point inside
  // (1234.5), the third adds leading zeros (0.0015: n -2). The rest gets an exponent: 1e21 has n
  // 22 and gives "1e+21", 1.5e-7 has n -6 and gives "1.5e-7".
  if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  const int e = n - 1;
  std::string out(1, digits[0]);
  if (k > 1) out += "." + digits.substr(1);
  out += e >= 0 ? "e+" : "e-";
  out += std::to_string(std::abs(e));
  return out;
}

std::string toJsonText(const Json& value) {
  std::string out;
  write(out, value, 0, 0);
  return out;
}

std::string toJsonTextPretty(const Json& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

Json parseJson(const std::string& text) {
  if (!nestingWithin(text)) {
    // The library's own exception type lets one catch handle both bad syntax and excessive depth.
    throw nlohmann::json::parse_error::create(
        101, 0, "nested deeper than " + std::to_string(kJsonNestingLimit) + " levels", nullptr);
  }
  return Json::parse(text);
}

std::string idText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Without this test the writer would answer the text "null", which would then pass for an id.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return {};
  if (value.is_number()) return toJsonText(value);
  return {};
}

}  // namespace corvanite
