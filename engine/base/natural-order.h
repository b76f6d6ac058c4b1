// The engine's one natural order for paths and names.
//
// Texts are compared as English collation does at its first level: case is
// ignored, white space sorts before punctuation, punctuation before digits,
// digits before letters, and a run of digits is compared as a number
// ("Clip 2" < "Clip 10"; "07" equals "7" at this level). Texts equal at that
// level are then ordered lower case first ("a" < "A"), and finally by plain
// code-point order, so two different texts are never equal. A strict weak
// (indeed total) ordering: safe for std::sort and ordered containers.
#pragma once

#include <string_view>

namespace corvanite {

// <0, 0 or >0; 0 only for identical texts.
int naturalCompare(std::string_view a, std::string_view b);

inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }

struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const { return naturalLess(a, b); }
};

}  // namespace corvanite
