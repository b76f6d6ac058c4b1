// Grouping of an inventory's included media by the device that recorded it
// (a camera or an audio recorder), by UTC day and by session, with a device
// split apart when its files' recording windows overlap (one device cannot
// record two files at once).
//
// Pure: records in, records out. Times are milliseconds since 1970-01-01 UTC
// (`mtimeMs`, start/end) and seconds (`durationSec`). Nothing here fails: a
// file without usable times is simply untimed, a text that reads as no date
// gives no date.
//
// Lists are sorted by their internal key in character-code order; `sourceIds`
// keep the order the entries were met (natural path order).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/media/folder-ingest.h"

namespace corvanite::folder_ingest {

struct DeviceEvidence {
  std::string make, model, originator;
  std::string folder;       // top folder of the first member
  std::string devicePath;   // folder path of the last member met
  std::optional<std::string> splitFrom;    // id of the device it was split from
  std::optional<std::string> splitReason;  // "overlapping-capture-times"
};

struct InventoryDevice {
  std::string id;     // "dev-" + 16 hex digits of sha256(key)
  std::string kind;   // "video" or "audio"
  std::string title;  // cleaned, at most 160
  std::vector<std::string> sourceIds;
  DeviceEvidence evidence;
  std::string key;    // internal: the device key (sort order, split keys)
};

struct InventoryDay {
  std::string id;  // "YYYY-MM-DD" (UTC)
  std::vector<std::string> sourceIds;
};

struct InventorySession {
  std::string id;  // "session-" + 16 hex digits of sha256(key)
  std::string day;
  std::string title;
  std::vector<std::string> sourceIds;
  std::string key;  // internal
};

struct InventoryGroups {
  std::vector<InventoryDevice> devices;
  std::vector<InventoryDay> days;
  std::vector<InventorySession> sessions;
};

// Hints a merged inventory carries per entry so that devices and sessions
// proven in each folder survive the merge (the display prefix never becomes
// device evidence).
struct DeviceHint {
  std::string key;    // sha256(folder absolute path + "\0" + folder device id)
  std::string title;  // the folder device's title, final "root" named
  DeviceEvidence evidence;
  std::string devicePath;
};

struct SessionHint {
  std::string key;    // sha256(folder absolute path + "\0" + folder session id)
  std::string title;
};

struct MergeHints {
  DeviceHint device;
  SessionHint session;
};

// Hints by entry `id`.
using MergeHintMap = std::unordered_map<std::string, MergeHints>;

inline constexpr const char* kSplitReasonOverlap = "overlapping-capture-times";

// Sets `deviceId`, `day`, `sessionId` on every included video or audio
// entry (clearing them on all others) and returns the groups. Entries are in
// natural path order, after deduplication.
InventoryGroups groupEntries(std::vector<InventoryEntry>& entries, const MergeHintMap& hints = {});

// A final "root" at the start or after "/ ", optionally followed by a space
// and digits, replaced by `folderName` (digits kept).
std::string nameFinalRoot(const std::string& title, const std::string& folderName);

// Names "root" devices after the dropped folder: titles as above, a
// `devicePath` of "root" becomes the folder name.
void nameRootDevices(InventoryGroups& groups, const std::string& folderName);

// "YYYY-MM-DD" of a UTC instant.
std::string utcDay(double ms);

Json toJson(const DeviceEvidence& evidence);
Json toJson(const InventoryGroups& groups);

}  // namespace corvanite::folder_ingest
