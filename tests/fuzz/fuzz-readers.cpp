/*
 * Builds the table of named readers that a fuzz run feeds with bytes, loads their saved inputs,
 * and keeps the input being read when the process dies. Readers that need a file first write the
 * bytes to the scratch path; the others take them from memory. A run names a crash file with
 * setCrashFile, which also installs the hooks, then hands over a pointer with setCurrentInput
 * before a read and null after it. A dying process reaches saveCurrent through the sanitizer's
 * callback or a signal handler, and finds that pointer and path as file-level state.
 */
#include "tests/fuzz/fuzz-readers.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/base/inventory-report.h"
#include "engine/base/json-writer.h"
#include "engine/base/media-metadata.h"
#include "engine/base/xml-read.h"
#include "engine/cli/engine-config.h"
#include "engine/cli/job-keys.h"
#include "engine/export/mic-split/check/mic-split-read.h"
#include "engine/export/mic-split/hearing/mic-split-wav.h"
#include "engine/media/audio-correction-media.h"
#include "engine/media/folder-ingest.h"
#include "engine/media/ixml-file.h"
#include "engine/timeline/completed-plan.h"

// Weak, so the program links without a sanitizer runtime too. The address is then null, which
// installCrashHooks tests to choose between this callback and its own signal handlers.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace corvanite::fuzz {
namespace {

namespace fs = std::filesystem;

// Truncates, so a shorter input leaves no tail of the previous one in a scratch path used again.
// The flush brings out a failed open or a full disk as an exception here, before a reader is tried
// on the wrong bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The engine reads these with parseJson inside a try that turns any exception
// into a refusal; only what follows must not throw.
bool parsed(const std::string& bytes, Json& out) {
  try {
    out = parseJson(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Readers whose callers catch every exception and turn it into an error line
// (the export and sync commands read the report and the result inside one).
template <class F>
void refusalsMayThrow(F&& read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

std::vector<Reader> makeReaders() {
  std::vector<Reader> out;
  out.push_back({"wav-info", "wav", [](const std::string& bytes, const fs::path& scratch) {
                   writeFile(scratch, bytes);
                   (void)mic_split::readWavInfo(scratch);
                   (void)mic_split::pcmSource(scratch);
                 }});
  out.push_back({"wav-complete", "wav", [](const std::string& bytes, const fs::path& scratch) {
                   writeFile(scratch, bytes);
                   (void)audio_correction::wavComplete(scratch);
                 }});
  out.push_back({"ixml", "wav", [](const std::string& bytes, const fs::path& scratch) {
                   writeFile(scratch, bytes);
                   if (auto info = media_metadata::readIxml(scratch)) (void)media_metadata::toJson(*info);
                 }});
  out.push_back({"ixml-text", "ixml", [](const std::string& bytes, const fs::path&) {
                   if (auto info = media_metadata::parseIxml(bytes))
                     (void)media_metadata::ixmlInfoFromJson(media_metadata::toJson(*info));
                 }});
  out.push_back({"media-magic", "media-head", [](const std::string& bytes, const fs::path& scratch) {
                   (void)folder_ingest::mayBeMedia(bytes);
                   writeFile(scratch, bytes);
                   (void)folder_ingest::sniff(scratch.string(), "clip.mov");
                 }});
  out.push_back({"probe-json", "probe-json", [](const std::string& bytes, const fs::path&) {
                   Json probe;
                   if (!parsed(bytes, probe)) return;
                   // These calls run outside the try in parsed, so an exception from one of them
                   // escapes the reader and counts against it.
                   const auto metadata = media_metadata::fromProbeJson(probe, std::nullopt);
                   (void)media_metadata::probeMetadataFromJson(media_metadata::toJson(metadata));
                   (void)media_metadata::mediaDurationSec(probe);
                 }});
  out.push_back({"job-json", "job-json", [](const std::string& bytes, const fs::path&) {
                   // As the engine reads a job: what follows the parse runs outside any try.
                   Json job;
                   if (!parsed(bytes, job) || !job.is_object()) return;
                   if (cli::checkJobKeys(job)) return;
                   // A job without "cfg" merges a null value, so the defaults-only path is run as
                   // well.
                   const Json cfg = mergeConfig(job.contains("cfg") ? job.at("cfg") : Json());
                   (void)validateConfig(cfg);
                 }});
  out.push_back({"report-json", "report-json", [](const std::string& bytes, const fs::path&) {
                   Json report;
                   if (!parsed(bytes, report) || !report.is_object()) return;
                   refusalsMayThrow([&] { (void)folder_ingest::inventoryReportFromJson(report); });
                 }});
  out.push_back({"result-json", "result-json", [](const std::string& bytes, const fs::path&) {
                   Json result;
                   if (!parsed(bytes, result) || !result.is_object()) return;
                   refusalsMayThrow([&] { (void)timeline::readCompletedResult(result); });
                 }});
  out.push_back({"xml", "xml", [](const std::string& bytes, const fs::path&) {
                   // The same bytes go through the strict parser and then the tolerant one, and
                   // the walk over the clips runs on whatever document each gives back.
                   for (const bool tolerant : {false, true}) {
                     const auto doc = tolerant ? xml_read::parseTolerant(bytes) : xml_read::parse(bytes);
                     for (pugi::xml_node clip : xml_read::elementsNamed(doc.root(), "clipitem")) {
                       (void)xml_read::text(clip);
                       (void)doc.closed(clip);
                     }
                   }
                   (void)mic_split::readDocument(bytes);
                 }});
  return out;
}

// saveCurrent reads both while the process dies. `current` only borrows the caller's string, which
// must stay alive until the pointer is replaced or set to null.
fs::path crashFile;
const std::string* current = nullptr;

// Only async-signal-safe calls: the process is dying.
void saveCurrent() {
  if (!current || crashFile.empty()) return;
  const int fd = ::open(crashFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`. An error ends it with
  // the part already written, as there is nobody left to report to.
  while (done < current->size()) {
    const ssize_t n = ::write(fd, current->data() + done, current->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Putting the default action back before raising the signal again lets the process end by that
// same signal, so whoever started it still sees the real cause.
void onFatalSignal(int sig) {
  saveCurrent();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Runs once per process; later setCrashFile calls only change the path.
void installCrashHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(saveCurrent);
    return;
  }
  // Without a sanitizer, a stack overflow needs a stack of its own to be reported on.
  static std::vector<char> altStack(1 << 16);
  // The alternate stack is static because the handlers may need it for as long as the process
  // runs. sigaltstack covers only the thread that calls it.
  stack_t ss{};
  ss.ss_sp = altStack.data();
  ss.ss_size = altStack.size();
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// Built on the first call and const from then on, so the pointers readerNamed gives out stay valid
// for the run.
const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = makeReaders();
  return all;
}

const Reader* readerNamed(const std::string& name) {
  for (const Reader& r : readers())
    if (r.name == name) return &r;
  return nullptr;
}

// Directory order differs between machines, so the paths are sorted: the input numbers and the
// seeded choice among inputs depend on it. A folder that cannot be opened sets `ec` and gives an
// empty list instead of throwing.
std::vector<std::string> corpusInputs(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

void setCrashFile(const fs::path& file) {
  crashFile = file;
  installCrashHooks();
}

void setCurrentInput(const std::string* bytes) { current = bytes; }

}  // namespace corvanite::fuzz
