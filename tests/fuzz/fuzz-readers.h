// The engine's readers of outside bytes, each behind one call that must
// return (an answer or a refusal) for any input: the WAV/RF64 chunk walks,
// the iXML chunk and text, the media magic sniff (MP4/MOV boxes, RIFF), the
// ffprobe answer (bext tags included), the job, the scan report, the sync
// result, and XML documents. A crash, a sanitizer error or an exception the
// engine would not turn into an error line fails the reader.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvanite::fuzz {

struct Reader {
  std::string name;
  std::string corpus;  // the folder of its saved inputs under tests/fuzz/corpus
  // Reads `bytes`; file readers read them from `scratch`.
  std::function<void(const std::string& bytes, const std::filesystem::path& scratch)> read;
};

const std::vector<Reader>& readers();
const Reader* readerNamed(const std::string& name);

// Every file of a corpus folder, in name order.
std::vector<std::string> corpusInputs(const std::filesystem::path& folder);

// Where a crashing input is written (ASan's death callback and the fatal
// signals), and the input under test now. Empty: nowhere.
void setCrashFile(const std::filesystem::path& file);
void setCurrentInput(const std::string* bytes);

}  // namespace corvanite::fuzz
