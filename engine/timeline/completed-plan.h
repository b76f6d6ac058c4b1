// A completed sync result read once for the lane packing, the edits and the
// export: {plan: {cloneName, placements, trackLabels, outputContract, ...},
// report, ...}. The plan is the planner's record (engine/core/placement-plan.h).
//
// Every part keeps the object it was read from (`record`), so keys no reader
// knows survive, and writing goes in place: the report's typed fields go back
// onto its object as the plan's do. Reading then writing with no change gives
// the same JSON back. Pure; reading never fails: missing fields read as absent.
#pragma once

#include <optional>
#include <string>
#include <map>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/clock-correction-record.h"
#include "engine/core/drift-policy.h"
#include "engine/core/dropped-source.h"
#include "engine/core/placement-plan.h"

namespace corvanite::timeline {

// The plan record lives beside the rows in core, where the planner builds it.
using plan::CompletedPlan;
using plan::OutputContract;
using plan::PlanRow;
using plan::TrackLabel;
using plan::readCompletedPlan;
using plan::trackLabel;
using plan::writeCompletedPlan;

// A file the sync dropped, from the report's `dropped` list (the worker's record).
using plan::DroppedSource;

// One entry of the report's `unmatchedReasons` {sourceId: {reason, placedBy}}.
struct UnmatchedReason {
  std::string sourceId;
  plan::RowField<std::string> reason, placedBy;
  Json record;  // the entry as read; {} for a new one
};

// A source id as the report holds it, read both ways its readers take ids:
// the timeline takes any value's text, the export only a string or a number.
struct ReportId {
  std::string text;    // `json_read::asText`: "" for null, else a string or JSON text
  std::string idText;  // `idText`: a string or a number's text, else ""
};

// One entry of the report's `groups`: the sources synced together.
struct SyncGroup {
  std::vector<ReportId> members;  // every element; none when the entry is not a list
  Json record;                    // the entry as read
};

// One entry of the report's `links`: a match between two sources.
struct SyncLink {
  std::string i, j;                  // the ids as any value's text
  bool tree = true;                  // in the spanning tree unless exactly false
  std::optional<double> confidence;  // only when a finite number
  bool timecodeHint = false;         // only when exactly true
  Json record;                       // the entry as read
};

// One entry of the report's `devices`: a device lane and its sources.
struct SyncDevice {
  std::string keyText;                          // the key as any value's text
  std::optional<std::string> key, kind, label;  // each only when a string
  std::vector<ReportId> sourceIds;              // none unless a list
  Json record;                                  // the entry as read
};

// One entry of the report's `overlaps`: a device whose files overlap in time.
struct SyncOverlap {
  std::string deviceKey;  // as any value's text
  Json record;            // the entry as read
};

// One entry of the report's `corrections` as a reader by key meets it: the
// source id only when text, the corrected length only when a finite number
// (the typed record reads an id written as a number and 0 for no length).
struct CorrectionGiven {
  std::optional<std::string> sourceId;
  std::optional<double> correctedDurationSec;
};

// What the timeline and the export read of the sync report, and what the
// completion writes (the clip order, the dropped list, the reasons). The
// sync's own facts (groups to cached) are only read: the report's record
// carries them back out as they were.
struct CompletedReport {
  plan::RowField<double> sequenceFps;
  Json sequenceFpsGiven;  // the value given when it is not a finite number
  plan::RowField<std::string> clipOrder;
  std::vector<std::string> excludedSourcePaths;                  // the texts of the list
  std::map<std::string, std::string> sourcePaths;                // source id -> path, texts only
  std::vector<std::string> sourcePathIds;                        // its ids in the report's key order
  std::map<std::string, double> audioStreamByPath;               // path -> the stream listened to, numbers only
  std::vector<DroppedSource> dropped;                            // every entry, in order
  std::vector<UnmatchedReason> unmatchedReasons;                 // in the report's order
  bool listsDropped = false, listsReasons = false;               // written only when read or given
  std::vector<SyncGroup> groups;                                 // every entry of a list, in order
  std::vector<SyncLink> links;                                   // every entry of a list, in order
  std::vector<SyncDevice> devices;                               // every entry of a list, in order
  std::vector<SyncOverlap> overlaps;                             // every entry of a list, in order
  std::vector<clock_correction::CorrectionRecord> corrections;   // every entry of a list, in order
  std::vector<CorrectionGiven> correctionsGiven;                 // the same entries as given
  std::vector<drift_policy::EvidenceWitness> drift;              // the drift evidence
  std::optional<double> cached;                                  // rows reused, only when finite
  // The device clock model: usable (present, not refused), refused, or not
  // in the report (a solve answered from the cache carries none).
  std::optional<bool> clockModelUsable;
  std::map<std::string, std::string> clockRescueSkips;           // source id -> why the clock rescue passed it by
  Json record;                                                   // the report as read, or as completed
};

// Whether other devices were rolling, by their clocks, when a clip that is
// not synced was: false when the clock rescue found no partner overlapping
// it, true when it found some (their sound then matched nothing), nothing
// when the clocks cannot tell.
std::optional<bool> rollingByClock(const CompletedReport& report, const std::string& sourceId);

struct CompletedResult {
  CompletedPlan plan;
  CompletedReport report;
  Json record;  // the result as read
  // The JSON type's name of the result, or of its report, when it is not a
  // record (an absent report is none): see `requireReportRecord`.
  std::optional<std::string> notARecord;
};

// Throws the JSON library's type error when the result or its report is not
// a record, as reading one of the report's keys always did.
void requireReportRecord(const CompletedResult& result);

// The report's sequence rate as a reader by key takes it: `fallback` when the
// report names none; a flag reads as 0 or 1, any other value that is not a
// number (null, text, a list, a record) throws the JSON library's type error,
// as does a result or report that is not a record (`requireReportRecord`).
double sequenceFpsOr(const CompletedResult& result, double fallback);

CompletedReport readCompletedReport(const Json& report);
Json writeCompletedReport(const CompletedReport& report);
CompletedResult readCompletedResult(const Json& result);
Json writeCompletedResult(const CompletedResult& result);

}  // namespace corvanite::timeline
