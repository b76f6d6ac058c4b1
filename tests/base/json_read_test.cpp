/*
 * Pins down how the JSON field readers treat missing, null, mistyped and out-of-range values. The
 * lenient readers answer absent, empty or a fallback, while required returns a Failure with the
 * caller's code and a detail naming the key. Most tests read the shared kRecord, and those that
 * need NaN or infinity add them to a copy, since JSON text can't express either.
 */
#include "engine/base/json-read.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvanite::json_read {
namespace {

// Holds one value for each type the readers tell apart. The list and the object are non-empty on
// purpose: an absent one reads as empty, so an empty sample couldn't be told from a missing one.
const Json kRecord = parseJson(
    R"({"rate":100,"half":0.5,"neg":-3,"big":1e300,"name":"cam A","none":null,)"
    R"("on":true,"off":false,"list":[1,2],"obj":{"k":1},"numText":"12"})");

TEST(JsonRead, LenientReadersAnswerAbsentForMissingMistypedOrNonObjects) {
  struct Case {
    // The five booleans say which reader should find a value. At most one is true in a row, which
    // shows that no reader converts between types.
    Json record;
    const char* key;
    bool number, text, flag, list, object;
    const char* why;
  };
  const Case cases[] = {
      {kRecord, "rate", true, false, false, false, false, "a number is only a number"},
      {kRecord, "name", false, true, false, false, false, "text is only text"},
      {kRecord, "numText", false, true, false, false, false, "a number written as text is text"},
      {kRecord, "on", false, false, true, false, false, "a boolean is only a flag"},
      {kRecord, "list", false, false, false, true, false, "an array is a list"},
      {kRecord, "obj", false, false, false, false, true, "an object is an object"},
      {kRecord, "none", false, false, false, false, false, "null is absent for every type"},
      {kRecord, "missing", false, false, false, false, false, "a missing key is absent"},
      {Json::array({1}), "rate", false, false, false, false, false, "an array has no keys"},
      {Json("rate"), "rate", false, false, false, false, false, "text has no keys"},
      {Json(), "rate", false, false, false, false, false, "null has no keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(number(c.record, c.key).has_value(), c.number);
    EXPECT_EQ(text(c.record, c.key).has_value(), c.text);
    EXPECT_EQ(flag(c.record, c.key).has_value(), c.flag);
    EXPECT_EQ(list(c.record, c.key).empty(), !c.list);
    // Even when the key is absent or the record isn't an object, the result is still an array, so
    // callers can loop over it without a check. The object reader keeps the same rule.
    EXPECT_TRUE(list(c.record, c.key).is_array());
    EXPECT_EQ(object(c.record, c.key).empty(), !c.object);
    EXPECT_TRUE(object(c.record, c.key).is_object());
    // The fallback -7 differs from the stored rate of 100, so a reader that wrongly fell back
    // would show.
    EXPECT_EQ(numberOr(c.record, c.key, -7), c.number ? c.record[c.key].get<double>() : -7);
    EXPECT_EQ(textOr(c.record, c.key, "fb"), c.text ? c.record[c.key].get<std::string>() : "fb");
  }
}

TEST(JsonRead, PresenceAndTruth) {
  EXPECT_TRUE(has(kRecord, "off"));
  // A stored null counts as not there for has, yet find still returns a pointer to it. Code that
  // must tell null from missing needs find.
  EXPECT_FALSE(has(kRecord, "none"));
  EXPECT_TRUE(find(kRecord, "none") != nullptr);
  EXPECT_TRUE(member(kRecord, "missing").is_null());
  EXPECT_TRUE(isTrue(kRecord, "on"));
  EXPECT_FALSE(isTrue(kRecord, "off"));
  // The number 100 is not taken as true; only the boolean itself is.
  EXPECT_FALSE(isTrue(kRecord, "rate"));
  // False only for the boolean false: a missing or other value is no refusal.
  EXPECT_TRUE(isFalse(kRecord, "off"));
  EXPECT_FALSE(isFalse(kRecord, "on"));
  EXPECT_FALSE(isFalse(kRecord, "missing"));
  EXPECT_FALSE(isFalse(kRecord, "none"));
  EXPECT_FALSE(isFalse(Json{{"zero", 0}}, "zero"));
}

TEST(JsonRead, IdsReadAsText) {
  const Json record = {{"text", "s1"}, {"number", 7}, {"none", nullptr}};
  EXPECT_EQ(idOf(record, "text"), "s1");
  // A numeric id reads as the same text idText gives, so both routes to an id compare equal.
  EXPECT_EQ(idOf(record, "number"), idText(Json(7)));
  EXPECT_EQ(idOf(record, "missing"), "");
  EXPECT_EQ(idOf(Json::array(), "text"), "");
}

TEST(JsonRead, FiniteAndWholeNumbersRejectWhatTheyCannotHold) {
  Json record = kRecord;
  record["nan"] = std::numeric_limits<double>::quiet_NaN();
  // NaN is still of number type, so number accepts it and finiteNumber is the reader that filters
  // it out.
  EXPECT_TRUE(number(record, "nan").has_value());
  EXPECT_FALSE(finiteNumber(record, "nan").has_value());
  EXPECT_FALSE(finiteNumber(find(record, "nan")).has_value());
  // The pointer form accepts null, so the result of find can be passed on without a check.
  EXPECT_FALSE(finiteNumber(nullptr).has_value());
  EXPECT_EQ(finiteNumber(find(record, "rate")), 100);
  EXPECT_EQ(whole(record, "rate"), 100);
  // whole refuses a fraction, a negative, a value too large to hold and, with a limit given,
  // anything above it: 100 exceeds 63.
  EXPECT_FALSE(whole(record, "half"));
  EXPECT_FALSE(whole(record, "neg"));
  EXPECT_FALSE(whole(record, "big"));
  EXPECT_FALSE(whole(record, "rate", 63));
}

// The two NaN-or-fallback readers differ only on a stored NaN or infinity:
// `numberOrNaN` answers it as stored, `finiteOr` the fallback.
TEST(JsonRead, NumbersWithAFallbackKeepOrDropNonFiniteValues) {
  Json record = kRecord;
  record["inf"] = std::numeric_limits<double>::infinity();
  struct Case {
    const char* key;
    double stored, finite;  // NaN: absent
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"rate", 100, 100},   {"neg", -3, -3}, {"inf", record["inf"].get<double>(), -1},
      {"numText", nan, -1}, {"on", nan, -1}, {"none", nan, -1},
      {"missing", nan, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const double stored = numberOrNaN(record, c.key);
    // NaN never equals itself, so an expected NaN has to be tested with isnan. Infinity does
    // compare equal and takes the other branch.
    EXPECT_TRUE(std::isnan(c.stored) ? std::isnan(stored) : stored == c.stored);
    // The overload that takes a value has to agree with the one that takes a key, including for a
    // missing key, where member answers null.
    const double viaValue = numberOrNaN(member(record, c.key));
    EXPECT_TRUE(std::isnan(stored) ? std::isnan(viaValue) : viaValue == stored);
    EXPECT_EQ(finiteOr(record, c.key, -1), c.finite);
  }
  EXPECT_TRUE(std::isnan(numberOrNaN(Json::array(), "rate")));
}

TEST(JsonRead, RequiredFieldsNameTheKeyAndCarryTheCallersCode) {
  struct Case {
    const char* key;
    // A plain function pointer is enough because the lambdas below capture nothing. Each calls
    // failure() directly, so a row here has to be a read that fails.
    Failure (*read)(const Json&, const char*);
    const char* detail;
  };
  auto asNumber = [](const Json& r, const char* k) { return required<double>(r, k, "BAD_JOB").failure(); };
  auto asText = [](const Json& r, const char* k) { return required<std::string>(r, k, "BAD_JOB").failure(); };
  auto asWhole = [](const Json& r, const char* k) {
    return required<std::int64_t>(r, k, "BAD_JOB").failure();
  };
  auto asFlag = [](const Json& r, const char* k) { return required<bool>(r, k, "BAD_JOB").failure(); };
  // A stored null is reported as the wrong type, not as missing; only an absent key gives the
  // "missing" detail.
  const Case cases[] = {
      {"absent", asNumber, "missing \"absent\""},
      {"name", asNumber, "\"name\" is not a number"},
      {"none", asNumber, "\"none\" is not a number"},
      {"rate", asText, "\"rate\" is not text"},
      {"half", asWhole, "\"half\" is not a whole number"},
      {"rate", asFlag, "\"rate\" is not true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    const Failure f = c.read(kRecord, c.key);
    EXPECT_EQ(f.code, "BAD_JOB");
    EXPECT_EQ(f.detail, c.detail);
  }
  EXPECT_EQ(*required<double>(kRecord, "half", "X"), 0.5);
  // Unlike whole, which refuses the same field, required for a 64-bit integer accepts a negative
  // number.
  EXPECT_EQ(*required<std::int64_t>(kRecord, "neg", "X"), -3);
  EXPECT_EQ(*required<std::string>(kRecord, "name", "X"), "cam A");
  EXPECT_FALSE(*required<bool>(kRecord, "off", "X"));
  // Asking for Json accepts any stored value, null included, so only an absent key can fail.
  EXPECT_TRUE(required<Json>(kRecord, "none", "X")->is_null());
  EXPECT_EQ(required<Json>(kRecord, "absent", "X").failure().detail, "missing \"absent\"");
}

}  // namespace
}  // namespace corvanite::json_read
