// Whether a sync result belongs to the inventory report an export is given.
//
// A result records the fingerprint of the report it was made from
// (`folder_ingest::reportFingerprint`); a pair whose fingerprints differ is
// "RESULT_REPORT_MISMATCH": the report was scanned again after a change, or
// is another shoot's, and the plan would place files the report no longer
// describes. A result written before results carried the fingerprint is
// judged by its rows instead: every row's media path must be a file of the
// report (else the same refusal); the media check then compares the files
// with the time the result was written. Pure; the refusal is a value.
#pragma once

#include <optional>
#include <string>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/timeline/completed-plan.h"

namespace corvanite::exporting {

struct PairedFiles {
  std::string reportPath, resultPath;  // as the job named them, for the message
  std::string reportFingerprint;       // of the report as read
};

// The fingerprint the result records; nullopt for a result written before it did.
std::optional<std::string> recordedReportFingerprint(const timeline::CompletedResult& stored);

// nullopt when the pair may be exported.
std::optional<Failure> checkPairing(const folder_ingest::InventoryReport& inventory,
                                    const timeline::CompletedResult& stored, const PairedFiles& files);

}  // namespace corvanite::exporting
