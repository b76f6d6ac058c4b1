// Capture clock: spaces each device's files on a provisional timeline by the
// device's own recording times, trusted only inside its densest fourteen-day
// cluster. Evidence of gaps and order within one device, never of a
// relationship between devices.
//
// Pure. Starts are seconds from 0 on each device's own track; a capture time
// is milliseconds (since 1970-01-01 UTC, or since the midnight of a
// synthetic day for a bare time of day). Nothing fails: an unreadable time is
// no time, and the file follows the previous one of its device.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvanite::folder_ingest {

struct CaptureRow {
  std::string deviceId;
  std::optional<double> durationSec;  // missing or not positive counts 1 s
  std::string captureTime;            // text as recorded; "" for none
};

// A creation time read as a date and time ("2024-03-05", "2024-03-05T10:00:00Z",
// "2024-03-05 10:00:00.5+02:00"); a time without a zone is read as UTC.
std::optional<double> readDateMs(const std::string& text);

// A capture time text: "HH:MM:SS[.f{1,6}]" as milliseconds since a synthetic
// midnight, else a date and time, else nothing.
std::optional<double> readCaptureTimeMs(const std::string& text);

// Start in seconds of each row (rows in inventory order). With `nameOrder`
// no capture time is read: every device's files follow each other.
std::vector<double> captureClockStarts(const std::vector<CaptureRow>& rows, bool nameOrder);

}  // namespace corvanite::folder_ingest
