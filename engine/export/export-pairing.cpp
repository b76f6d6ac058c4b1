// The result against the report it is exported with.
#include "engine/export/export-pairing.h"

#include "engine/base/json-read.h"
#include "engine/timeline/timeline-read.h"

namespace corvanite::exporting {

std::optional<std::string> recordedReportFingerprint(const timeline::CompletedResult& stored) {
  const Json& recorded = json_read::member(stored.record, folder_ingest::kReportFingerprintKey);
  // Null counts as unrecorded, which sends `checkPairing` to the rows; a value of another type
  // still counts as recorded and ends in a refusal.
  if (recorded.is_null()) return std::nullopt;
  // Anything but text is no fingerprint of any report: it never matches.
  return recorded.is_string() ? recorded.get<std::string>() : std::string("(not text)");
}

std::optional<Failure> checkPairing(const folder_ingest::InventoryReport& inventory,
                                    const timeline::CompletedResult& stored, const PairedFiles& files) {
  const std::string pair = "resultPath " + files.resultPath + " was not made from reportPath " + files.reportPath;
  // A recorded fingerprint settles the pair alone, match or not; the rows are looked at only when
  // there is none.
  if (const auto recorded = recordedReportFingerprint(stored)) {
    if (*recorded == files.reportFingerprint) return std::nullopt;
    return Failure{"RESULT_REPORT_MISMATCH",
                   pair + " (the report was written again with other content, or belongs to another scan)"};
  }
  const timeline::EntryIndex entries(inventory.entries);
  for (const timeline::PlanRow& row : stored.plan.rows) {
    const std::string path = row.fields.mediaPath.valueOr("");
    // A row without a media path has no file to look up and cannot refuse the pair, so a plan with
    // no paths passes. The first path the report lacks ends the loop and is the one the message
    // names.
    if (path.empty() || entries.atPath(path)) continue;
    return Failure{"RESULT_REPORT_MISMATCH", pair + " (the result places " + path + ", which the report does not hold)"};
  }
  return std::nullopt;
}

}  // namespace corvanite::exporting
