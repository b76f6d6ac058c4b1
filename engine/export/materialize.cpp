#include "engine/export/materialize.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/atomic-file.h"
#include "engine/base/hashing.h"
#include "engine/base/ordered-pool.h"
#include "engine/export/name-limit.h"

namespace corvanite::materialize {

namespace fs = std::filesystem;

namespace {

// Copies made at once: enough to keep a disk busy, few enough that the
// other work of the machine keeps its share.
constexpr std::size_t kCopiesAtOnce = 4;

Failure systemFailure(int err, const std::string& what) {
  return Failure{errnoCode(err), what + ": " + std::strerror(err)};
}

// Copies `source` to `target` through a temporary file beside it, in the
// cheapest form that leaves the two independent: a reflink where the file
// system shares blocks copy-on-write (an editor who changes the exported file
// in place never reaches the engine's own copy, as a hard link would), else
// the kernel's copy, else read and write a buffer at a time.
std::optional<Failure> copyFile(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return systemFailure(errno, source.string());
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return systemFailure(err, source.string());
  }
  AtomicWriteOptions options;
  options.tempName = target.filename().string() + "." + std::to_string(::getpid()) + ".part";
  // A temporary left by an earlier process of the same id would block the
  // exclusive create; unlinking never follows a link.
  ::unlink((target.parent_path() / options.tempName).c_str());
  auto file = AtomicFile::open(target, options);
  if (!file) {
    ::close(in);
    return file.failure();
  }
  auto fail = [&](int err, const fs::path& where) {
    ::close(in);
    (*file)->drop();
    return systemFailure(err, where.string());
  };
  // The temporary just made exclusively, opened again for the block-level forms.
  const int out = ::open((*file)->tempPath().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return fail(errno, (*file)->tempPath());
  const bool cloned = ::ioctl(out, FICLONE, in) == 0;
  bool kernel = !cloned;
  off_t done = 0;
  while (kernel && done < st.st_size) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(st.st_size - done), 0);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernel = false;  // not between these two files: a buffer at a time
    } else {
      const int err = n < 0 ? errno : EIO;  // 0: the recording shrank while copied
      ::close(out);
      return fail(err, err == ENOSPC || err == EDQUOT ? (*file)->tempPath() : source);
    }
  }
  ::close(out);
  if (!cloned && !kernel) {
    std::string buffer(1 << 20, '\0');
    while (true) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(errno, source);
      }
      if (got == 0) break;
      if (auto failure = (*file)->write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        ::close(in);
        (*file)->drop();
        return failure;
      }
    }
  }
  ::close(in);
  if (auto failure = (*file)->commit()) {
    (*file)->drop();
    return failure;
  }
  return std::nullopt;
}

}  // namespace

Expected<Materialized> materialize(const folder_ingest::InventoryReport& report,
                                   const timeline::CompletedResult& completed, const fs::path& outPath,
                                   const MadeFn& onMade) {
  Materialized result{report, completed};
  std::vector<timeline::PlanRow>& placements = result.completed.plan.rows;
  if (!result.completed.plan.listsRows) return result;

  const fs::path folder = outPath.parent_path() / (outPath.stem().string() + "_media");
  std::map<std::string, fs::path> copies;  // corrected recording -> its copy
  struct Pending {
    fs::path recording, copy;
    std::optional<Failure> failure;
  };
  std::vector<Pending> pending;  // copies to make, in plan order
  for (const timeline::PlanRow& row : placements) {
    const std::string media = row.fields.mediaPath.valueOr("");
    const std::string corrected = row.fields.correctedMediaPath.valueOr("");
    if (corrected.empty() || corrected != media || copies.count(corrected) != 0) continue;
    struct stat st {};
    if (::stat(corrected.c_str(), &st) != 0) return systemFailure(errno, corrected);
    const double mtimeMs = double(st.st_mtim.tv_sec) * 1000 + double(st.st_mtim.tv_nsec) / 1e6;
    const std::string identity = corrected + "|" + std::to_string(st.st_size) + "|" + jsNumberText(mtimeMs);
    const fs::path recording(corrected);
    // "<stem>-<16 hex><ext>" and its temporary within the name limit.
    const std::string ext = shortenStem(recording.extension().string(), 16);
    const std::string stem =
        shortenStem(recording.stem().string(), kFileNameMaxBytes - kTempNameExtraBytes - 17 - ext.size());
    const fs::path copy = folder / (stem + "-" + sha256Hex(identity).substr(0, 16) + ext);
    std::error_code ec;
    const bool fresh = !fs::exists(fs::symlink_status(folder, ec));
    if (fs::create_directories(folder, ec) && fresh && onMade) onMade(folder);
    if (ec) return systemFailure(ec.value(), folder.string());
    const auto existing = fs::symlink_status(copy, ec);
    const bool same = !ec && fs::is_regular_file(existing) && fs::file_size(copy, ec) == std::uintmax_t(st.st_size) && !ec;
    if (!same) pending.push_back({recording, copy, std::nullopt});
    copies.emplace(corrected, copy);
  }
  // Side by side: each copy streams through the kernel (or one buffer), so
  // memory stays bounded however many there are.
  const std::size_t workers = std::min<std::size_t>(pending.size(), kCopiesAtOnce);
  forEach(pending.size(), workers, [&pending](std::size_t i) {
    pending[i].failure = copyFile(pending[i].recording, pending[i].copy);
  });
  for (const Pending& p : pending)
    if (!p.failure && onMade) onMade(p.copy);
  for (const Pending& p : pending)
    if (p.failure) return *p.failure;
  for (timeline::PlanRow& row : placements) {
    const std::string corrected = row.fields.correctedMediaPath.valueOr("");
    if (corrected.empty() || corrected != row.fields.mediaPath.valueOr("")) continue;
    const fs::path& copy = copies.at(corrected);
    plan::PlacementRow copied;
    copied.mediaPath.set(copy.string());
    copied.correctedMediaPath.set(copy.string());
    row.set(copied);
  }

  // Inventory entries of the rows that name a corrected recording.
  std::vector<folder_ingest::InventoryEntry>& entries = result.report.entries;
  for (const timeline::PlanRow& planRow : placements) {
    const plan::PlacementRow& row = planRow.fields;
    if (row.correctedMediaPath.valueOr("").empty()) continue;
    std::string id = row.originalNodeId.valueOr("");
    if (id.empty()) id = row.nodeId.valueOr("");
    const std::string sourceId = row.syncSourceId.valueOr("");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id != id) continue;
      // The original entry's own duration, not one a previous row set.
      const folder_ingest::InventoryEntry& original = report.entries[i];
      std::optional<double> corrected = original.durationSec();
      for (const timeline::CorrectionGiven& c : completed.report.correctionsGiven) {
        if (c.sourceId == sourceId && !sourceId.empty()) {
          if (c.correctedDurationSec) corrected = c.correctedDurationSec;
          break;
        }
      }
      folder_ingest::InventoryEntry entry = original;
      entry.absolutePath = row.mediaPath.valueOr("");
      const auto outSec = row.outSec.get();
      if (outSec || corrected) {
        // A duration makes an entry without a probe read as probed (all else empty).
        if (!entry.probe) entry.probe.emplace();
        entry.probe->durationSec = std::max(outSec.value_or(-INFINITY), corrected.value_or(-INFINITY));
      }
      entries[i] = std::move(entry);
    }
  }
  return result;
}

}  // namespace corvanite::materialize
