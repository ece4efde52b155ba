#include "platform/fs/staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/proc/exit.h"
#include "platform/signals/signals.h"
#include "testutil/testutil.h"

namespace vyx::platform::fs {
namespace {

using testutil::TempDir;
namespace stdfs = std::filesystem;

// A process that never ends on its own: its id is a live one that owns nothing.
struct Sleeper {
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StagingDir, TheDirectoryAppearsWholeAtCommit) {
  TempDir d;
  const std::string final_path = d.file("mydb");
  {
    auto s = StagingDir::Create(final_path);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->path().rfind(d.file(".mydb.partial-" + std::to_string(getpid()) + "-"), 0), 0u) << s->path();
    testutil::WriteFile(s->path() + "/connector/a.zqm", "a");
    EXPECT_FALSE(stdfs::exists(final_path));
    ASSERT_EQ(s->Commit(), nullptr);
  }
  EXPECT_EQ(testutil::NamesIn(d.path()), std::vector<std::string>{"mydb"});
  EXPECT_EQ(testutil::ReadFile(final_path + "/connector/a.zqm"), "a");
  struct stat st {};
  ASSERT_EQ(stat(final_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // An empty directory in the way is replaced; one with anything in it is refused and kept.
  stdfs::create_directory(d.file("empty"));
  auto s = StagingDir::Create(d.file("empty"));
  ASSERT_TRUE(s.ok()) << s.error();
  testutil::WriteFile(s->path() + "/x", "x");
  ASSERT_EQ(s->Commit(), nullptr);
  EXPECT_EQ(testutil::ReadFile(d.file("empty/x")), "x");
  {
    auto taken = StagingDir::Create(final_path);
    ASSERT_TRUE(taken.ok()) << taken.error();
    testutil::WriteFile(taken->path() + "/other", "other");
    Error err = taken->Commit();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(common::TextOf(err), final_path + " is not empty");
  }
  EXPECT_EQ(testutil::NamesIn(d.path()), (std::vector<std::string>{"empty", "mydb"}));
  EXPECT_EQ(testutil::NamesIn(final_path), std::vector<std::string>{"connector"});
}

TEST(StagingDir, WithoutACommitNothingStays) {
  TempDir d;
  {
    auto s = StagingDir::Create(d.file("mydb"));
    ASSERT_TRUE(s.ok()) << s.error();
    testutil::WriteFile(s->path() + "/deep/er/file", "half");
  }
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

// Makes `dir` look like a staging directory the tool left: marked, with some content.
void leave_marked(const std::string& dir) {
  testutil::WriteFile(dir + "/" + kStagingMarker, "vyx staging directory\n");
  testutil::WriteFile(dir + "/connector/f", "half");
}

// Puts the last change of `dir` `seconds` back (an hour by default).
void age(const std::string& dir, time_t seconds = 3600) {
  struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A staging directory for `final_path` that a process killed while filling it left; its path.
std::string killed_while_staging(const std::string& final_path) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto s = StagingDir::Create(final_path);
    if (!s.ok()) _exit(2);
    testutil::WriteFile(s->path() + "/connector/f", "half");
    if (write(ready[1], s->path().data(), s->path().size()) < 0) _exit(3);
    close(ready[1]);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char buf[512];
  ssize_t n = read(ready[0], buf, sizeof buf);  // one write of less than a pipe's buffer
  std::string path(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(stdfs::exists(path + "/connector/f")) << path;
  return path;
}

TEST(StagingDir, WhatAnEndedOwnerLeftIsRemovedByTheNextOneWhateverItsProcessId) {
  // Whether the owner lives is told by the lock alone: the process id in a name may be another PID
  // namespace's, where it names another process or none (a killed run that was process 1 of its
  // namespace names the host's init).
  TempDir d;
  Sleeper alive;
  const std::string killed = killed_while_staging(d.file("mydb"));
  const std::string other = d.file(".other.partial-" + std::to_string(dead_pid()) + "-Zz99Yy");
  const std::string live_looking = d.file(".x.partial-" + std::to_string(alive.pid) + "-Qq11Ww");
  const std::string first_of_namespace = d.file(".w.partial-1-Pp33Oo");
  const std::string own_looking = d.file(".y.partial-" + std::to_string(getpid()) + "-Ee22Rr");
  for (const auto& dir : {other, live_looking, first_of_namespace, own_looking}) leave_marked(dir);
  // One whose lock is held, by a run in a namespace where the id in its name means nothing here.
  const std::string held = d.file(".v.partial-" + std::to_string(dead_pid()) + "-Hh44Gg");
  leave_marked(held);
  int held_fd = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(flock(held_fd, LOCK_EX | LOCK_NB), 0);
  // Directories of the user's, some named like staging directories of ended processes.
  const std::vector<std::string> users = {d.file("user.partial-1-abcdef"), d.file(".notes.partial-1-backup"),
                                          d.file(".old.partial-99999999-saved1"),
                                          d.file(".z.partial-" + std::to_string(dead_pid()) + "-Ab12Cd")};
  for (const auto& dir : users) {
    testutil::WriteFile(dir + "/keep", "user's");
    age(dir);
  }
  auto s = StagingDir::Create(d.file("mydb"));
  ASSERT_TRUE(s.ok()) << s.error();
  for (const auto& dir : {killed, other, live_looking, first_of_namespace, own_looking}) {
    EXPECT_FALSE(stdfs::exists(dir)) << dir;
  }
  EXPECT_EQ(testutil::ReadFile(held + "/connector/f"), "half");  // its owner may still be filling it
  close(held_fd);
  for (const auto& dir : users) EXPECT_EQ(testutil::ReadFile(dir + "/keep"), "user's") << dir;
  ASSERT_EQ(s->Commit(), nullptr);
  EXPECT_EQ(testutil::NamesIn(d.file("mydb")), std::vector<std::string>{});  // the marker stays behind
}

// A process whose StagingDir::Create has made its directory and stopped (SIGSTOP, as Ctrl+Z stops a
// run) before it locks and marks it; Finish lets it go on and says whether its Create succeeded.
struct StoppedMaker {
  std::string dir;
  pid_t pid = -1;
  int done = -1;

  explicit StoppedMaker(const std::string& final_path) {
    int made[2];
    EXPECT_EQ(pipe(made), 0);
    pid = fork();
    if (pid == 0) {
      close(made[0]);
      const Seam seam{.AfterMake = [&](const std::string& path) {
        if (write(made[1], path.data(), path.size()) < 0) _exit(3);
        raise(SIGSTOP);
      }};
      auto s = StagingDir::Create(final_path, &seam);
      if (!s.ok()) {
        if (write(made[1], "\n", 1) < 0) _exit(3);
        _exit(1);
      }
      _exit(stdfs::exists(s->path() + "/" + kStagingMarker) ? 0 : 2);
    }
    close(made[1]);
    done = made[0];
    char buf[512];
    ssize_t n = read(done, buf, sizeof buf);
    dir.assign(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
  }
  // The exit status of the maker once it runs on: 0 when its Create succeeded with its directory.
  int Finish() {
    kill(pid, SIGCONT);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~StoppedMaker() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (done >= 0) close(done);
  }
};

TEST(StagingDir, TheSweepTakesOnlyWhatADeadRunOfThisUserLeft) {
  // What one case plants in the parent before another run's Create sweeps it.
  struct Planted {
    Planted(std::string d, bool r) : dir(std::move(d)), removed(r) {}
    std::string dir;
    bool removed = false;
    std::function<void()> check;  // more to see once the sweep is over
    std::shared_ptr<void> hold;   // what must live during the sweep
    Seam seam{};                  // handed to the Create that sweeps
  };
  struct Case {
    const char* name;
    std::function<Planted(TempDir&)> plant;
  };
  constexpr uid_t kOther = 54321;
  const std::vector<Case> cases = {
      {"a dead run's marked directory is removed",
       [](TempDir& d) {
         Planted p{d.file(".a.partial-" + std::to_string(dead_pid()) + "-Zz99Yy"), true};
         leave_marked(p.dir);
         return p;
       }},
      {"another user's marked directory is kept, its owner's process gone",
       [](TempDir& d) {
         Planted p{d.file(".a.partial-" + std::to_string(dead_pid()) + "-Oo11Pp"), false};
         leave_marked(p.dir);
         EXPECT_EQ(chown(p.dir.c_str(), kOther, kOther), 0);
         p.check = [dir = p.dir] { EXPECT_EQ(testutil::ReadFile(dir + "/connector/f"), "half"); };
         return p;
       }},
      {"another user's marked directory is kept, its owner alive and an hour old",
       [](TempDir& d) {
         auto alive = std::make_shared<Sleeper>();
         Planted p{d.file(".a.partial-" + std::to_string(alive->pid) + "-Oo22Pp"), false};
         leave_marked(p.dir);
         EXPECT_EQ(chown(p.dir.c_str(), kOther, kOther), 0);
         age(p.dir);
         p.hold = alive;
         p.check = [dir = p.dir] { EXPECT_EQ(testutil::ReadFile(dir + "/connector/f"), "half"); };
         return p;
       }},
      {"a link swapped in for the directory during its removal is not followed",
       [](TempDir& d) {
         // The link stays where it was put; what was swapped out is emptied through its descriptor.
         Planted p{d.file(".a.partial-" + std::to_string(dead_pid()) + "-Ll44Kk"), false};
         leave_marked(p.dir);
         const std::string victim = d.file("victim");
         testutil::WriteFile(victim + "/precious", "mine");
         testutil::WriteFile(victim + "/" + kStagingMarker, "vyx staging directory\n");
         p.seam.BeforeRemove = [dir = p.dir, victim, moved = d.file("moved")](const std::string& path) {
           if (path != dir) return;
           stdfs::rename(dir, moved);
           stdfs::create_directory_symlink(victim, dir);
         };
         p.check = [victim, link = p.dir, moved = d.file("moved")] {
           EXPECT_TRUE(testutil::NamesIn(moved).empty());
           EXPECT_EQ(testutil::ReadFile(victim + "/precious"), "mine");
           EXPECT_TRUE(stdfs::exists(victim + "/" + kStagingMarker));
           stdfs::remove(link);
         };
         return p;
       }},
      {"a run stopped ten minutes between making and locking keeps its directory",
       [](TempDir& d) {
         auto maker = std::make_shared<StoppedMaker>(d.file("stopped"));
         age(maker->dir, 10 * 60);
         Planted p{maker->dir, false};
         p.hold = maker;
         p.check = [maker] { EXPECT_EQ(maker->Finish(), 0); };
         return p;
       }},
      {"a directory an hour in the making whose lock is free is a killed maker's and is removed",
       [](TempDir& d) {
         Planted p{d.file(".a.making-" + std::to_string(getpid()) + "-Mm55Nn"), true};
         leave_marked(p.dir);
         age(p.dir);
         return p;
       }},
      {"a directory an hour in the making whose lock is held is kept",
       [](TempDir& d) {
         Planted p{d.file(".a.making-1-Mm66Nn"), false};
         stdfs::create_directory(p.dir);
         age(p.dir);
         auto fd = std::shared_ptr<int>(new int(open(p.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), [](int* f) {
           close(*f);
           delete f;
         });
         EXPECT_EQ(flock(*fd, LOCK_EX | LOCK_NB), 0);
         p.hold = fd;
         return p;
       }},
      {"a FIFO where the marker is read is no marker and waits for nobody",
       [](TempDir& d) {
         Planted p{d.file(".a.partial-" + std::to_string(dead_pid()) + "-Ff33Ii"), false};
         stdfs::create_directory(p.dir);
         EXPECT_EQ(mkfifo((p.dir + "/" + kStagingMarker).c_str(), 0644), 0);
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    Planted p = c.plant(d);
    auto s = StagingDir::Create(d.file("mydb"), &p.seam);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(!stdfs::exists(stdfs::symlink_status(p.dir)), p.removed) << p.dir;
    if (p.check) p.check();
  }
}

// Hands an instant of one maker or sweeper over to the test: the maker says it got there and
// waits until it may go on.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, open = false;
  void Reach() {
    std::unique_lock lk(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(StagingDir, TwoThreadsMakingAndSweepingAtOnceBothSucceed) {
  // The first thread has made its directory and not yet locked it when the second sweeps the same
  // parent; should the sweep test the directory, the first goes on while it does.
  TempDir d;
  Gate made, swept;
  std::atomic<std::thread::id> first{};
  const Seam seam{
      .AfterMake =
          [&](const std::string&) {
            if (std::this_thread::get_id() == first.load()) made.Reach();
          },
      .BeforeRemove = [&](const std::string&) { swept.Reach(); },
  };
  Result<StagingDir> a = common::New("not run"), b = common::New("not run");
  std::thread ta([&] {
    first = std::this_thread::get_id();
    a = StagingDir::Create(d.file("a"), &seam);
  });
  {
    std::unique_lock lk(made.mu);
    made.cv.wait(lk, [&] { return made.reached; });
  }
  std::atomic<bool> b_done{false};
  std::thread tb([&] {
    b = StagingDir::Create(d.file("b"), &seam);
    b_done = true;
    std::lock_guard lk(swept.mu);
    swept.cv.notify_all();
  });
  {
    std::unique_lock lk(swept.mu);
    swept.cv.wait(lk, [&] { return swept.reached || b_done.load(); });
  }
  made.Open();  // the first locks and marks, perhaps while the sweep holds its directory
  ta.join();
  swept.Open();
  tb.join();
  EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(b.ok()) << b.error();
}

TEST(StagingDir, TwoRunsMakingAndSweepingAtOnceBothSucceed) {
  // As above with two processes: the first is stopped after making its directory; the second
  // sweeps and, should it test that directory, stays there while the first goes on.
  TempDir d;
  StoppedMaker first(d.file("a"));
  int reached[2], go[2];
  ASSERT_EQ(pipe(reached), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t second = fork();
  if (second == 0) {
    close(reached[0]);
    close(go[1]);
    const Seam seam{.BeforeRemove = [&](const std::string&) {
      char c;
      if (write(reached[1], "T", 1) < 0 || read(go[0], &c, 1) < 0) _exit(3);
    }};
    auto s = StagingDir::Create(d.file("b"), &seam);
    _exit(s.ok() ? 0 : 1);
  }
  close(reached[1]);
  close(go[0]);
  char c;
  // "T" at the sweep's instant, or nothing once the second has ended.
  const bool testing = read(reached[0], &c, 1) == 1;
  EXPECT_EQ(first.Finish(), 0);
  if (testing) {
    EXPECT_EQ(write(go[1], "G", 1), 1);
  }
  int status = 0;
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(reached[0]);
  close(go[1]);
}

TEST(StagingDir, RunsInTwoPidNamespacesNeverTakeEachOthersLiveDirectories) {
  // The first run is held between making its directory and locking it while a run in a PID
  // namespace of its own, where the first's process id names no process, sweeps the same parent;
  // that run, process 1 of its namespace, then leaves a staging directory as a kill would, and
  // the next run here removes it.
  TempDir d;
  StoppedMaker first(d.file("a"));
  const pid_t first_pid = first.pid;
  pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(77);
    pid_t inner = fork();
    if (inner == 0) {
      if (getpid() != 1 || kill(first_pid, 0) == 0 || errno != ESRCH) _exit(4);
      if (!StagingDir::Create(d.file("b")).ok()) _exit(1);
      auto left = StagingDir::Create(d.file("c"));
      if (!left.ok()) _exit(2);
      testutil::WriteFile(left->path() + "/connector/f", "half");
      _exit(0);  // no cleanup runs: as after a kill
    }
    int st = 0;
    waitpid(inner, &st, 0);
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    EXPECT_EQ(first.Finish(), 0);
    GTEST_SKIP() << "no PID namespace can be made here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first.Finish(), 0);  // its directory was there to lock, mark and rename
  std::vector<std::string> left;
  for (const auto& n : testutil::NamesIn(d.path())) {
    if (n.starts_with(".c.partial-1-")) left.push_back(n);
  }
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(testutil::NamesIn(d.path()));
  auto s = StagingDir::Create(d.file("d"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(stdfs::exists(d.file(left[0])));
}

TEST(StagingDir, StagingNames) {
  struct Case {
    std::string name;
    bool staging;
  };
  for (const Case& c : std::vector<Case>{{".mydb.partial-123-Ab12Cd", true},
                                         {".a.partial-1-000000", true},
                                         {".my.db.partial-42-zzzzzz", true},
                                         {"mydb.partial-123-Ab12Cd", false},
                                         {".mydb.partial--Ab12Cd", false},
                                         {".mydb.partial-12x-Ab12Cd", false},
                                         {".mydb.partial-123-Ab12C", false},
                                         {".mydb.partial-123-Ab12C.", false},
                                         {"..partial-123-Ab12Cd", false},
                                         {".mydb.partial-1234567890-Ab12Cd", false},
                                         {".mydb.making-123-Ab12Cd", true},
                                         {".making-123-Ab12Cd", false},
                                         {".mydb.making-x-Ab12Cd", false},
                                         {"mydb", false}}) {
    EXPECT_EQ(IsStagingName(c.name), c.staging) << c.name;
  }
}

TEST(StagingDirDeathTest, TheExitPathRemovesTheDirectoriesStillBeingBuilt) {
  TempDir d;
  EXPECT_EXIT(
      {
        auto s = StagingDir::Create(d.file("mydb"));
        if (!s.ok()) std::_Exit(3);
        testutil::WriteFile(s->path() + "/connector/f", "half");
        proc::Terminate(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

TEST(StagingDirDeathTest, AKillRightAfterTheDirectoryIsMadeLeavesAnEmptyOneThatARunAnHourLaterRemoves) {
  TempDir d;
  EXPECT_EXIT(
      {
        const Seam seam{.AfterMake = [](const std::string&) { raise(SIGKILL); }};
        (void)StagingDir::Create(d.file("mydb"), &seam);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::vector<std::string> left = testutil::NamesIn(d.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsStagingName(left[0])) << left[0];
  EXPECT_EQ(left[0].find(".mydb.making-"), 0u) << left[0];  // made, not yet locked nor renamed
  EXPECT_TRUE(testutil::NamesIn(d.file(left[0])).empty());
  // Young, it may be a live maker's (in any PID namespace) about to lock it: it stays.
  ASSERT_TRUE(StagingDir::Create(d.file("other")).ok());
  EXPECT_TRUE(stdfs::exists(d.file(left[0])));
  // An empty unmarked one at a staging name (a leftover of an older tool) whose lock is free goes.
  Sleeper alive;
  const std::string older = d.file(".x.partial-" + std::to_string(alive.pid) + "-Qq11Ww");
  stdfs::create_directory(older);
  age(d.file(left[0]));
  auto s = StagingDir::Create(d.file("other"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(stdfs::exists(d.file(left[0])));
  EXPECT_FALSE(stdfs::exists(older));
}

TEST(StagingDirDeathTest, ASignalWhileTheDirectoryIsMadeWaitsForItsMarkAndThenRemovesIt) {
  TempDir d;
  EXPECT_EXIT(
      {
        signals::Install(signals::Interrupts::kEnd);
        const Seam seam{.AfterMake = [](const std::string&) {
          testutil::SendFromOutside(SIGTERM);
          // The exit path has begun and waits for this step; it would have left the directory
          // unmarked had it ended the process here.
          if (!testutil::Eventually([] { return proc::Ending(); })) std::_Exit(6);
        }};
        auto s = StagingDir::Create(d.file("mydb"), &seam);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(s.ok() ? 4 : 5);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

TEST(StagingDirDeathTest, TheExitPathStopsTheWritersOfADirectoryBeforeItRemovesIt) {
  // A thread keeps writing files into the directory, each as a final step (as the unpacking of a
  // package does), while a signal ends the process: nothing of the directory is left.
  TempDir d;
  EXPECT_EXIT(
      {
        signals::Install(signals::Interrupts::kEnd);
        auto s = StagingDir::Create(d.file("mydb"));
        if (!s.ok()) std::_Exit(3);
        std::atomic<int> written{0};
        std::thread([&] {
          for (int i = 0;; ++i) {
            FinalStep step;
            if (!step.allowed()) return;
            testutil::WriteFile(s->path() + "/dir" + std::to_string(i % 7) + "/f" + std::to_string(i), "x");
            written.fetch_add(1);
          }
        }).detach();
        if (!testutil::Eventually([&] { return written.load() > 50; })) std::_Exit(3);
        testutil::SendFromOutside(SIGTERM);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(testutil::NamesIn(d.path()).empty());
}

}  // namespace
}  // namespace vyx::platform::fs
