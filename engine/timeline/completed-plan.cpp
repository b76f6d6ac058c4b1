#include "engine/timeline/completed-plan.h"

#include "engine/base/json-read.h"

namespace corvanite::timeline {
namespace {

template <class T>
bool same(const plan::RowField<T>& a, const plan::RowField<T>& b) {
  return a.state == b.state && (!a.present() || a.value == b.value);
}

// Puts a part back under `key` when the result had the key or the part is
// now something: a result without a plan stays without one.
void putPart(Json& out, const char* key, Json part) {
  if (json_read::find(out, key) == nullptr && part.is_null()) return;
  if (!out.is_object()) out = Json::object();
  out[key] = std::move(part);
}

}  // namespace

CompletedReport readCompletedReport(const Json& report) {
  CompletedReport out;
  plan::readField(report, "sequenceFps", out.sequenceFps);
  for (const Json& path : json_read::list(report, "excludedSourcePaths"))
    if (path.is_string()) out.excludedSourcePaths.push_back(path.get<std::string>());
  for (const auto& [id, path] : json_read::object(report, "sourcePaths").items())
    if (path.is_string()) out.sourcePaths.emplace(id, path.get<std::string>());
  out.record = report;
  return out;
}

// Only the fields that differ from what the record says are written, so a
// list's entries of another type stay as they are.
Json writeCompletedReport(const CompletedReport& report) {
  const CompletedReport was = readCompletedReport(report.record);
  Json out = report.record;
  const auto object = [&out]() -> Json& {
    if (!out.is_object()) out = Json::object();
    return out;
  };
  if (!same(report.sequenceFps, was.sequenceFps)) plan::writeFieldOrErase(object(), "sequenceFps", report.sequenceFps);
  if (report.excludedSourcePaths != was.excludedSourcePaths)
    object()["excludedSourcePaths"] = report.excludedSourcePaths;
  if (report.sourcePaths != was.sourcePaths) {
    Json& paths = object()["sourcePaths"];
    if (!paths.is_object()) paths = Json::object();
    for (const auto& [id, path] : was.sourcePaths)
      if (!report.sourcePaths.contains(id)) paths.erase(id);
    for (const auto& [id, path] : report.sourcePaths) paths[id] = path;
  }
  return out;
}

CompletedResult readCompletedResult(const Json& result) {
  return {readCompletedPlan(json_read::member(result, "plan")),
          readCompletedReport(json_read::member(result, "report")), result};
}

Json writeCompletedResult(const CompletedResult& result) {
  Json out = result.record;
  putPart(out, "plan", writeCompletedPlan(result.plan));
  putPart(out, "report", writeCompletedReport(result.report));
  return out;
}

}  // namespace corvanite::timeline
