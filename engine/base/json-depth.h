// How deep JSON read from outside may nest.
//
// Every JSON text the engine and the shell read from outside (jobs, reports,
// results, caches, manifests, the page's messages) is held to
// `kJsonNestingLimit` levels of arrays and objects before it is parsed: a
// deeper value would be walked by recursive code (copies, the writer) until
// the stack runs out. `parseJson` (json-writer.h) refuses deeper text as a
// parse error; `parseOrDiscarded` answers a discarded value for it, as for
// text that is not JSON.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/base/json-writer.h"

namespace corvanite {

inline constexpr std::size_t kJsonNestingLimit = 256;

// Whether the arrays and objects of `text` nest at most `limit` deep
// (brackets inside strings not counted). Text that is not JSON may pass: the
// parser refuses it.
bool nestingWithin(std::string_view text, std::size_t limit = kJsonNestingLimit);

// The value of `text`, or a discarded value when it is not JSON or nests too deep.
Json parseOrDiscarded(std::string_view text);

}  // namespace corvanite
