// A file the sync dropped {id, kind, name, reason}: the worker writes one for
// each source whose first analysis is unusable (its stop lines and its
// report's `dropped` list); the timeline and the exports read them back from
// the stored report.
//
// The entry keeps the object it was read from (`record`): writing puts the
// kind, name and reason back in place, so keys no reader knows survive and an
// entry read then written unchanged is the same JSON. The id is only read
// (any value's text), so an id written as a number stays one. Reading never
// fails: a field that is not text reads as its `RowField` state says.
#pragma once

#include <string>
#include <vector>

#include "engine/base/json-writer.h"
#include "engine/core/placement-row.h"

namespace corvanite::plan {

struct DroppedSource {
  std::string id;  // the id as text ("" when absent)
  RowField<std::string> kind, name, reason;
  Json record;  // the entry as read or built
};

// One built from the worker's facts, written {id, kind, name, reason}.
DroppedSource droppedSource(const std::string& id, const std::string& kind, const std::string& name,
                            const std::string& reason);
DroppedSource readDroppedSource(const Json& entry);
Json toJson(const DroppedSource& dropped);
Json toJson(const std::vector<DroppedSource>& dropped);

}  // namespace corvanite::plan
