// The shelf order of the plan completion: files that could not be synced are
// listed by name, each device keeping its own file sequence, and capture time
// only interleaves the devices.
//
// Names compare naturally (English collation, digit runs as numbers, "Clip 9"
// before "Clip 10") with letter case and accents ignored; names equal at that
// level keep their previous order. Pure; nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::unplaced {

// <0, 0 or >0; 0 for names that differ only in case, accents or leading zeros.
int shelfNameCompare(std::string_view a, std::string_view b);

// Milliseconds since 1970-01-01 UTC of an ISO-8601 date or date and time
// ("2026-05-01", "2026-05-01T10:00:00.5Z", "2026-05-01 10:00:00+02:00"; no
// zone means UTC); nullopt when the text is not a valid date.
std::optional<double> readDateMs(std::string_view text);

struct ShelfItem {
  std::string name;
  std::string deviceId;      // "" = a queue of its own
  std::string creationTime;  // "" = none
};

// Indices of `items` in shelf order. With `nameOrder` the order is the name
// order alone (stable); otherwise one queue per device in name order, merged
// by capture time where both heads carry valid, different dates, else by
// name; equal heads keep the queues' order of first appearance.
std::vector<std::size_t> shelfOrder(const std::vector<ShelfItem>& items, bool nameOrder);

}  // namespace corvanite::unplaced
