// One export, the same steps for every target (module `export`):
//
//   edit → materialize → lay out → mic pass → render → check → write
//
// `runExport` takes the inventory report, the completed plan {plan, report}
// and a typed request, and returns an `ExportResult` (`toJson` writes it as
// the command's result line). The edits are applied to a copy; the media the
// edited plan plays are handed to the sink to be checked against the scan;
// portable copies are made beside the export; each target lays out its
// document, the mic pass cuts a piece per camera and recorder (unless
// `exactMic` is off), the document is rendered, measured against its
// recorders (2 ms) and written whole or not at all.
//
// Everything the run does outside itself goes through `ExportSink`: progress
// from 0 to 1, log records, files made (so a failure can take them back), the
// piece folder, and the refusals. A refusal ends the run through
// `ExportSink::fail` (never returns); an unexpected failure of a step that
// writes (portable copies, the file) is thrown as `CodedError`.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/export/media-check.h"
#include "engine/export/mic-split/mic-split.h"
#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/export/premiere/premiere-xml.h"
#include "engine/timeline/timeline-edits.h"

namespace corvanite::exporting {

enum class Target { premiere, resolve, finalCut };

// "premiere", "resolve", "fcp"; nullopt for any other name.
std::optional<Target> targetNamed(std::string_view name);
const char* targetName(Target target);

struct ExportRequest {
  Target target = Target::premiere;
  std::filesystem::path outPath;   // absolute
  timeline::Edits edits;           // removed ids, track order, gap closing
  bool exactMic = true;            // mic pieces under the cameras
  bool multicam = true;            // Final Cut's multicam clip
  bool matchingTimecode = false;   // Premiere clips start at their sequence timecode
  std::string sequenceName;        // as given; "" for the default name
  std::string language;            // the window's language code ("he", "en"); "" for English
  premiere_xml::ShelfTexts shelf;  // what did not sync, in that language or the window's own words
};

// The export options' record read into a request (target and path left as
// they are): a flag is off only when given as false, `matchingTimecode` on
// only when given as true, a sequence name or language (`lang`) that is not
// text is absent; the window's words for what did not sync (`texts`) are
// laid over the language's.
ExportRequest readExportOptions(const Json& options);

// The engine log's record of a finished document whose sync check could not
// run or found a pair out of sync: {warning: "SYNC_CHECK", target, syncCheck}.
struct SyncCheckWarning {
  std::string target;  // "" leaves the target out
  Expected<mic_split::SyncCheckReport> syncCheck;
};
Json toJson(const SyncCheckWarning& warning);

class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual void progress(double value) = 0;
  // A record for the engine log.
  virtual void log(const SyncCheckWarning& record) = 0;
  // A file or folder the export made.
  virtual void made(const std::filesystem::path& path) = 0;
  // Where the mic pieces go; a failure is the errno code.
  virtual Expected<std::filesystem::path> pieceFolder() = 0;
  // May end the run when a played file changed since the scan; the
  // inventory's paths in `unplayed` are not checked.
  virtual void checkMedia(const std::vector<folder_ingest::InventoryEntry>& inventory,
                          const std::set<std::string>& unplayed) = 0;
  // Ends the run with the code, the detail and the files concerned (none: empty).
  [[noreturn]] void fail(const std::string& code, const std::string& detail,
                         const std::vector<std::string>& files = {}) {
    refuse(code, detail, files);
    std::abort();  // `refuse` ends the run or throws; going on would export a refused job
  }

 protected:
  // Never returns: ends the process or throws.
  virtual void refuse(const std::string& code, const std::string& detail, const std::vector<std::string>& files) = 0;
};

// Premiere's own result fields: every included file accounted for.
struct PremiereResultFields {
  premiere_xml::ExportAccounting accounting;
  bool matchingTimecode = false;  // as asked
};

// The FCPXML targets' own result fields.
struct FcpxmlResultFields {
  int media = 0;                  // assets
  std::optional<bool> multicam;   // Final Cut's only: whether a multicam clip was written
};

// What one export made, the command's result line: {result: true, target,
// outPath, verified, the target's own fields, micSplit (null when the pass
// did not run), syncCheck ({error} when the check could not run)}.
struct ExportResult {
  Target target = Target::premiere;
  std::filesystem::path outPath;
  MediaCheckResult verified;      // the written document's media
  std::variant<PremiereResultFields, FcpxmlResultFields> fields;
  std::optional<mic_split::MicSplitReport> micSplit;
  Expected<mic_split::SyncCheckReport> syncCheck;
};
Json toJson(const ExportResult& result);

ExportResult runExport(const ExportRequest& request, const folder_ingest::InventoryReport& inventory,
                       const timeline::CompletedResult& completed, ExportSink& sink);

}  // namespace corvanite::exporting
