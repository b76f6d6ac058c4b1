// The one "round" of the engine: floor(x + 0.5), as JavaScript's Math.round.
// Halves go toward positive infinity (-2.5 -> -2); non-finite values pass through.
#pragma once

#include <cstdint>

namespace corvanite {

double jsRound(double x);

// jsRound to an integer; the caller guarantees the value fits.
std::int64_t jsRoundToInt(double x);

// Rounds to a number of decimal places the way the engine's reports do:
// jsRound(x * 10^places) / 10^places.
double roundTo(double x, int places);

}  // namespace corvanite
