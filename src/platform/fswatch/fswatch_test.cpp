/*
 * Drives real watchers over temporary directories and checks the items they deliver. Events come
 * from another thread, so tests wait in await_event for a given path and operation and can keep
 * whatever passes by. To show that something is not reported, a test writes a sentinel file last
 * and searches the items that came before it, which works because one inotify instance keeps its
 * events in order. Further tests cover the watch list, closing while threads wait, and an overflow
 * of the kernel's queue.
 */
#include "platform/fswatch/fswatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testutil/testutil.h"

namespace vyx::platform::fswatch {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;
using testutil::TempDir;
using testutil::WriteFile;

constexpr milliseconds kPatience(5000);  // a bound for events that must come; never reached when all is well

std::shared_ptr<Watcher> make_watcher(Options opts = {}) {
  auto w = Watcher::New(std::move(opts));
  EXPECT_TRUE(w.ok()) << common::TextOf(w.error());
  // Null after a failure that EXPECT_TRUE has recorded, so callers assert on the pointer before
  // they use it.
  return w.ok() ? *w : nullptr;
}

// Takes items until an event for `path` that has `op` arrives; every item seen on the way is kept
// in `seen`. False when none came within the bound.
bool await_event(Watcher& w, const std::string& path, Op op, std::vector<Item>* seen = nullptr) {
  // The bound starts anew for each item: it limits the silence between two items, not the whole
  // wait. Error items and other events are passed over.
  while (auto item = w.NextFor(kPatience)) {
    if (seen) seen->push_back(*item);
    if (item->event && item->event->Name == path && item->event->Has(op)) return true;
  }
  return false;
}

// Looks at the path alone, so an event of whatever operation counts as seen.
bool saw_path(const std::vector<Item>& items, const std::string& path) {
  for (const auto& i : items) {
    if (i.event && i.event->Name == path) return true;
  }
  return false;
}

TEST(WatcherTest, EachKindOfChangeGivesItsOperation) {
  TempDir dir;
  WriteFile(dir.file("a.zqm"), "x");
  auto w = make_watcher();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Add(dir.path()), nullptr);

  // The cases build on each other and must run in this order: b.zqm is created, renamed to c.zqm,
  // then to d.zqm, and removed at the end.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string path;
    Op op;
  } cases[] = {
      {"create", [&] { WriteFile(dir.file("b.zqm"), ""); }, dir.file("b.zqm"), Op::Create},
      {"write", [&] { std::ofstream(dir.file("a.zqm"), std::ios::app) << "more"; }, dir.file("a.zqm"), Op::Write},
      {"attributes", [&] { ::chmod(dir.file("a.zqm").c_str(), 0600); }, dir.file("a.zqm"), Op::Chmod},
      {"rename away", [&] { stdfs::rename(dir.file("b.zqm"), dir.file("c.zqm")); }, dir.file("b.zqm"), Op::Rename},
      {"rename in", [&] { stdfs::rename(dir.file("c.zqm"), dir.file("d.zqm")); }, dir.file("d.zqm"), Op::Create},
      {"remove", [&] { stdfs::remove(dir.file("d.zqm")); }, dir.file("d.zqm"), Op::Remove},
  };
  for (auto& c : cases) {
    c.change();
    // Leftovers of an earlier change, such as the create event for c.zqm after the first rename,
    // are skipped while waiting for the next one.
    EXPECT_TRUE(await_event(*w, c.path, c.op)) << c.what;
  }
}

TEST(WatcherTest, AnAttributeChangeAloneCarriesOnlyThatOperation) {
  TempDir dir;
  WriteFile(dir.file("a.zqm"), "x");
  auto w = make_watcher();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Add(dir.path()), nullptr);
  ::chmod(dir.file("a.zqm").c_str(), 0600);
  // The file was written before the watch was set, so the first item can only come from the chmod.
  auto item = w->NextFor(kPatience);
  ASSERT_TRUE(item && item->event);
  EXPECT_EQ(item->event->Ops, static_cast<uint32_t>(Op::Chmod));
  EXPECT_EQ(item->event->String(), "CHMOD \"" + dir.file("a.zqm") + "\"");
}

TEST(WatcherTest, AddTreeWatchesEveryDirectoryButExcludedOnesAndSymbolicLinks) {
  TempDir dir, outside;
  // The last name under app checks that exclusion matches text inside a name: node_modules_cache
  // contains node_modules and must be left out too.
  for (const char* d : {"app/metadata", "app/node_modules/pkg", "app/node_modules_cache", "b"}) {
    stdfs::create_directories(dir.file(d));
  }
  stdfs::create_directory_symlink(outside.path(), dir.file("link"));
  auto w = make_watcher({.exclude = {"node_modules"}});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->AddTree(dir.path()), nullptr);
  EXPECT_EQ(w->WatchList(),
            (std::vector<std::string>{dir.path(), dir.file("app"), dir.file("app/metadata"), dir.file("b")}));

  // Changes below excluded directories and behind the link are not seen; the sentinel's event
  // comes after anything they could have caused.
  WriteFile(dir.file("app/node_modules/pkg/x.zqm"), "");
  WriteFile(dir.file("app/node_modules_cache/y.zqm"), "");
  WriteFile(outside.file("z.zqm"), "");
  WriteFile(dir.file("app/metadata/sentinel"), "");
  std::vector<Item> seen;
  ASSERT_TRUE(await_event(*w, dir.file("app/metadata/sentinel"), Op::Create, &seen));
  EXPECT_FALSE(saw_path(seen, dir.file("app/node_modules/pkg/x.zqm")));
  EXPECT_FALSE(saw_path(seen, dir.file("app/node_modules_cache/y.zqm")));
  // Had the walk followed the link, the watch would carry the path below link, so the event would
  // bear this name and not the one under outside.
  EXPECT_FALSE(saw_path(seen, dir.file("link/z.zqm")));
}

TEST(WatcherTest, AnExcludedRootWatchesNothingAndAMissingRootIsAnError) {
  TempDir dir;
  stdfs::create_directories(dir.file("node_modules/project"));
  auto w = make_watcher({.exclude = {"node_modules"}});
  ASSERT_TRUE(w);
  // An excluded root counts as success, because the exclusion applies to the root's full path just
  // as to directories below it.
  EXPECT_EQ(w->AddTree(dir.file("node_modules/project")), nullptr);
  EXPECT_TRUE(w->WatchList().empty());
  // Fails in AddTree's own stat call, before a walk begins; the text must name the path.
  Error err = w->AddTree(dir.file("missing"));
  ASSERT_NE(err, nullptr);
  EXPECT_NE(common::TextOf(err).find(dir.file("missing")), std::string::npos);
}

TEST(WatcherTest, AddWatchesOneDirectoryWithoutItsSubdirectories) {
  TempDir dir;
  stdfs::create_directory(dir.file("sub"));
  auto w = make_watcher();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Add(dir.path()), nullptr);
  // The new file is an entry of sub, which has no watch of its own, so its path cannot appear
  // ahead of the sentinel.
  WriteFile(dir.file("sub/inner.zqm"), "");
  WriteFile(dir.file("sentinel"), "");
  std::vector<Item> seen;
  ASSERT_TRUE(await_event(*w, dir.file("sentinel"), Op::Create, &seen));
  EXPECT_FALSE(saw_path(seen, dir.file("sub/inner.zqm")));
}

TEST(WatcherTest, DirectoriesMadeLaterBelowATreeAreWatchedWithWhatTheyAlreadyHold) {
  TempDir dir;
  auto w = make_watcher({.exclude = {"node_modules"}});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->AddTree(dir.path()), nullptr);

  // Made in one go: the file may exist before the watch on its directory takes hold, and must
  // be reported all the same.
  stdfs::create_directories(dir.file("new/deeper"));
  WriteFile(dir.file("new/deeper/early.zqm"), "");
  // The event may come from the watch on deeper or from the walk that takes the new directory in.
  // Both give the same path and operation, so the test holds whichever is first.
  ASSERT_TRUE(await_event(*w, dir.file("new/deeper/early.zqm"), Op::Create));
  // Later changes inside are seen.
  WriteFile(dir.file("new/deeper/later.zqm"), "");
  ASSERT_TRUE(await_event(*w, dir.file("new/deeper/later.zqm"), Op::Create));

  // A new excluded directory stays unwatched.
  stdfs::create_directory(dir.file("node_modules"));
  // The reader pushes a batch only after handle has worked through it. Once this event arrives,
  // the decision not to watch node_modules has been made, and x.zqm is written after it.
  ASSERT_TRUE(await_event(*w, dir.file("node_modules"), Op::Create));
  WriteFile(dir.file("node_modules/x.zqm"), "");
  WriteFile(dir.file("sentinel"), "");
  std::vector<Item> seen;
  ASSERT_TRUE(await_event(*w, dir.file("sentinel"), Op::Create, &seen));
  EXPECT_FALSE(saw_path(seen, dir.file("node_modules/x.zqm")));
}

TEST(WatcherTest, AMovedDirectoryIsWatchedUnderItsNewName) {
  TempDir dir;
  stdfs::create_directories(dir.file("a/inner"));
  auto w = make_watcher();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->AddTree(dir.path()), nullptr);
  stdfs::rename(dir.file("a"), dir.file("b"));
  // The create event for b is delivered only after the tree below b has been taken in, so b/inner
  // is already watched when f.zqm is written.
  ASSERT_TRUE(await_event(*w, dir.file("b"), Op::Create));
  WriteFile(dir.file("b/inner/f.zqm"), "");
  ASSERT_TRUE(await_event(*w, dir.file("b/inner/f.zqm"), Op::Create));
  // The old paths a and a/inner must be gone from the list, not merely joined by the new ones.
  EXPECT_EQ(w->WatchList(), (std::vector<std::string>{dir.path(), dir.file("b"), dir.file("b/inner")}));
}

TEST(WatcherTest, CloseWakesAWaitingReaderAndAFullQueue) {
  TempDir dir;
  auto w = make_watcher({.queue_size = 1});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Add(dir.path()), nullptr);
  // Fill the queue so that the reader thread waits for room.
  for (int i = 0; i < 5; i++) WriteFile(dir.file("f" + std::to_string(i)), "");

  auto idle = make_watcher();
  ASSERT_TRUE(idle);
  std::atomic<bool> returned{false};
  // The outcome is the same whether the thread is already blocked in Next or gets there after
  // Close, so no sleep is needed to order the two.
  std::thread waiter([&] {
    EXPECT_FALSE(idle->Next().has_value());
    returned = true;
  });
  idle->Close();
  waiter.join();
  EXPECT_TRUE(returned);
  // Nobody has taken an item from w, so its reader may be waiting in push. If Close did not wake
  // it, the join inside would hang here.
  w->Close();
  EXPECT_TRUE(w->Closed());
  // Items left in the queue are not handed out after closing.
  EXPECT_FALSE(w->Next().has_value());
  EXPECT_NE(w->Add(dir.path()), nullptr);
  w->Close();  // a second close is harmless
}

// The kernel's queue holds max_queued_events; more changes than that while nobody reads must end in
// one overflow item, after which watching goes on.
TEST(WatcherTest, AKernelQueueOverflowIsReportedAndWatchingGoesOn) {
  long max_queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  // The loop below writes more than twice this many times, so a very large limit would take too
  // long. The value stays 0 when the file cannot be read.
  if (max_queued <= 0 || max_queued > 200000) GTEST_SKIP() << "kernel queue size " << max_queued;

  TempDir dir;
  // With room for one item the reader soon waits in push and events pile up in the kernel. Writing
  // twice the limit leaves a margin for the events it takes out before that: a limit of 16384
  // gives 32868 writes.
  auto w = make_watcher({.queue_size = 1});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Add(dir.path()), nullptr);
  // Both files stay open through the loop, so that each round is a bare write without a create
  // event.
  int fds[2] = {::open(dir.file("a").c_str(), O_CREAT | O_WRONLY, 0644),
                ::open(dir.file("b").c_str(), O_CREAT | O_WRONLY, 0644)};
  ASSERT_GE(fds[0], 0);
  ASSERT_GE(fds[1], 0);
  // Alternating files, so that the kernel cannot merge consecutive events.
  for (long i = 0; i < 2 * max_queued + 100; i++) ASSERT_EQ(::write(fds[i % 2], "x", 1), 1);
  ::close(fds[0]);
  ::close(fds[1]);

  int overflows = 0;
  // Half a second without an item is taken as the end of the backlog. Emptying the queue also lets
  // the reader move on to the overflow record.
  while (auto item = w->NextFor(milliseconds(500))) {
    if (item->IsOverflow()) overflows++;
  }
  // A lower bound, because the kernel can overflow again once the reader has made room.
  EXPECT_GE(overflows, 1);
  WriteFile(dir.file("after"), "");
  // Shows that the watch itself outlived the overflow, since nothing was added again.
  EXPECT_TRUE(await_event(*w, dir.file("after"), Op::Create));
}

}  // namespace
}  // namespace vyx::platform::fswatch
