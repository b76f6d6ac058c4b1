// Fine timing and the publication gates: wall time of the work a sync pays.
//
//   precision-bench [media folder]
// Without a folder the recorder/camera fixture of the fine-timing tests is
// generated into a private temporary folder first. Prints figures only.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

#include "engine/base/process-runner.h"
#include "engine/media/envelope-batch.h"
#include "engine/media/envelope-reader.h"
#include "engine/core/plan-frame-grid.h"
#include "engine/core/plan-semantic-gate.h"
#include "engine/core/precision-refinement.h"
#include "engine/media/envelope-window-reader.h"

using namespace corvanite;
using Clock = std::chrono::steady_clock;

namespace {

// Times two stages of work on plan::Solve values and prints one line per run. The gates stage
// builds its solve from random numbers and hands the semantic gate's result to the frame grid
// gate, so it needs no media. The fine timing stage analyses one recorder and one camera file,
// multiplies the camera row into 100 links, and runs the same solve through refinePublication with
// different thread counts and window readers. Both stages assemble their solves through link and
// solveOf. In the second, the readers depend on the envelope and sample folders that the analysis
// was given first.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gives three five-second windows starting at 1, 11 and 21 s. The residual goes to the middle
// window alone, converted to seconds: 30 ms becomes 0.030 there and 0 at both ends.
std::vector<plan::SemanticWitness> coarseWitnesses(double residualMs) {
  std::vector<plan::SemanticWitness> ws;
  const char* pos[] = {"start", "middle", "end"};
  for (int k = 0; k < 3; ++k) {
    plan::SemanticWitness w;
    w.position = pos[k];
    w.startSec = 1 + 10 * k;
    w.durationSec = 5;
    w.residualSec = (k == 1 ? residualMs : 0) / 1000;
    ws.push_back(w);
  }
  return ws;
}

// The lag is j's offset minus i's, as the callers compute it, so swapping the ids means negating
// the lag. Confidence, peak ratio and evidence are the same for each link, which leaves lag,
// kinds, tree flag and middle residual as the differences.
plan::SolveLink link(const std::string& i, const std::string& j, double lag, bool tree, double residualMs = 0,
                     const char* iKind = "audio", const char* jKind = "video") {
  plan::SolveLink l;
  l.i = i;
  l.j = j;
  l.iKind = iKind;
  l.jKind = jKind;
  l.lagSec = lag;
  l.confidence = 20;
  l.peakRatio = 3;
  l.tree = tree;
  l.witnesses = coarseWitnesses(residualMs);
  l.evidence = plan::SemanticEvidence{0, 0, 0};
  return l;
}

// A solve of one group per list of ids (the first at 0) and its links.
plan::Solve solveOf(std::vector<std::vector<std::string>> groups, plan::NumberById offsets,
                    std::vector<plan::SolveLink> links) {
  plan::Solve s;
  s.groups.emplace(groups.begin(), groups.end());
  s.offsets = std::move(offsets);
  s.links = std::move(links);
  return s;
}

// The fine timing measured the link: its witnesses are fine ones.
bool measuredFinely(const plan::SolveLink& l) {
  // Judges by the first witness alone. Absent or empty witness lists count as not measured, and
  // testing for them first keeps front() off an empty list.
  return l.witnesses && !l.witnesses->empty() && l.witnesses->front().measurement == precision::kFineMeasurement;
}

// An absent list counts as zero refusals.
std::size_t sizeOf(const std::optional<std::vector<plan::LinkRefusal>>& refusals) {
  return refusals ? refusals->size() : 0;
}

// Expects recorder.wav and camera.m4a in the folder, and must be able to write there, because the
// caches are created beneath it and removed at the end.
void fineTiming(const std::filesystem::path& media) {
  envelope::Envelope env;
  std::filesystem::path cacheDir = media / ".bench-envelope-cache";
  envelope::AnalyseOptions options;
  options.envelope = &env;
  options.cacheFolder = cacheDir / "envelope-cache";
  options.samplesFolder = cacheDir / "envelope-samples";
  auto rows = envelope::analyseAll({{"s0", "recorder.wav", (media / "recorder.wav").string(), "audio", std::nullopt},
                                    {"cam", "camera.m4a", (media / "camera.m4a").string(), "video", std::nullopt}},
                                   envelope::AnalysisConfig{}, {}, nullptr, options);
  // Both rows have to be good before going on: the first heads the group and the second is copied
  // for each link.
  if (!rows[0].ok || !rows[1].ok) {
    std::printf("analysis failed: %s %s\n", rows[0].error.c_str(), rows[1].error.c_str());
    return;
  }
  // 100 tree links from the recorder to copies of the camera row.
  const int kLinks = 100;
  std::vector<envelope::AnalysedRow> all{rows[0]};
  std::vector<plan::SolveLink> links;
  std::vector<std::string> group{"s0"};
  plan::NumberById offsets{{"s0", 0}};
  for (int k = 1; k <= kLinks; ++k) {
    envelope::AnalysedRow r = rows[1];
    r.id = "s" + std::to_string(k);
    // The copies still point to the same camera file, so the id is appended to give each its own
    // fingerprint. The dereference relies on the analysed row having one.
    r.fingerprint = *r.fingerprint + "-" + r.id;
    all.push_back(r);
    // The link's lag is 3 ms above the offset recorded below, 7.3486 against 7.3456, so the solve
    // does not start in exact agreement with its links.
    links.push_back(link("s0", r.id, 7.3456 + 0.003, true));
    group.push_back(r.id);
    offsets[r.id] = 7.3456;
  }
  const plan::Solve solved = solveOf({group}, offsets, links);
  sync::SyncEngine engine;
  // Windows decoded afresh (a samples folder with nothing in it), then cut
  // from the samples the analysis kept.
  envelope::EnvelopeWindowReader decoding(env, cacheDir / "none");
  envelope::EnvelopeWindowReader reader(env, options.samplesFolder);
  precision::MemoryPrecisionCache cache;
  for (auto [threads, from] : {std::pair{8, &decoding}, std::pair{2, &decoding}, std::pair{8, &reader}, std::pair{2, &reader}}) {
    precision::RefineOptions opts;
    // One of the four runs gets the cache, and it uses the same threads and reader as the cached
    // re-run below. Giving it to the earlier or later runs too would let them share results and
    // blur the comparison.
    if (threads == 8 && from == &reader) opts.cache = &cache;
    // The counter runs on across the analysis and all passes, so each pass reports the difference
    // from this starting value.
    const std::size_t before = env.decodesStarted();
    const auto t = Clock::now();
    auto out = precision::refinePublication(solved, all,
                                            sync_settings::readSyncSettings({{"precisionConcurrency", threads}}),
                                            engine, *from, 25, opts);
    const double sec = secondsSince(t);
    int measured = 0;
    if (out.ok())
      for (const auto& l : out->linkList()) measured += measuredFinely(l) ? 1 : 0;
    // With 100 links, 2 s prints as 20 ms per link. The temporary string holding the failure code
    // lives until printf returns, so its c_str() stays valid for the call.
    std::printf("fine timing, %s, %d links, %d threads: %.2f s (%.1f ms/link), %zu window decodes, %d measured%s\n",
                from == &reader ? "kept samples" : "decoded windows", kLinks, threads, sec, sec * 1000 / kLinks,
                env.decodesStarted() - before, measured, out.ok() ? "" : (" FAILED " + out.failure().code).c_str());
  }
  precision::RefineOptions opts;
  opts.cache = &cache;
  const std::size_t before = env.decodesStarted();
  const auto t = Clock::now();
  auto out = precision::refinePublication(solved, all, sync_settings::readSyncSettings({{"precisionConcurrency", 8}}),
                                          engine, reader, 25, opts);
  std::printf("fine timing, cached re-run: %.3f s, %zu window decodes, cacheHits %s\n", secondsSince(t),
              env.decodesStarted() - before,
              out.ok() ? toJsonText(plan::toJson(*out)["precisionRefinement"]["cacheHits"]).c_str() : "failed");
  std::error_code ec;
  // The error_code form reports a failed removal through ec instead of throwing, and the result is
  // ignored.
  std::filesystem::remove_all(cacheDir, ec);
}

void gates() {
  // 2,000 sources in 100 groups of 20; per group 19 tree links and 41
  // redundant ones (6,000 links); one link in 50 is 30 ms off.
  std::mt19937 rng(3);
  // The generator has a fixed seed, so repeated runs of one build gate the same solve.
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::vector<std::string>> groups;
  plan::NumberById offsets;
  std::vector<plan::SolveLink> links;
  std::vector<clock_correction::ClockSource> sources;
  for (int g = 0; g < 100; ++g) {
    std::vector<std::string> members;
    std::vector<std::pair<std::string, double>> m;
    for (int k = 0; k < 20; ++k) {
      const std::string id = "s" + std::to_string(g * 20 + k);
      // Offsets climb within a group: the first is 0 and each later one follows its predecessor by
      // 1 to 31 s. Ids run on across groups, so member 3 of group 2 is s43.
      const double off = k == 0 ? 0 : m.back().second + 1 + 30 * u(rng);
      m.emplace_back(id, off);
      members.push_back(id);
      offsets[id] = off;
      clock_correction::ClockSource source;
      source.id = id;
      source.kind = k % 4 == 0 ? "video" : "audio";
      sources.push_back(source);
    }
    groups.push_back(members);
    // Repeats the rule used for source.kind above. The two must change together, or links would
    // claim other kinds than their sources have.
    auto kind = [](int k) { return k % 4 == 0 ? "video" : "audio"; };
    for (int k = 1; k < 20; ++k)
      links.push_back(link(m[k - 1].first, m[k].first, m[k].second - m[k - 1].second, true, 0, kind(k - 1), kind(k)));
    for (int r = 0; r < 41; ++r) {
      // Scaling gives 0 to 19; the remainder keeps the index in range should rounding ever reach
      // 20.
      const int a = static_cast<int>(u(rng) * 20) % 20;
      int b = static_cast<int>(u(rng) * 20) % 20;
      // Stops a source from being linked to itself by moving to the next member, with 19 wrapping
      // to 0.
      if (a == b) b = (b + 1) % 20;
      // The size before the push is the link's index over all groups. Each group adds 60 links,
      // tree links first, so of the 120 multiples of 50 the 40 that land on tree links keep a zero
      // residual and 80 redundant links get the 30 ms.
      const double residual = (links.size() % 50 == 0) ? 30 : 0;
      links.push_back(link(m[a].first, m[b].first, m[b].second - m[a].second, false, residual, kind(a), kind(b)));
    }
  }
  // Has to be read before the next line moves the links away.
  const std::size_t linkCount = links.size();
  const plan::Solve solved = solveOf(std::move(groups), std::move(offsets), std::move(links));
  auto t = Clock::now();
  const plan::Solve gated = plan::constrainSemanticPrecision(solved, 25);
  const double semanticMs = secondsSince(t) * 1000;
  std::printf("half-frame gate, 2000 sources, %zu links: %.1f ms (%zu refused)\n", linkCount, semanticMs,
              sizeOf(gated.precisionRejectedLinks));
  t = Clock::now();
  const plan::Solve framed = plan::constrainFramePrecision(gated, 25, sources, {true});
  const double frameMs = secondsSince(t) * 1000;
  std::printf("frame grid gate, 2000 sources, %zu links: %.1f ms (%s, %zu refused)\n", gated.linkList().size(),
              frameMs, framed.framePrecisionFailed() ? "conflict" : "placed",
              sizeOf(framed.framePrecisionRejectedLinks));
}

}  // namespace

int main(int argc, char** argv) {
  gates();
  std::filesystem::path media;
  std::string made;
  if (argc > 1) {
    media = argv[1];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "precision-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets the string's writable
    // buffer; afterwards tmpl names the new folder.
    if (!::mkdtemp(tmpl.data())) return 1;
    made = tmpl;
    // Two steps up from this source file is the folder holding bench and tests. The path is fixed
    // when compiling, so the source tree must still be found there at run time.
    const auto script = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/core/make_fine_fixture.py";
    ProcessRequest request;
    request.argv = {"/usr/bin/python3", script.string(), made};
    request.timeLimit = std::chrono::minutes(5);
    const ProcessResult r = systemProcessRunner().run(request);
    if (!r.succeeded()) {
      std::printf("fixture generation failed: %s\n", r.err.c_str());
      return 1;
    }
    media = made;
  }
  fineTiming(media);
  // made is filled only when the fixture was generated here, so a folder given on the command line
  // is not deleted.
  if (!made.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  }
  return 0;
}
