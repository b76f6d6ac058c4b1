// The sync check of a finished FCPXML text (Resolve and Final Cut).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "engine/base/process-runner.h"
#include "engine/base/sequence-rate.h"
#include "engine/base/xml-read.h"
#include "engine/export/mic-split/check/mic-split-check.h"
#include "engine/export/file-url.h"
#include "engine/export/mic-split/check/mic-split-read.h"

namespace corvanite::mic_split {
namespace {

// "a/bs" or "ns" (whole numbers, possibly negative); anything else is 0.
double timeValue(const char* text) {
  std::string t = text ? text : "";
  // A lone "s" has no number in it, so at least two characters are needed. "1001/30000s" comes out
  // as about 0.0334 and "5s" as 5; a missing attribute reads as empty text and so gives 0.
  if (t.size() < 2 || t.back() != 's') return 0;
  t.pop_back();
  const std::size_t slash = t.find('/');
  auto whole = [](const std::string& s) -> std::optional<long long> { return parseInteger(s); };
  if (slash == std::string::npos) {
    auto v = whole(t);
    return v ? static_cast<double>(*v) : 0;
  }
  auto a = whole(t.substr(0, slash)), b = whole(t.substr(slash + 1));
  // Without the zero test a "1/0s" would become infinity and spread into every position computed
  // from it.
  if (!a || !b || *b == 0) return 0;
  return static_cast<double>(*a) / static_cast<double>(*b);
}

struct Asset {
  bool video = false, audio = false;
  double startSec = 0;
  std::string path;
};

// Keeps the position in the source file beside the shift that CheckClip holds, because the key
// that recognises repeated pairs is built from it.
struct Clip : CheckClip {
  double sourceSec = 0;
};

// The walk starts at the parent, so a node never counts as its own ancestor.
bool hasAncestor(pugi::xml_node n, const char* name) {
  for (auto p = n.parent(); p; p = p.parent())
    if (std::string(p.name()) == name) return true;
  return false;
}

// Timeline seconds of a clip element: through its nearest gap / asset-clip
// parent, or its own offset inside a multicam angle or the spine.
double timelineOf(pugi::xml_node n) {
  const double offset = timeValue(n.attribute("offset").value());
  for (auto p = n.parent(); p; p = p.parent()) {
    const std::string name = p.name();
    if (name == "mc-angle" || name == "spine" || name == "sequence") return offset;
    // A child's offset is stated on its parent's own clock, which begins at the parent's `start`.
    // With a parent at offset 10s and start 3600s, a child at offset 3602s lands at 10 + 3602 -
    // 3600 = 12 s. The recursion resolves parents nested in further parents the same way.
    if (name == "gap" || name == "asset-clip")
      return timelineOf(p) + offset - timeValue(p.attribute("start").value());
  }
  return offset;
}

// Fixed decimals make positions that differ only by floating-point noise give the same key text.
std::string fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

}  // namespace

Expected<SyncCheckReport> verifyFcpxml(const std::string& xmlText, const VerifyOptions& opts) {
  SyncCheckReport report;
  const xml_read::Document doc = xml_read::parse(xmlText);
  if (!doc.ok()) return Failure{"FCPXML_UNREADABLE", "the FCPXML text does not parse"};

  // The frame rate only sets the looser limit for shared recorders further down; clip positions
  // are already in seconds.
  double fps = kDefaultSequenceFps;
  std::map<std::string, Asset> assets;
  // The elements are gathered once and walked twice, since a clip can be placed and classed only
  // when the asset it refers to is known.
  std::vector<pugi::xml_node> elements;
  for (const pugi::xpath_node& x : doc.root().select_nodes("//*")) elements.push_back(x.node());
  for (auto n : elements) {
    const std::string name = n.name();
    if (name == "format" && !hasAncestor(n, "sequence")) {
      const double fd = timeValue(n.attribute("frameDuration").value());
      if (fd > 0) fps = 1 / fd;
    } else if (name == "asset") {
      Asset a;
      a.video = std::string(n.attribute("hasVideo").value()) == "1";
      a.audio = std::string(n.attribute("hasAudio").value()) == "1";
      a.startSec = timeValue(n.attribute("start").value());
      if (auto rep = n.child("media-rep")) a.path = file_url::urlToPath(rep.attribute("src").value());
      assets[n.attribute("id").value()] = a;
    }
  }
  std::vector<Clip> contexts[2];  // sequence, multicam
  for (auto n : elements) {
    const std::string name = n.name();
    if (name != "asset-clip" && name != "video" && name != "audio") continue;
    auto a = assets.find(n.attribute("ref").value());
    if (a == assets.end()) continue;
    Clip c;
    c.name = n.attribute("name").value();
    c.path = a->second.path;
    c.timelineSec = timelineOf(n);
    // Subtracting the asset's own start turns its clock into seconds from the beginning of the
    // file: clip start 3605s in an asset starting at 3600s reads from second 5.
    c.sourceSec = timeValue(n.attribute("start").value()) - a->second.startSec;
    c.lengthSec = timeValue(n.attribute("duration").value());
    c.sourceShiftSec = c.sourceSec - c.timelineSec;
    // A camera asset has both picture and sound. Its sound-only uses (an `audio` element, or an
    // asset-clip with srcEnable "audio") are neither camera nor recorder and are dropped.
    const bool camera = a->second.video && a->second.audio &&
                        (name == "video" ||
                         (name == "asset-clip" && std::string(n.attribute("srcEnable").value()) != "audio"));
    const bool recorder = a->second.audio && !a->second.video && name != "video";
    if (!camera && !recorder) continue;
    c.camera = camera;
    // Times inside a multicam angle count from the angle, not from the sequence, so the two groups
    // are never paired with each other.
    contexts[hasAncestor(n, "mc-angle") ? 1 : 0].push_back(c);
  }

  std::vector<CheckItem> work;
  std::set<std::string> listed;
  // Half a frame in ms plus 2: at 25 fps that is 20 + 2 = 22 ms, unless the caller's limit is
  // already larger.
  const double sharedLimit = std::max(opts.limitMs, 500.0 / fps + 2.0);
  const double minSec = kMinPieceSec - 1e-9;
  for (int ctx = 0; ctx < 2; ++ctx) {
    const auto& clips = contexts[ctx];
    for (const Clip& cam : clips) {
      if (!cam.camera) continue;
      const bool hasOwn = std::any_of(clips.begin(), clips.end(),
                                      [&](const Clip& r) { return !r.camera && isOwnPiece(cam, r); });
      for (const Clip& rec : clips) {
        if (rec.camera || overlapSec(cam, rec) < minSec) continue;
        // The same source positions at the same relative offset would measure the same sound
        // again, so a repeat is skipped. The set spans both groups, and a pair found in both is
        // reported under the sequence, which runs first.
        const std::string key = cam.path + "\n" + fixed(cam.sourceSec, 4) + "\n" + rec.path + "\n" +
                                fixed(rec.sourceSec, 4) + "\n" + fixed(rec.timelineSec - cam.timelineSec, 5);
        if (!listed.insert(key).second) continue;
        const bool own = isOwnPiece(cam, rec);
        double limit = opts.limitMs;
        for (const Clip& other : clips) {
          // A camera's own piece keeps the strict limit. Another pair gets the looser one as soon
          // as a different camera overlaps both of its clips.
          if (own || !other.camera || &other == &cam) continue;
          if (overlapSec(other, cam) >= minSec && overlapSec(other, rec) >= minSec) {
            limit = sharedLimit;
            break;
          }
        }
        // When a camera has its own piece, its other recorders are measured but not held to a
        // limit. The item points into `contexts`, which must therefore stay unchanged until
        // checkPairs returns.
        work.push_back({&cam, &rec, own, own || !hasOwn, limit, std::string(ctx == 0 ? "sequence" : "multicam")});
      }
    }
  }

  std::vector<int> progressBefore(work.size());  // one progress step per pair
  for (std::size_t k = 0; k < work.size(); ++k) progressBefore[k] = static_cast<int>(k) + 1;
  auto checked = checkPairs(opts, work, progressBefore, static_cast<int>(work.size()), report);
  if (!checked) return checked.failure();
  return report;
}

}  // namespace corvanite::mic_split
