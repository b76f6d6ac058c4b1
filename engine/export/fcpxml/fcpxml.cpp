// The Resolve export's preparation.
#include "engine/export/fcpxml/fcpxml.h"

namespace corvanite::fcpxml {

Expected<ResolveExport> buildResolve(const std::vector<folder_ingest::InventoryEntry>& inventory,
                                     const timeline::CompletedResult& completed,
                                     const ResolveOptions& options) {
  auto prepared = exportRows(inventory, completed, options.fps, options.includeUnmatched, options.adjustRows);
  if (!prepared) return prepared.failure();
  // Tested after the row callback has run, so a callback that returns an empty list ends here too.
  if (prepared->rows.empty()) return Failure{"NO_PLACEMENTS", ""};
  // Passing the prepared rate keeps the declared rate equal to the one the pictures were snapped
  // to; the fallback to a picture's own rate is not used here.
  const Format format = pickFormat(prepared->rows, prepared->fps);
  fcpxml_resolve::BuildOptions build;
  build.fps = format.fps;
  build.width = format.width;
  build.height = format.height;
  build.name = options.name;
  build.eventName = options.name;
  auto built = fcpxml_resolve::build(prepared->rows, build);
  if (!built) {
    Failure f = built.failure();
    // Only an empty code is replaced; the writer's detail stays as it was.
    if (f.code.empty()) f.code = "RESOLVE_BUILD_FAILED";
    return f;
  }
  ResolveExport out;
  out.xml = std::move(built->xml);
  out.report = built->report;
  out.mediaCount = built->report.assets;
  // Checks the rows the XML was built from, with the callback's changes included.
  out.verified = checkRowMedia(prepared->rows);
  return out;
}

}  // namespace corvanite::fcpxml
