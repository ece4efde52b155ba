// File-change watching on inotify. A watcher watches a set of directories, each one without its
// subdirectories unless it was added as a tree, and delivers one stream of items: change events
// (the path of the changed entry and what happened to it) and watcher errors. One reader thread
// per watcher moves the kernel's events into a bounded queue; while the queue is full the reader
// waits and the kernel keeps the further events. When the kernel's own queue overflows, the
// watcher delivers ErrOverflow as an error item: events were lost, so a consumer should treat
// everything it watches as changed. Nothing polls: an idle watcher sleeps in the kernel.
//
//   auto w = fswatch::Watcher::New({.queue_size = 50, .exclude = {"node_modules"}});
//   if (!w) ...;
//   if (Error e = (*w)->AddTree("/project")) ...;     // every directory below, and new ones later
//   while (auto item = (*w)->Next()) {                  // nothing once the watcher is closed
//     if (item->err) ... else use item->event->Name / item->event->Has(fswatch::Op::Write);
//   }
//
// All methods are thread-safe; Close may be called from any thread and wakes a blocked Next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::fswatch {

// What happened to an entry. An event carries a set of these.
enum class Op : uint32_t {
  Create = 1,  // created, or moved into a watched directory
  Write = 2,   // content written
  Remove = 4,  // removed
  Rename = 8,  // moved away (out of its directory or to another name)
  Chmod = 16,  // attributes changed (mode, owner, times)
};

struct Event {
  std::string Name;  // the watched directory joined with the entry's name
  uint32_t Ops = 0;  // a set of Op bits

  bool Has(Op op) const { return (Ops & static_cast<uint32_t>(op)) != 0; }
  // "CREATE|WRITE path" style text for log lines.
  std::string String() const;
  bool operator==(const Event&) const = default;
};

// One item of a watcher's stream: either an event or an error.
struct Item {
  std::optional<Event> event;
  Error err;

  // The kernel dropped events (err is ErrOverflow).
  bool IsOverflow() const;
};

// "fsnotify queue overflow": events were lost.
extern const Error ErrOverflow;

struct Options {
  // Room of the item queue.
  size_t queue_size = 50;
  // A directory whose full path contains any of these texts is never watched, neither by AddTree
  // nor when it appears later below a tree (see Excluded).
  std::vector<std::string> exclude{};
};

// Whether a directory's full path contains any of the non-empty texts of `exclude`: the rule by
// which a watcher leaves directories out, for whoever must leave out the same.
bool Excluded(std::string_view path, const std::vector<std::string>& exclude);

class Watcher {
 public:
  // Makes the inotify instance and starts the reader thread. Fails with the system's reason.
  static Result<std::shared_ptr<Watcher>> New(Options opts);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Watches one directory without its subdirectories.
  Error Add(const std::string& dir);

  // Watches `root` and every directory below it, walked by platform::fs::Walk (byte order of
  // names, no symbolic link below the root followed); a directory whose path contains an
  // exclusion text is skipped with everything below it. An entry that cannot be read ends the walk with its error (directories added so far
  // stay watched). Directories that appear later below the tree (created or moved in) are watched
  // as they appear, and their entries at that moment are delivered as create events, so nothing
  // made inside them before the watch took hold goes unseen.
  Error AddTree(const std::string& root);

  // Waits for the next item. Nothing once the watcher is closed.
  std::optional<Item> Next();
  // As Next, waiting at most `timeout`; nothing when none came in time or the watcher is closed.
  std::optional<Item> NextFor(std::chrono::milliseconds timeout);

  // Stops watching, ends the reader thread and wakes every waiting Next. Safe to call twice.
  void Close();
  bool Closed() const;

  // The watched directories, sorted.
  std::vector<std::string> WatchList() const;

 private:
  struct Dir {
    std::string path;
    bool tree = false;  // directories appearing below are watched too
  };

  explicit Watcher(Options opts);
  void readLoop();
  // Handles one batch of kernel events; returns the items to deliver.
  void handle(const char* buf, size_t len, std::vector<Item>& out);
  // Adds one directory (mu_ held). Null error when it is watched afterwards.
  Error addLocked(const std::string& dir, bool tree);
  // Walks and adds a tree (mu_ held). With `report_entries`, every entry found becomes a create
  // event in `out`, and entries that vanish during the walk are passed over.
  Error addTreeLocked(const std::string& root, bool report_entries, std::vector<Item>* out);
  void forgetLocked(int wd);
  void forgetBelowLocked(const std::string& dir);
  bool excluded(const std::string& path) const;
  // Waits for room and appends; false when the watcher closed meanwhile.
  bool push(Item item);
  // The first queued item (qmu_ held); nothing when closed or empty.
  std::optional<Item> takeLocked();

  const Options opts_;
  int fd_ = -1;
  int wake_fd_ = -1;
  std::thread reader_;

  mutable std::mutex mu_;  // the watch tables
  std::map<int, Dir> by_wd_;
  std::map<std::string, int> by_path_;
  std::vector<std::string> tree_roots_;

  mutable std::mutex qmu_;  // the item queue
  std::condition_variable q_not_empty_;
  std::condition_variable q_not_full_;
  std::deque<Item> queue_;
  bool closed_ = false;
  std::once_flag close_once_;
};

}  // namespace vyx::platform::fswatch
