#include "engine/export/mic-split/hearing/mic-split-prepare.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>

#include "engine/base/ordered-pool.h"

namespace corvanite::mic_split {
namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

struct File {
  std::string path;
  std::optional<std::string> key;  // the decoder's
  std::vector<std::size_t> uses;  // task indices, rising
  // seeks: every read of it in the one-at-a-time order is a seek, run
  // ahead here as the measurements ask for them.
  enum class State { idle, reading, held, notWhole, seeks } state = State::idle;
  std::shared_ptr<const HeldSound> sound;
  std::size_t bytes = 0;      // held, or read so far
  std::size_t lastBytes = 0;  // of an earlier decode: what a decode again will hold
  std::optional<std::size_t> leastBytes;  // what its header says a decode holds at least
  bool child = true;                      // a whole read runs ffmpeg
  int pins = 0;
};

class Ahead {
 public:
  Ahead(MediaDecoder& decoder, int rate, const LayoutFor& layoutFor, const std::vector<AheadTask>& tasks,
        std::size_t budget, const std::vector<std::string>& later, bool letGoWhenDone)
      : decoder_(decoder),
        rate_(rate),
        layoutFor_(layoutFor),
        tasks_(tasks),
        budget_(budget),
        // Held sound, the measurements running and the decoding children
        // stay within the budget and one largest measurement: with the
        // budget's sound held one measures (or a few decode) at a time, with
        // less held as many as their working memory allows.
        memory_(budget + kMeasureBytes),
        letGoWhenDone_(letGoWhenDone),
        acquired_(tasks.size(), false) {
    for (std::size_t r = 0; r < later.size(); ++r) later_.emplace(later[r], r);
    std::map<std::string, std::size_t> index;
    for (std::size_t t = 0; t < tasks_.size(); ++t) {
      std::vector<std::size_t> mine;
      for (const std::string& path : tasks_[t].paths) {
        auto [it, fresh] = index.emplace(path, files_.size());
        if (fresh) files_.push_back(File{path, decoder_.keyOf(path, rate_, layoutFor_(path)), {}, File::State::idle,
                                         nullptr, 0, 0, {}, true, 0});
        if (std::find(mine.begin(), mine.end(), it->second) != mine.end()) continue;
        mine.push_back(it->second);
        files_[it->second].uses.push_back(t);
      }
      filesOf_.push_back(std::move(mine));
    }
    for (File& file : files_) {
      if (file.key && decoder_.readBySeeks(*file.key)) file.state = File::State::seeks;
      file.leastBytes = decoder_.wholeBytesAtLeast(file.path, rate_);
      file.child = !decoder_.readInProcess(file.path, layoutFor_(file.path));
    }
    for (const auto& mine : filesOf_)
      seeksIn_.push_back(std::any_of(mine.begin(), mine.end(),
                                     [&](std::size_t f) { return files_[f].state == File::State::seeks; }));
    // Files only the next stage reads are known by path too, so that what
    // is held of them is let go in the order it needs them.
    for (const std::string& path : later)
      if (index.emplace(path, files_.size()).second)
        files_.push_back(File{path, decoder_.keyOf(path, rate_, layoutFor_(path)), {}, File::State::idle, nullptr, 0,
                              0, {}, true, 0});
    // What the decoder holds is taken over, counted in the budget and let go
    // first when it is not needed here.
    std::map<std::string, std::size_t> byKey;
    for (std::size_t f = 0; f < files_.size(); ++f)
      if (files_[f].key) byKey.emplace(*files_[f].key, f);
    for (auto& [key, sound] : decoder_.lend()) {
      auto it = byKey.find(key);
      if (it == byKey.end()) {
        it = byKey.emplace(key, files_.size()).first;
        files_.push_back(File{"", key, {}, File::State::idle, nullptr, 0, 0, {}, true, 0});
      }
      File& file = files_[it->second];
      if (file.state == File::State::held || file.state == File::State::seeks || decoder_.readBySeeks(key)) continue;
      file.sound = std::move(sound);
      file.bytes = file.sound->bytes();
      file.state = File::State::held;
      total_ += file.bytes;
    }
  }

  // What is still held goes back to the decoder.
  ~Ahead() {
    for (File& file : files_)
      if (file.state == File::State::held && file.sound && file.key) decoder_.giveBack(*file.key, std::move(file.sound));
  }

  // Task `t`: its files pinned (decoded when not held), then measured when
  // the memory allows. Tasks are taken in index order.
  void take(std::size_t t) {
    std::unique_lock lock(mutex_);
    bool whole = true;
    std::vector<std::size_t> pinned;
    for (std::size_t f : filesOf_[t]) {
      const Hold hold = acquire(f, t, lock);
      if (hold == Hold::none) {
        whole = false;
        break;
      }
      if (hold == Hold::pinned) pinned.push_back(f);
    }
    acquired_[t] = true;
    while (firstPending_ < acquired_.size() && acquired_[firstPending_]) ++firstPending_;
    if (whole) {
      ++busy_;
      lock.unlock();
      run(t);
      lock.lock();
      --busy_;
    }
    for (std::size_t f : pinned) {
      File& file = files_[f];
      // Nothing after this reads it: its memory goes back at once.
      if (--file.pins == 0 && letGoWhenDone_ && file.state == File::State::held && nextUse(file) == kNever &&
          !readInOrder(f))
        drop(file);
    }
    changed_.notify_all();
  }

 private:
  // A measurement that cannot have its seeks run ahead is left out.
  struct LeftOut {};

  class Held final : public Slices {
   public:
    Held(Ahead& ahead, std::size_t task) : ahead_(ahead), task_(task) {}
    Excerpt read(const ReadAsk& ask) const override {
      for (std::size_t f : ahead_.filesOf_[task_]) {
        const File& file = ahead_.files_[f];
        if (file.path != ask.path) continue;
        if (file.state == File::State::seeks) {
          auto sought = ahead_.decoder_.seekAhead(ask.path, ask.startSec, ask.durationSec, ahead_.rate_,
                                                  ahead_.layoutFor_(ask.path));
          if (!sought || !*sought) throw LeftOut{};
          return **sought;
        }
        return ahead_.decoder_.slice(*file.sound, ask.path, ask.startSec, ask.durationSec, ahead_.rate_,
                                     ahead_.layoutFor_(ask.path));
      }
      return {};
    }
    bool whole() const override { return !ahead_.seeksIn_[task_]; }
    std::size_t samplesAtMost(const ReadAsk& ask) const override {
      return static_cast<std::size_t>(std::ceil(std::max(0.0, ask.durationSec) * ahead_.rate_)) + 1;
    }
    void within(std::size_t workBytes, const std::function<void()>& measure) const override {
      ahead_.within(workBytes, measure);
    }

   private:
    Ahead& ahead_;
    std::size_t task_;
  };

  void run(std::size_t t) {
    try {
      tasks_[t].run(Held(*this, t));
    } catch (...) {
      // Left to be measured in the one-at-a-time order, which meets the
      // same fault where it belongs.
    }
  }

  void within(std::size_t workBytes, const std::function<void()>& measure) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (working_ == 0 && children_ == 0) || beside() + workBytes <= memory_; });
    working_ += workBytes;
    lock.unlock();
    struct Done {
      Ahead& ahead;
      std::size_t bytes;
      ~Done() {
        std::lock_guard relock(ahead.mutex_);
        ahead.working_ -= bytes;
        ahead.changed_.notify_all();
      }
    } done{*this, workBytes};
    measure();
  }

  // Whether the one-at-a-time order may read the file's own samples: a task
  // of it pairs it with a sound long enough that the order, pushing it out,
  // reads it by seeks from then on, and so measures that pair again.
  bool readInOrder(std::size_t f) const {
    const std::size_t longer = decoder_.limits().rereadWholeBytes;
    for (std::size_t t : files_[f].uses)
      for (std::size_t g : filesOf_[t]) {
        const File& other = files_[g];
        if (g != f && std::max({other.bytes, other.lastBytes, other.leastBytes.value_or(0)}) > longer) return true;
      }
    return false;
  }

  // The first task still to pin the file; past the list, when the next
  // stage reads it, after every task in the order it reads them.
  std::size_t nextUse(const File& file) const {
    for (std::size_t u : file.uses)
      if (!acquired_[u]) return u;
    auto it = later_.find(file.path);
    return it == later_.end() ? kNever : tasks_.size() + it->second;
  }

  void drop(File& file) {
    total_ -= file.bytes;
    file.lastBytes = file.bytes;
    file.bytes = 0;
    file.sound.reset();
    file.state = File::State::idle;
  }

  // What is held and read, the measurements' working memory and the
  // decoding children together.
  std::size_t beside() const { return total_ + working_ + children_ * kDecodeChildBytes; }

  // Lets go of held files no running task holds, the one needed latest
  // first, until `incoming` more sound fits in the budget; whether it fits.
  // Only held sound makes room for sound: a measurement's working memory
  // waits instead of pushing out what a later read needs. With `mayWait`, a
  // file is kept when one in use now is needed later than it (that one
  // makes room once its task is done).
  bool makeRoom(std::size_t incoming, bool mayWait) {
    while (total_ + incoming > budget_) {
      File* latest = nullptr;
      std::size_t latestUse = 0, pinnedUse = 0;
      for (File& file : files_) {
        if (file.state != File::State::held || file.bytes == 0) continue;
        const std::size_t use = nextUse(file);
        if (file.pins > 0) {
          pinnedUse = std::max(pinnedUse, use);
          continue;
        }
        if (!latest || use > latestUse) {
          latest = &file;
          latestUse = use;
        }
      }
      if (!latest || (mayWait && pinnedUse > latestUse)) return false;
      drop(*latest);
      decoder_.noteLetGo();
    }
    return true;
  }

  std::size_t estimate(const File& file) const {
    if (file.lastBytes > 0) return file.lastBytes;
    // A long recorder read after short cameras would otherwise push out
    // what a task in use still needs while it grows past their average.
    if (file.leastBytes) return *file.leastBytes;
    return readCount_ > 0 ? readBytes_ / readCount_ : 0;
  }

  enum class Hold { pinned, seeks, none };
  // Pins a file's whole decode, decoding it when it is not held; `seeks`
  // for a file every later read of which is a seek; `none` when its whole
  // decode failed part way (or it cannot be read).
  Hold acquire(std::size_t f, std::size_t t, std::unique_lock<std::mutex>& lock) {
    File& file = files_[f];
    for (;;) {
      if (file.state == File::State::notWhole) return Hold::none;
      if (file.state == File::State::seeks) return Hold::seeks;
      if (file.state == File::State::held) {
        ++file.pins;
        return Hold::pinned;
      }
      if (file.state == File::State::reading) {
        changed_.wait(lock);
        continue;
      }
      // Room for it, or nothing else under way that would make room.
      const std::size_t incoming = estimate(file);
      const bool child = file.child;
      // What an earlier task still to pin needs is known only once it has:
      // room is made in task order.
      const bool evicts = total_ + incoming > budget_;
      if (busy_ > 0 && ((evicts && firstPending_ < t) || !makeRoom(incoming, true) ||
                        beside() + incoming + (child ? kDecodeChildBytes : 0) > memory_)) {
        changed_.wait(lock);
        continue;
      }
      if (busy_ == 0) makeRoom(incoming, false);
      file.state = File::State::reading;
      children_ += child ? 1 : 0;
      ++busy_;
      lock.unlock();
      auto read = decoder_.readWhole(file.path, rate_, layoutFor_(file.path), [&](std::size_t bytes) {
        std::lock_guard grow(mutex_);
        total_ += bytes - file.bytes;
        file.bytes = bytes;
        makeRoom(0, false);
      });
      lock.lock();
      --busy_;
      children_ -= child ? 1 : 0;
      total_ -= file.bytes;
      file.bytes = 0;
      if (!read || !*read || !(*read)->sound) {
        file.state = File::State::notWhole;
      } else {
        file.sound = (*read)->sound;
        file.bytes = file.sound->bytes();
        total_ += file.bytes;
        file.state = File::State::held;
        readBytes_ += file.bytes;
        ++readCount_;
      }
      changed_.notify_all();
    }
  }

  MediaDecoder& decoder_;
  const int rate_;
  const LayoutFor& layoutFor_;
  const std::vector<AheadTask>& tasks_;
  const std::size_t budget_;  // for sound
  const std::size_t memory_;  // for sound, measurements and children
  const bool letGoWhenDone_;
  std::size_t working_ = 0;  // working memory of the measurements running
  std::size_t children_ = 0;  // ffmpeg decodes under way
  std::vector<File> files_;
  std::vector<std::vector<std::size_t>> filesOf_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> acquired_;  // per task: its files pinned (or given up)
  std::size_t firstPending_ = 0;  // the first task not yet pinned
  std::vector<bool> seeksIn_;   // per task: a file of it is read by seeks (set once, before any thread)
  std::map<std::string, std::size_t> later_;  // path -> when the next stage first reads it
  std::size_t total_ = 0;  // held and being read
  std::size_t readBytes_ = 0, readCount_ = 0;
  int busy_ = 0;  // threads decoding or measuring
};

}  // namespace

void measureAhead(MediaDecoder& decoder, int rate, const LayoutFor& layoutFor, const std::vector<AheadTask>& tasks,
                  std::size_t workers, std::size_t budgetBytes, const std::vector<std::string>& later,
                  bool letGoWhenDone) {
  if (tasks.empty()) return;
  Ahead ahead(decoder, rate, layoutFor, tasks, budgetBytes, later, letGoWhenDone);
  forEach(tasks.size(), workers, [&](std::size_t t) { ahead.take(t); });
}

}  // namespace corvanite::mic_split
