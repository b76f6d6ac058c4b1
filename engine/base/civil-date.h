// Days from 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31),
// negative before 1970. The caller checks that the date exists.
#pragma once

#include <cstdint>

namespace corvanite {

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

}  // namespace corvanite
