// Final Cut Pro values of the FCPXML 1.11 writer: time texts, format names
// and asset uids.
//
// A frame duration is "100/2500s" at 25, "1001/30000s" at 29.97 and
// "80000/1000000s" at 12.5; a time is counted in units of the number after
// the slash (2500 at 25, 30000 at 29.97, 1000000 otherwise). `formatName` is
// Final Cut's own name of a size and rate ("FFVideoFormat1080p25",
// "FFVideoFormat3840x2160p2997"), empty when Final Cut has none. `assetUid`
// identifies one version of a media file (path, size, modification time).
// Rates must be finite and at least 1 (the caller checks); nothing fails.
#pragma once

#include <cstdint>
#include <string>

namespace corvanite::fcpxml::finalcut {

struct TimeBase {
  std::int64_t num = 100;     // frame duration numerator
  std::int64_t den = 2500;    // units per second
};

TimeBase timeBase(double fps);
std::string frameDuration(double fps);
// round(seconds x units) in the time base.
std::int64_t units(double seconds, const TimeBase& base);
std::string unitsText(std::int64_t units, const TimeBase& base);
std::string time(double seconds, double fps);

std::string formatName(int width, int height, double fps);

// First 32 hex digits, upper case, of SHA-1("<path>|<size>|<mtime ms>"); the
// size and time are empty texts when the file cannot be read.
std::string assetUid(const std::string& path);

}  // namespace corvanite::fcpxml::finalcut
