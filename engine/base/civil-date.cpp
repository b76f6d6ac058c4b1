/*
 * Gets the day count by converting the date to chrono's sys_days: 1970-01-02 gives 1 and
 * 1969-12-31 gives -1.
 */
#include "engine/base/civil-date.h"

#include <chrono>

namespace corvanite {

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year(static_cast<int>(year)) / std::chrono::month(month) / std::chrono::day(day);
  return date.time_since_epoch().count();
}

}  // namespace corvanite
