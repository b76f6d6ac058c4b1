// The text half of build: a layout written as FCP 7 XML, tab-indented.
#include <set>

#include "engine/export/premiere/premiere-xml-layout.h"
#include "engine/export/xml-text.h"

namespace corvanite::premiere_xml {

using xml_text::escape;

namespace {

// Adds the one block that recurs at several depths, the rate, to the tab-indented lines. A rate is
// stated as two values: 29.97 is written as timebase 30 with ntsc TRUE, 25 as timebase 25 with
// ntsc FALSE.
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

// Writes the full definition of a media file, starting at the depth given. It states the file's
// own rate, size and sample rate, while the clip around it counts in the sequence rate. render
// calls it once per file id.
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
  // The picture block and the sound block are independent: a file may get both, and one with no
  // picture or with 0 channels simply lacks that block.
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

// Track and position count from 0 in the link record and from 1 in the document, so track 0,
// position 2 is written as trackindex 1, clipindex 3. A compact link puts its values on one line
// and leaves out groupindex, even for sound.
void writeLink(Writer& w, const Link& l) {
  const std::string media = l.sound ? "audio" : "video";
  if (l.compact) {
    w.line(6, "<link><linkclipref>" + escape(l.clipId) + "</linkclipref><mediatype>" + media +
                  "</mediatype><trackindex>" + std::to_string(l.track + 1) + "</trackindex><clipindex>" +
                  std::to_string(l.position + 1) + "</clipindex></link>");
    return;
  }
  w.line(6, "<link>");
  w.line(7, "<linkclipref>" + escape(l.clipId) + "</linkclipref>");
  w.line(7, "<mediatype>" + media + "</mediatype>");
  w.line(7, "<trackindex>" + std::to_string(l.track + 1) + "</trackindex>");
  w.line(7, "<clipindex>" + std::to_string(l.position + 1) + "</clipindex>");
  if (l.sound) w.line(7, "<groupindex>1</groupindex>");
  w.line(6, "</link>");
}

}  // namespace

// Writes the document top to bottom in one pass. Nothing is checked here: file and clip indexes
// subscript the layout directly and so must be in range, and its texts must already be ones that
// textOk accepts, since they are only escaped.
Document render(const Layout& layout) {
  Writer w;
  std::set<std::string> defined;  // file ids written in full
  auto writeClip = [&](const Clip& c) {
    const FileRecord& f = layout.files[c.file];
    std::string open = "<clipitem id=\"" + escape(c.id) + "\"";
    if (c.sound) open += std::string(" premiereChannelType=\"") + (c.channels > 1 ? "stereo" : "mono") + "\"";
    w.line(5, open + ">");
    // Clips of one file share the same masterclipid, because it is the file's id and not the
    // clip's.
    w.line(6, "<masterclipid>" + escape(f.id) + "</masterclipid>");
    w.line(6, "<name>" + escape(c.name) + "</name>");
    w.line(6, "<enabled>TRUE</enabled>");
    w.line(6, "<duration>" + std::to_string(c.duration) + "</duration>");
    w.rate(6, layout.rate);
    w.line(6, "<start>" + std::to_string(c.start) + "</start>");
    w.line(6, "<end>" + std::to_string(c.end) + "</end>");
    w.line(6, "<in>" + std::to_string(c.in) + "</in>");
    w.line(6, "<out>" + std::to_string(c.out) + "</out>");
    // insert reports true only for an id not seen before, so the first clip in document order
    // carries the full definition and later ones an empty element that refers back to it. Video
    // tracks are written first, so a file used for both picture and sound is defined in its
    // picture clip.
    if (defined.insert(f.id).second) {
      writeFile(w, 6, f);
    } else {
      w.line(6, "<file id=\"" + escape(f.id) + "\"/>");
    }
    w.line(6, "<logginginfo><lognote>" + escape(c.lognote) + "</lognote></logginginfo>");
    if (c.sound) {
      w.line(6, "<sourcetrack><mediatype>audio</mediatype><trackindex>" + std::to_string(c.sourceTrack) +
                    "</trackindex></sourcetrack>");
    }
    for (const Link& l : c.links) writeLink(w, l);
    if (c.label) w.line(6, "<labels><label2>" + escape(*c.label) + "</label2></labels>");
    w.line(5, "</clipitem>");
  };
  auto writeTrack = [&](const Track& t, bool sound) {
    if (sound) {
      w.line(4, std::string("<track currentExplodedTrackIndex=\"0\" totalExplodedTrackCount=\"1\" "
                            "premiereTrackType=\"") + (t.stereo ? "Stereo" : "Mono") + "\">");
    } else {
      w.line(4, "<track>");
    }
    if (!t.name.empty()) w.line(5, "<name>" + escape(t.name) + "</name>");
    for (std::size_t c : t.clips) {
      // kGap is a marker and not an index, so it must be tested before layout.clips is
      // subscripted. It leaves a line holding only the indent.
      if (c == Track::kGap) w.line(5, "");
      else writeClip(layout.clips[c]);
    }
    w.line(5, "<enabled>TRUE</enabled><locked>FALSE</locked>");
    w.line(4, "</track>");
  };

  w.head("xmeml");
  w.line(0, "<xmeml version=\"4\">");
  w.line(1, "<sequence id=\"sequence-1\">");
  w.rate(2, layout.rate);
  w.line(2, "<name>" + escape(layout.sequenceName) + "</name>");
  w.line(2, "<duration>" + std::to_string(layout.duration) + "</duration>");
  // Tests that a boundary exists, not its value, so a boundary at frame 0 still gets its marker.
  if (layout.boundaryFrame) {
    w.line(2, "<marker><name>" + escape(layout.texts.marker) + "</name><in>" + std::to_string(*layout.boundaryFrame) +
                  "</in><out>-1</out></marker>");
  }
  w.line(2, "<media>");
  w.line(3, "<video>");
  w.line(4, "<format><samplecharacteristics>");
  w.rate(5, layout.rate);
  w.line(5, "<width>" + std::to_string(layout.width) + "</width><height>" + std::to_string(layout.height) +
                "</height>");
  w.line(5, "<anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
            "<fielddominance>none</fielddominance>");
  w.line(4, "</samplecharacteristics></format>");
  for (const Track& t : layout.videoTracks) writeTrack(t, false);
  w.line(3, "</video>");
  w.line(3, "<audio>");
  w.line(4, "<format><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate>"
            "</samplecharacteristics></format>");
  w.line(4, "<outputs>");
  for (int g = 1; g <= 2; ++g) {
    const std::string i = std::to_string(g);
    w.line(5, "<group><index>" + i + "</index><numchannels>1</numchannels><downmix>0</downmix><channel><index>" + i +
                  "</index></channel></group>");
  }
  w.line(4, "</outputs>");
  for (const Track& t : layout.audioTracks) writeTrack(t, true);
  w.line(3, "</audio>");
  w.line(2, "</media>");
  w.line(1, "</sequence>");
  w.line(0, "</xmeml>");
  // take moves the text out of the writer, so it comes last; the manifest is copied, since the
  // layout is const.
  return Document{w.take(), layout.manifest};
}

}  // namespace corvanite::premiere_xml
