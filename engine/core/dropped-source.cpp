/*
 * Builds, reads and writes entries for dropped files, keeping the typed fields beside the JSON
 * object they belong to, so that writing lays three keys over that object.
 */
#include "engine/core/dropped-source.h"

#include "engine/base/json-read.h"

namespace corvanite::plan {

DroppedSource droppedSource(const std::string& id, const std::string& kind, const std::string& name,
                            const std::string& reason) {
  DroppedSource out;
  out.id = id;
  out.kind.set(kind);
  out.name.set(name);
  out.reason.set(reason);
  // `toJson` does not write the id from its field, so the record has to hold it from the start.
  out.record = Json{{"id", id}, {"kind", kind}, {"name", name}, {"reason", reason}};
  return out;
}

DroppedSource readDroppedSource(const Json& entry) {
  DroppedSource out;
  out.id = json_read::asText(entry, "id");
  readField(entry, "kind", out.kind);
  readField(entry, "name", out.name);
  readField(entry, "reason", out.reason);
  out.record = entry;
  return out;
}

Json toJson(const DroppedSource& dropped) {
  // A null record passes the check below and becomes an object with the first field written.
  Json out = dropped.record;
  if (!out.is_object() && !out.is_null()) return out;  // an entry of another type goes back as it was
  writeField(out, "kind", dropped.kind);
  writeField(out, "name", dropped.name);
  writeField(out, "reason", dropped.reason);
  return out;
}

Json toJson(const std::vector<DroppedSource>& dropped) {
  return json_read::writeList(dropped, [](const DroppedSource& d) { return toJson(d); });
}

}  // namespace corvanite::plan
