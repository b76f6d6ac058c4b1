// The document half of build: dense tracks, track names, one file record per
// path, clips and links, the overlap gate, then the FCP 7 XML layout that the
// mic pass reads back by pattern (so every line is as laid out here).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine/base/clean-text.h"
#include "engine/base/rounding.h"
#include "engine/export/premiere/premiere-xml-rows.h"
#include "engine/export/premiere/premiere-xml-values.h"
#include "engine/export/xml-text.h"

namespace corvanite::premiere_xml {

namespace v = values;
using xml_text::escape;
using detail::PreparedRow;
using detail::refusal;

namespace {

// These texts end up in the document itself: the first names the marker at the shelf boundary, the
// next two make up the log note of an unmatched clip.
const char* const kShelfMarker = "לא סונכרנו";
const char* const kNotSyncedPrefix = "לא סונכרנו · ";
const char* const kNoMatch = "לא נמצאה התאמה";
const char* const kDash = " — ";

// Builds the part of a clip id that comes from the job id. Each run of characters outside A-Z,
// a-z, 0-9, "_", "." and "-" turns into one dash, and dashes at both ends are cut: "My job/7 "
// gives "My-job-7". An id with nothing left gives "job", so clip ids keep their shape.
std::string jobName(const std::string& jobId) {
  std::string out;
  bool run = false;
  for (char c : jobId) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    if (keep) {
      out += c;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "job";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// The default values are also the answer for malformed text, which is why readTimecode can return
// an untouched one at each check.
struct Timecode {
  std::string text = "00:00:00:00";
  long long frame = 0;
  bool dropFrame = false;
};

// A timecode text read against a rate; anything malformed is 00:00:00:00.
Timecode readTimecode(const std::string& text, const Rate& r) {
  Timecode tc;
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return tc;
  int parts[4];
  for (int k = 0; k < 4; ++k) {
    const char a = text[k * 3], b = text[k * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return tc;
    parts[k] = (a - '0') * 10 + (b - '0');
  }
  // The frame part must lie below the timebase: 25 is too high at timebase 25, and the whole
  // timecode then falls back to zero.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] >= r.timebase) return tc;
  tc.text = text;
  tc.frame = (parts[0] * 3600LL + parts[1] * 60LL + parts[2]) * r.timebase + parts[3];
  // A semicolon alone does not make drop-frame; the rate must also be an NTSC one at timebase 30
  // or 60. At other rates the text keeps its semicolon but the frames are counted straight
  // through.
  tc.dropFrame = text[8] == ';' && r.ntsc && (r.timebase == 30 || r.timebase == 60);
  if (tc.dropFrame) {
    const long long minutes = parts[0] * 60LL + parts[1];
    // Drop-frame skips frame numbers at each minute except every tenth. At timebase 30,
    // 01:00:00;00 counts 108000 frames, less 2 x (60 - 6) = 108, so frame 107892.
    tc.frame -= (r.timebase == 30 ? 2 : 4) * (minutes - minutes / 10);
  }
  return tc;
}

// One per path, shared by the clips cut from it. Its duration is counted at its own rate, unlike
// the clip frames, which are counted at the sequence rate.
struct FileRecord {
  std::string id, name, url, path;
  Rate rate;
  long long duration = 0;
  Timecode timecode;
  bool picture = false;
  int width = 0, height = 0;
  int channels = 0;
  int sampleRate = 48000;
};

// Rows, files and tracks are held as indexes rather than pointers, so they stay valid while the
// vectors in build grow.
struct Clip {
  std::string id;
  bool sound = false;
  std::size_t row = 0;
  std::size_t file = 0;
  std::size_t track = 0;
  std::size_t position = 0;  // index within its track
  int channels = 0;
  int sourceTrack = 0;
};

struct Track {
  std::string name;
  std::vector<std::size_t> clips;  // in row order
};

// FCP 7 XML lines, tab-indented.
class Writer : public xml_text::Lines {
 public:
  Writer() : Lines("\t") {}
  void rate(int level, const Rate& r) {
    line(level, "<rate>");
    line(level + 1, "<timebase>" + std::to_string(r.timebase) + "</timebase>");
    line(level + 1, std::string("<ntsc>") + (r.ntsc ? "TRUE" : "FALSE") + "</ntsc>");
    line(level, "</rate>");
  }
};

// Turns a lane number of the plan into a dense track index. A lane that is missing, negative or
// not in use gives nullopt, and the caller decides whether that is a refusal.
std::optional<std::size_t> trackOf(const std::map<double, std::size_t>& map, const std::optional<double>& lane) {
  if (!lane || *lane < 0) return std::nullopt;
  const auto it = map.find(*lane);
  return it == map.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

// Writes the full definition of a file. writeClip calls it for the first clip that uses the file
// and refers to the id afterwards. The video and audio blocks appear only when some row gave the
// file a picture or channels.
void writeFile(Writer& w, int level, const FileRecord& f) {
  w.line(level, "<file id=\"" + escape(f.id) + "\">");
  w.line(level + 1, "<name>" + escape(f.name) + "</name>");
  w.line(level + 1, "<pathurl>" + escape(f.url) + "</pathurl>");
  w.rate(level + 1, f.rate);
  w.line(level + 1, "<duration>" + std::to_string(f.duration) + "</duration>");
  w.line(level + 1, "<timecode>");
  w.line(level + 2, "<string>" + escape(f.timecode.text) + "</string>");
  w.line(level + 2, std::string("<displayformat>") + (f.timecode.dropFrame ? "DF" : "NDF") + "</displayformat>");
  w.line(level + 2, "<frame>" + std::to_string(f.timecode.frame) + "</frame>");
  w.rate(level + 2, f.rate);
  w.line(level + 1, "</timecode>");
  w.line(level + 1, "<media>");
  if (f.picture) {
    w.line(level + 2, "<video>");
    w.line(level + 3, "<samplecharacteristics>");
    w.rate(level + 4, f.rate);
    w.line(level + 4, "<width>" + std::to_string(f.width) + "</width>");
    w.line(level + 4, "<height>" + std::to_string(f.height) + "</height>");
    w.line(level + 4, "<anamorphic>FALSE</anamorphic>");
    w.line(level + 4, "<pixelaspectratio>square</pixelaspectratio>");
    w.line(level + 4, "<fielddominance>none</fielddominance>");
    w.line(level + 3, "</samplecharacteristics>");
    w.line(level + 2, "</video>");
  }
  if (f.channels > 0) {
    w.line(level + 2, "<audio>");
    w.line(level + 3, "<samplecharacteristics>");
    w.line(level + 4, "<depth>16</depth>");
    w.line(level + 4, "<samplerate>" + std::to_string(f.sampleRate) + "</samplerate>");
    w.line(level + 3, "</samplecharacteristics>");
    w.line(level + 3, "<channelcount>" + std::to_string(f.channels) + "</channelcount>");
    w.line(level + 2, "</audio>");
  }
  w.line(level + 1, "</media>");
  w.line(level, "</file>");
}

// Adds up the channels over the streams of a layout: [1, 1, 2] gives 4.
int layoutChannelSum(const Json& layout) {
  int sum = 0;
  for (const Json& c : layout["channels"]) sum += c.get<int>();
  return sum;
}

}  // namespace

// Runs the gates of prepare first and passes their refusal on unchanged, then lays out tracks,
// files and clips before any text is written. A refusal therefore never leaves half a document.
// The XML and the manifest are both made from the same clips and rows, so a change to one usually
// needs the same change in the other.
Expected<Document> build(const Json& input) {
  auto preparedOr = detail::prepare(input);
  if (!preparedOr) return preparedOr.failure();
  detail::Prepared& p = *preparedOr;
  const std::vector<PreparedRow>& rows = p.rows;
  const double fps = p.rate.fps;

  // Dense tracks: the lanes in use, ascending, numbered from 0.
  std::map<double, std::size_t> videoMap, audioMap;
  // The lanes are collected with a placeholder index, because the final number depends on which
  // lower lanes exist. Lanes 5, 2 and 2 become tracks 1, 0 and 0.
  for (const PreparedRow& r : rows) {
    if (r.video() && r.videoTrack && *r.videoTrack >= 0) videoMap.emplace(*r.videoTrack, 0);
    // A camera row whose sound is dropped must not open an audio track, which would then stand
    // empty.
    if ((!r.video() || r.keepsSound()) && r.audioTrack && *r.audioTrack >= 0) audioMap.emplace(*r.audioTrack, 0);
  }
  std::size_t n = 0;
  // The map iterates in ascending lane order, so counting along it gives the dense numbers.
  for (auto& [lane, index] : videoMap) index = n++;
  n = 0;
  for (auto& [lane, index] : audioMap) index = n++;
  std::vector<Track> videoTracks(videoMap.size()), audioTracks(audioMap.size());

  // Track names: the plan's labels first (a conflicting one refuses), then defaults.
  Json namedTracks = Json::array();
  // Returns false only when the track already has a different name. Repeating the same name is
  // accepted without a second record, so the list in the manifest holds one entry per named track.
  auto nameTrack = [&](bool video, std::size_t index, const std::string& name) {
    Track& t = video ? videoTracks[index] : audioTracks[index];
    if (!t.name.empty()) return t.name == name;
    t.name = name;
    namedTracks.push_back(Json{{"kind", video ? "video" : "audio"}, {"trackIndex", index}, {"name", name}});
    return true;
  };
  for (const Json& label : p.trackLabels) {
    const std::string kind = v::rawText(label, "kind");
    if (kind != "video" && kind != "audio") continue;
    // The label's trackIndex is a lane of the plan, not a dense index. A label for a lane that no
    // row uses is skipped, even when its name is blank.
    const auto track = trackOf(kind == "video" ? videoMap : audioMap, v::number(label, "trackIndex"));
    if (!track) continue;
    const Json* name = v::field(label, "name");
    const std::string cleaned = name == nullptr ? std::string() : cleanValue(*name, std::string::npos);
    if (cleaned.empty() || !nameTrack(kind == "video", *track, cleaned)) {
      return refusal("XML_OUTPUT_TRACK_LABEL_INVALID");
    }
  }
  for (const PreparedRow& r : rows) {
    const std::string device = !r.deviceId.empty() ? r.deviceId : (r.video() ? "Camera" : "Recorder");
    // Stands for "no track", since 0 is a real track index.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t vt = r.video() ? trackOf(videoMap, r.videoTrack).value_or(kNone) : kNone;
    const std::size_t at = (!r.video() || r.keepsSound()) ? trackOf(audioMap, r.audioTrack).value_or(kNone) : kNone;
    // The first row on an unnamed track gives it its default name. The check for an empty name
    // lets the plan's labels win and means nameTrack cannot fail here.
    if (vt != kNone && videoTracks[vt].name.empty()) {
      nameTrack(true, vt, "CAM " + std::to_string(vt + 1) + kDash + device + kDash + "Video");
    }
    if (at != kNone && audioTracks[at].name.empty()) {
      if (r.video()) {
        // A camera with sound but no picture track gets "?" here; the clip pass below then refuses
        // it with XML_BAD_VIDEO_TRACK.
        const std::string camera = vt != kNone ? std::to_string(vt + 1) : std::string("?");
        nameTrack(false, at, "CAM " + camera + kDash + device + kDash + "Camera Audio");
      } else {
        nameTrack(false, at, "REC " + std::to_string(at + 1) + kDash + device);
      }
    }
  }
  if (p.hasContract && namedTracks.size() != videoTracks.size() + audioTracks.size()) {
    return refusal("XML_OUTPUT_TRACK_LABEL_MISSING");
  }

  // One file record per path, in the order the rows first use it.
  std::vector<FileRecord> files;
  std::map<std::string, std::size_t> fileByPath;
  std::vector<std::size_t> fileOfRow(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PreparedRow& r = rows[i];
    // The index stored is the one the new record will get when it is pushed below.
    auto [it, created] = fileByPath.try_emplace(r.path, files.size());
    fileOfRow[i] = it->second;
    if (created) {
      // Name, rate, timecode, size and sample rate come from the first row that uses the path.
      // Later rows can only lengthen the duration, add the picture or raise the channel count.
      FileRecord f;
      f.id = "file-" + std::to_string(files.size() + 1);
      f.name = r.name;
      f.path = r.path;
      f.url = *encodedPath(r.path);  // rows without a URL were refused
      f.rate = p.rate;
      if (r.video() && r.sourceFrameRate) {
        // The picture's own rate is used only if the format can state it; otherwise the file keeps
        // the sequence rate.
        const auto own = rate(*r.sourceFrameRate);
        if (own && representable(*own)) f.rate = *own;
      }
      // Must follow the choice of rate, because the same text stands for different frame numbers
      // at different rates.
      f.timecode = readTimecode(r.sourceTimecode, f.rate);
      f.width = r.width;
      f.height = r.height;
      f.sampleRate = r.sampleRate;
      files.push_back(f);
    }
    // Taken after the push, which may move the vector's storage.
    FileRecord& f = files[it->second];
    // Long enough for every clip's out point, whatever the file's own rate.
    const long long covered = static_cast<long long>(std::ceil(double(r.out) * f.rate.fps / fps - 1e-9));
    f.duration = std::max({f.duration, v::frames(r.outSec, f.rate.fps), covered});
    if (r.video()) f.picture = true;
    if (!r.video() || r.hasAudio) {
      // With a layout the file has the channels of all its streams added together, not just those
      // of the stream this row plays.
      f.channels = std::max(f.channels, r.layout.is_null() ? r.audioChannels : layoutChannelSum(r.layout));
    }
  }

  // Clips, row by row; each row's clips link to each other.
  const std::string job = jobName(p.jobId);
  std::vector<Clip> clips;
  std::vector<std::vector<std::size_t>> clipsOfRow(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PreparedRow& r = rows[i];
    const std::string number = std::to_string(i + 1);
    if (r.video()) {
      const auto track = trackOf(videoMap, r.videoTrack);
      // A video row needs a picture track, so a missing or negative lane refuses the document.
      if (!track) return refusal("XML_BAD_VIDEO_TRACK", Json{{"id", r.id}});
      Clip c;
      c.id = "clip-" + job + "-v-" + number;
      c.row = i;
      c.file = fileOfRow[i];
      c.track = *track;
      // Position and clip index are both read before the pushes, so they are the numbers this clip
      // is about to get.
      c.position = videoTracks[*track].clips.size();
      videoTracks[*track].clips.push_back(clips.size());
      clipsOfRow[i].push_back(clips.size());
      clips.push_back(c);
    }
    // A video row without an audio lane goes in as picture alone, while an audio row without one
    // is refused below.
    const bool sound = !r.video() || (r.keepsSound() && r.audioTrack && *r.audioTrack >= 0);
    if (sound) {
      const auto track = trackOf(audioMap, r.audioTrack);
      if (!track) return refusal("XML_BAD_AUDIO_TRACK", Json{{"id", r.id}});
      Clip c;
      c.sound = true;
      // Source tracks count from 1 in the XML and the layout's index from 0, so index 2 gives
      // source track 3 and an id ending in "-c3".
      c.sourceTrack = r.layout.is_null() ? 1 : r.layout["index"].get<int>() + 1;
      c.id = "clip-" + job + "-a-" + number + "-c" + std::to_string(c.sourceTrack);
      c.row = i;
      c.file = fileOfRow[i];
      c.track = *track;
      c.channels = r.audioChannels;
      c.position = audioTracks[*track].clips.size();
      audioTracks[*track].clips.push_back(clips.size());
      clipsOfRow[i].push_back(clips.size());
      clips.push_back(c);
    }
  }

  // No two clips of one track overlap.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<Track>& tracks = pass == 0 ? videoTracks : audioTracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      // Sorts a copy, because the links state each clip's position in row order, the order in
      // which the track is written.
      std::vector<std::size_t> sorted = tracks[t].clips;
      std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        const PreparedRow &ra = rows[clips[a].row], &rb = rows[clips[b].row];
        if (ra.start != rb.start) return ra.start < rb.start;
        if (ra.end != rb.end) return ra.end < rb.end;
        return clips[a].id < clips[b].id;
      });
      // Comparing neighbours is enough: placeFrames gives every row at least one frame, so with no
      // overlap so far the prior clip has the latest end.
      for (std::size_t k = 1; k < sorted.size(); ++k) {
        const PreparedRow &prior = rows[clips[sorted[k - 1]].row], &here = rows[clips[sorted[k]].row];
        // The end frame is exclusive: a clip starting at 300 may follow one that ends at 300.
        if (here.start < prior.end) {
          return refusal("XML_OUTPUT_TRACK_OVERLAP",
                         Json{{"media", pass == 0 ? "video" : "audio"}, {"trackIndex", t}, {"clipIndex", k},
                              {"priorId", clips[sorted[k - 1]].id}, {"id", clips[sorted[k]].id},
                              {"priorEndFrame", prior.end}, {"startFrame", here.start}});
        }
      }
    }
  }

  long long sequenceDuration = 0;
  for (const Clip& c : clips) sequenceDuration = std::max(sequenceDuration, rows[c.row].end);

  // The text.
  Writer w;
  // Tracks the files already written in full. Video tracks are written before audio tracks, so a
  // file's definition usually sits in a picture clip when it has one.
  std::vector<bool> defined(files.size(), false);
  auto writeClip = [&](const Clip& c) {
    const PreparedRow& r = rows[c.row];
    const FileRecord& f = files[c.file];
    std::string open = "<clipitem id=\"" + escape(c.id) + "\"";
    if (c.sound) open += std::string(" premiereChannelType=\"") + (c.channels > 1 ? "stereo" : "mono") + "\"";
    w.line(5, open + ">");
    w.line(6, "<masterclipid>" + escape(f.id) + "</masterclipid>");
    w.line(6, "<name>" + escape(r.name) + "</name>");
    w.line(6, "<enabled>TRUE</enabled>");
    // Frames in a clip item are at the sequence rate, even when the file inside it states another
    // rate.
    w.line(6, "<duration>" + std::to_string(r.duration) + "</duration>");
    w.rate(6, p.rate);
    w.line(6, "<start>" + std::to_string(r.start) + "</start>");
    w.line(6, "<end>" + std::to_string(r.end) + "</end>");
    w.line(6, "<in>" + std::to_string(r.in) + "</in>");
    w.line(6, "<out>" + std::to_string(r.out) + "</out>");
    if (!defined[c.file]) {
      defined[c.file] = true;
      writeFile(w, 6, f);
    } else {
      w.line(6, "<file id=\"" + escape(f.id) + "\"/>");
    }
    // An ambiguous row counts as unmatched too and gets this note. Matched clips get the same
    // element with empty text.
    const std::string lognote = r.unmatched ? kNotSyncedPrefix + (r.reason.empty() ? std::string(kNoMatch) : r.reason)
                                            : std::string();
    w.line(6, "<logginginfo><lognote>" + escape(lognote) + "</lognote></logginginfo>");
    if (c.sound) {
      w.line(6, "<sourcetrack><mediatype>audio</mediatype><trackindex>" + std::to_string(c.sourceTrack) +
                    "</trackindex></sourcetrack>");
    }
    // The list includes the clip itself, so a camera with sound writes two links in both of its
    // clips. Track and clip numbers count from 1 here: dense track 0, position 2 is written as 1
    // and 3.
    for (std::size_t linked : clipsOfRow[c.row]) {
      const Clip& l = clips[linked];
      w.line(6, "<link>");
      w.line(7, "<linkclipref>" + escape(l.id) + "</linkclipref>");
      w.line(7, std::string("<mediatype>") + (l.sound ? "audio" : "video") + "</mediatype>");
      w.line(7, "<trackindex>" + std::to_string(l.track + 1) + "</trackindex>");
      w.line(7, "<clipindex>" + std::to_string(l.position + 1) + "</clipindex>");
      if (l.sound) w.line(7, "<groupindex>1</groupindex>");
      w.line(6, "</link>");
    }
    if (const auto label = labelName(r.labelColor)) {
      w.line(6, "<labels><label2>" + escape(*label) + "</label2></labels>");
    }
    w.line(5, "</clipitem>");
  };
  auto writeTrack = [&](const Track& t, bool sound) {
    if (sound) {
      bool stereo = false;
      // One clip with more than one channel makes the whole track stereo.
      for (std::size_t c : t.clips) stereo = stereo || clips[c].channels > 1;
      w.line(4, std::string("<track currentExplodedTrackIndex=\"0\" totalExplodedTrackCount=\"1\" "
                            "premiereTrackType=\"") + (stereo ? "Stereo" : "Mono") + "\">");
    } else {
      w.line(4, "<track>");
    }
    if (!t.name.empty()) w.line(5, "<name>" + escape(t.name) + "</name>");
    for (std::size_t c : t.clips) writeClip(clips[c]);
    w.line(5, "<enabled>TRUE</enabled><locked>FALSE</locked>");
    w.line(4, "</track>");
  };

  w.head("xmeml");
  w.line(0, "<xmeml version=\"4\">");
  w.line(1, "<sequence id=\"sequence-1\">");
  w.rate(2, p.rate);
  w.line(2, "<name>" + escape(p.sequenceName) + "</name>");
  w.line(2, "<duration>" + std::to_string(sequenceDuration) + "</duration>");
  if (p.boundaryFrame) {
    // The out value of -1 leaves the marker as a point without an end.
    w.line(2, std::string("<marker><name>") + kShelfMarker + "</name><in>" + std::to_string(*p.boundaryFrame) +
                  "</in><out>-1</out></marker>");
  }
  w.line(2, "<media>");
  w.line(3, "<video>");
  w.line(4, "<format><samplecharacteristics>");
  w.rate(5, p.rate);
  w.line(5, "<width>" + std::to_string(p.width) + "</width><height>" + std::to_string(p.height) + "</height>");
  w.line(5, "<anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
            "<fielddominance>none</fielddominance>");
  w.line(4, "</samplecharacteristics></format>");
  for (const Track& t : videoTracks) writeTrack(t, false);
  w.line(3, "</video>");
  w.line(3, "<audio>");
  w.line(4, "<format><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
            "</samplecharacteristics></format>");
  w.line(4, "<outputs>");
  // Two mono output groups, one for each of channels 1 and 2.
  for (int g = 1; g <= 2; ++g) {
    const std::string i = std::to_string(g);
    w.line(5, "<group><index>" + i + "</index><numchannels>1</numchannels><downmix>0</downmix><channel><index>" + i +
                  "</index></channel></group>");
  }
  w.line(4, "</outputs>");
  for (const Track& t : audioTracks) writeTrack(t, true);
  w.line(3, "</audio>");
  w.line(2, "</media>");
  w.line(1, "</sequence>");
  w.line(0, "</xmeml>");

  // The read-back manifest.
  Json videoRecords = Json::array(), audioRecords = Json::array();
  // Records follow row order, while the XML goes track by track. Track indexes count from 0 here
  // and from 1 in the XML, so a reader that compares them must shift by one.
  for (const Clip& c : clips) {
    const PreparedRow& r = rows[c.row];
    Json rec;
    rec["id"] = c.id;
    rec["sourceId"] = r.nodeId;
    rec["path"] = r.path;
    rec["media"] = c.sound ? "audio" : "video";
    rec["trackIndex"] = c.track;
    rec["startFrame"] = r.start;
    rec["endFrame"] = r.end;
    rec["inFrame"] = r.in;
    rec["outFrame"] = r.out;
    rec["channels"] = c.sound ? c.channels : 0;
    rec["sourceChannel"] = c.sound ? Json(c.sourceTrack) : Json(nullptr);
    rec["unmatched"] = r.unmatched;
    rec["sourceRole"] = r.sourceRole;
    rec["deviceId"] = r.deviceId;
    rec["sessionId"] = r.sessionId;
    rec["parentVideoId"] = r.parentVideoId;
    rec["channelId"] = r.channelId;
    rec["matchState"] = r.matchState;
    rec["matchEvidence"] = r.matchEvidence;
    rec["syncGroupId"] = r.syncGroupId;
    rec["syncSourceId"] = r.syncSourceId;
    rec["frameOffset"] = r.frameOffset;
    rec["contentOriginFrame"] = r.contentOrigin ? Json(*r.contentOrigin) : Json(nullptr);
    rec["confidence"] = r.confidence;
    rec["offsetSec"] = r.offsetSec;
    rec["driftPpm"] = r.driftPpm;
    rec["labelColor"] = r.labelColor;
    (c.sound ? audioRecords : videoRecords).push_back(std::move(rec));
  }
  Json manifest;
  manifest["schema"] = "corvanite-production-xml-readback";
  // The version tells the reader whether the plan came with an output contract.
  manifest["version"] = p.hasContract ? 2 : 1;
  manifest["jobId"] = p.jobId;
  manifest["sequenceName"] = p.sequenceName;
  manifest["fps"] = fps;
  manifest["timebase"] = p.rate.timebase;
  manifest["sequenceDurationFrames"] = sequenceDuration;
  manifest["unmatchedBoundaryFrame"] = p.boundaryFrame ? Json(*p.boundaryFrame) : Json(nullptr);
  manifest["video"] = std::move(videoRecords);
  manifest["audio"] = std::move(audioRecords);
  manifest["omitted"] = p.omitted;
  // Holds the plan's labels and the default names alike, with dense track indexes.
  manifest["trackLabels"] = std::move(namedTracks);
  manifest["outputContract"] = p.contract;
  manifest["postWritePrecision"] = p.postWritePrecision;
  return Document{w.take(), std::move(manifest)};
}

}  // namespace corvanite::premiere_xml
