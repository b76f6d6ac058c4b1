// Small JSON solves for the planner's gates.
#pragma once

#include <string>
#include <vector>

#include "engine/base/json-writer.h"

namespace corvanite::plantest {

// Three witnesses at the given centres (seconds) with residuals in ms.
inline Json witnesses(std::vector<double> residualMs, std::vector<double> centresSec = {100, 1350, 2600},
                      double durationSec = 8) {
  // Positions and centres are both taken with k % 3, so a fourth residual would repeat start at
  // the first centre. Fewer than three residuals give an incomplete set, and centresSec needs a
  // value for each index used.
  const char* pos[] = {"start", "middle", "end"};
  Json out = Json::array();
  // A window is given by its centre but stored by its start: centre 100 with 8 s starts at 96. A
  // residual of 3 ms is stored as 0.003 s.
  for (size_t k = 0; k < residualMs.size(); ++k)
    out.push_back(Json{{"position", pos[k % 3]},
                       {"startSec", centresSec[k % 3] - durationSec / 2},
                       {"durationSec", durationSec},
                       {"residualSec", residualMs[k] / 1000}});
  return out;
}

// Fine witnesses whose onset and waveform residuals are given in ms.
inline Json fineWitnesses(std::vector<double> onsetMs, std::vector<double> waveMs) {
  // The 8 s windows around these centres start at 0.1, 16 and 32 s.
  Json out = witnesses(onsetMs, {4.1, 20, 36}, 8);
  for (size_t k = 0; k < out.size(); ++k) {
    Json& w = out[k];
    w["confidence"] = 12;
    w["peakRatio"] = 2;
    w["measurement"] = "bounded-fine-onset-v5";
    w["hopSec"] = 0.001;
    w["spectralOverlap"] = 0.8;
    w["channelPair"] = Json::array({0, 0});
    w["waveformSimilarity"] = 0.5;
    // waveMs is indexed without a check, so it must hold at least as many values as onsetMs.
    w["waveformLagSec"] = waveMs[k] / 1000;
    // 64000 samples are the 8 s window at 8000 samples per second, so a change to one of the three
    // needs the others changed too.
    w["waveformSamples"] = 64000;
    w["waveformSampleRate"] = 8000;
  }
  return out;
}

// By default this is a tree link between two audio sources with no residuals. fitMs and centreMs
// are milliseconds here and seconds in the JSON.
inline Json link(const std::string& i, const std::string& j, double lagSec, Json ws, bool tree = true,
                 std::string iKind = "audio", std::string jKind = "audio", double fitMs = 0, double centreMs = 0) {
  return Json{{"i", i},
              {"j", j},
              {"iKind", iKind},
              {"jKind", jKind},
              {"lagSec", lagSec},
              {"confidence", 20},
              {"peakRatio", 3},
              {"tree", tree},
              {"periodic", false},
              {"semanticWitnesses", ws},
              {"semanticEvidence", Json{{"driftPpm", 0}, {"fitResidualSec", fitMs / 1000},
                                        {"centerResidualSec", centreMs / 1000}}}};
}

// One group holding `ids`; offsets given in seconds.
inline Json solve(std::vector<std::string> ids, std::vector<double> offsets, Json links) {
  Json offs = Json::object();
  // offsets runs parallel to ids and must be at least as long. A repeated id would keep its last
  // offset but stay twice in the group.
  for (size_t k = 0; k < ids.size(); ++k) offs[ids[k]] = offsets[k];
  return Json{{"offsets", offs},
              {"groups", Json::array({Json(ids)})},
              {"nComponents", 1},
              {"links", links},
              {"rejectedEdges", 0},
              {"ambiguousPairs", 0},
              {"ambiguousSources", Json::object()},
              {"ambiguousLinks", Json::array()},
              {"semanticRejections", Json::array()},
              {"drift", Json::array()},
              {"clockEdges", Json::array()}};
}

}  // namespace corvanite::plantest
