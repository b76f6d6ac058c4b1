// The camera files an export's mic pass left without their pieces, for the
// failure line that names them (each file once, in the pass's order).
//
// `lostPieceFiles`: the files of the pass's `failed` records. `filesWithPieces`:
// when the pass could not run at all, every camera file that lies over a
// recorder for at least the shortest piece (the ones it would have given a
// piece). Pure; never fail.
#pragma once

#include <string>
#include <vector>

#include "engine/export/mic-split/pass/mic-pass.h"

namespace corvanite::mic_split {

std::vector<std::string> lostPieceFiles(const MicSplitReport& report);
std::vector<std::string> filesWithPieces(const MicInput& input);

}  // namespace corvanite::mic_split
