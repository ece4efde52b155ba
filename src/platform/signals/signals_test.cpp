#include "platform/signals/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/fs/transaction.h"
#include "platform/proc/exit.h"
#include "platform/proc/proc.h"
#include "testutil/testutil.h"

namespace vyx::platform::signals {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// The signals are taken over before any other thread starts, as main does. The death tests below
// take them over in their own child process (death test suites run first, before this process has
// taken anything over).
class SignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Install(Interrupts::kSubscribers); }
};

TEST_F(SignalsTest, EverySubscriberReceivesEverySignal) {
  auto a = Subscribe();
  auto b = Subscribe();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(a->WaitFor(minutes(1)), SIGTERM);
  EXPECT_EQ(b->WaitFor(minutes(1)), SIGTERM);

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(a->Wait(), SIGINT);
  EXPECT_EQ(b->WaitFor(minutes(1)), SIGINT);
  Unsubscribe(a);
  Unsubscribe(b);
}

TEST_F(SignalsTest, AFullQueueDropsFurtherSignalsAndUnsubscribedQueuesGetNothing) {
  auto full = Subscribe();
  auto witness = Subscribe();
  auto gone = Subscribe();
  Unsubscribe(gone);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_EQ(witness->WaitFor(minutes(1)), SIGINT);  // delivered to everyone by now
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(witness->WaitFor(minutes(1)), SIGTERM);
  EXPECT_EQ(full->TryTake(), SIGINT);  // SIGTERM found the queue full and was dropped
  EXPECT_EQ(full->TryTake(), std::nullopt);
  EXPECT_EQ(gone->TryTake(), std::nullopt);
  Unsubscribe(full);
  Unsubscribe(witness);
}

TEST(QueueTest, OfferHoldsOneSignal) {
  Queue q;
  EXPECT_EQ(q.WaitFor(milliseconds(10)), std::nullopt);
  EXPECT_TRUE(q.Offer(SIGINT));
  EXPECT_FALSE(q.Offer(SIGTERM));
  EXPECT_EQ(q.Wait(), SIGINT);
  EXPECT_TRUE(q.Offer(SIGTERM));
  EXPECT_EQ(q.TryTake(), SIGTERM);
}

using testutil::TempDir;

void no_core_files() {
  rlimit none{};
  ::setrlimit(RLIMIT_CORE, &none);
}

// A group leader that is a long sleep; its id is written to `pidfile` once it runs. Ends the
// process with status 3 when that fails.
proc::Child start_sleeping_group(const std::string& pidfile) {
  auto c = proc::Start({.path = "/bin/sh",
                        .args = {"-c", "echo $$ > '" + pidfile + ".tmp'; mv '" + pidfile + ".tmp' '" + pidfile +
                                           "'; exec sleep 1003"},
                        .new_process_group = true});
  if (!c.ok() || !testutil::WaitFileExists(pidfile)) std::_Exit(3);
  return std::move(*c);
}

TEST(SignalsDeathTest, EverySignalThatEndsTheProcessEndsItsGroupsFirstAndEndsItAsTheSignalWould) {
  struct Case {
    std::string what;
    Interrupts interrupts;
    int sig;
    bool by_write;  // raised by a write to a pipe that nobody reads, on the writing thread
  };
  const std::vector<Case> cases = {
      {"hang-up", Interrupts::kSubscribers, SIGHUP, false},
      {"quit", Interrupts::kSubscribers, SIGQUIT, false},
      {"broken pipe, sent", Interrupts::kSubscribers, SIGPIPE, false},
      {"broken pipe, by a write", Interrupts::kSubscribers, SIGPIPE, true},
      {"file size, sent", Interrupts::kSubscribers, SIGXFSZ, false},
      {"alarm", Interrupts::kSubscribers, SIGALRM, false},
      {"user signal", Interrupts::kSubscribers, SIGUSR1, false},
      {"real-time signal", Interrupts::kSubscribers, SIGRTMIN + 1, false},
      {"terminate, without own handling", Interrupts::kEnd, SIGTERM, false},
      {"interrupt, without own handling", Interrupts::kEnd, SIGINT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    std::string pidfile = d.file("pid");
    EXPECT_EXIT(
        {
          no_core_files();
          Install(c.interrupts);
          proc::Child group = start_sleeping_group(pidfile);
          if (c.by_write) {
            int p[2];
            if (::pipe(p) != 0) std::_Exit(3);
            ::close(p[0]);
            [[maybe_unused]] ssize_t n = ::write(p[1], "x", 1);
          } else {
            testutil::SendFromOutside(c.sig);
          }
          std::this_thread::sleep_for(std::chrono::minutes(1));
          std::_Exit(4);  // the signal did not end the process
        },
        ::testing::KilledBySignal(c.sig), "");
    if (!std::filesystem::exists(pidfile)) {
      ADD_FAILURE() << "the group did not start";
      continue;
    }
    pid_t leader = std::stoi(testutil::ReadFile(pidfile));
    bool gone = testutil::WaitProcessGone(leader);
    EXPECT_TRUE(gone) << leader;
    if (!gone) ::kill(-leader, SIGKILL);  // leave nothing behind
  }
}

TEST(SignalsDeathTest, ASignalTheProcessWasStartedWithIgnoredStaysIgnored) {
  TempDir d;
  std::string pidfile = d.file("pid");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts it
        Install(Interrupts::kSubscribers);
        proc::Child group = start_sleeping_group(pidfile);
        testutil::SendFromOutside(SIGHUP);
        bool alive = ::kill(group.pid(), 0) == 0 && !proc::NewWorkStopped();
        group.Kill();
        std::_Exit(alive ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, AWriteBeyondTheFileSizeLimitFailsWithEFBIGInsteadOfEndingTheProcess) {
  TempDir d;
  std::string file = d.file("big");
  EXPECT_EXIT(
      {
        Install(Interrupts::kSubscribers);
        rlimit small{};
        small.rlim_cur = 8;
        small.rlim_max = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(3);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::_Exit(3);
        ssize_t first = ::write(fd, "0123456789abcdef", 16);  // cut at the limit
        ssize_t second = ::write(fd, "x", 1);                  // nothing more fits
        bool efbig = second < 0 && errno == EFBIG;
        std::_Exit(first == 8 && efbig && !proc::NewWorkStopped() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// Waits until the hub has taken `sig` off the process's pending signals; false after a minute.
bool taken_by_hub(int sig) {
  const auto until = std::chrono::steady_clock::now() + minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    if (sigismember(&pending, sig) != 1) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(SignalsDeathTest, AnInterruptBeforeTheFirstSubscriptionIsHeldForIt) {
  // The interrupt comes after the signals are taken over and is taken by the hub before anyone
  // subscribes: the first subscriber gets it, the ones after it only what comes later.
  EXPECT_EXIT(
      {
        Install(Interrupts::kSubscribers);
        ::kill(::getpid(), SIGINT);
        if (!taken_by_hub(SIGINT)) std::_Exit(3);
        auto first = Subscribe();
        auto second = Subscribe();
        bool held = first->WaitFor(minutes(1)) == SIGINT && second->TryTake() == std::nullopt;
        ::kill(::getpid(), SIGTERM);
        bool later = first->WaitFor(minutes(1)) == SIGTERM && second->WaitFor(minutes(1)) == SIGTERM;
        std::_Exit(held && later ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsDeathTest, AnInterruptStopsNewChildrenBeforeAnyoneHandlesIt) {
  // However soon after the interrupt a start comes, and whether or not the hub has taken the
  // signal by then, the child does not start.
  TempDir d;
  std::string marker = d.file("started");
  EXPECT_EXIT(
      {
        Install(Interrupts::kSubscribers);
        auto q = Subscribe();
        ::kill(::getpid(), SIGINT);
        auto r = proc::Run({.path = "/bin/sh", .args = {"-c", "touch '" + marker + "'"}, .new_process_group = true});
        bool refused = !r.ok() && common::Is(r.error(), proc::Cancelled());
        std::_Exit(refused && q->Wait() == SIGINT ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SignalsDeathTest, ASignalSentToAProcessWithOtherThreadsLandsBeforeOrAfterACommitNeverInside) {
  // The signal arrives while the renames of a commit are under way on one thread, and another
  // thread that would take it is running: the process ends once the commit is whole.
  TempDir d;
  for (const char* f : {"app/a.zqm", "app/b.zqm"}) testutil::WriteFile(d.file(f), "old\n");
  EXPECT_EXIT(
      {
        no_core_files();
        Install(Interrupts::kSubscribers);
        std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
        fs::Seam seam;
        auto lock = fs::TreeLock::Acquire(d.file("app"), fs::FileLock::kDefaultWait, nullptr, &seam);
        if (!lock.ok()) std::_Exit(3);
        auto tx = lock->Begin();
        if (!tx.ok() || tx->Put(d.file("app/a.zqm"), "new\n") || tx->Put(d.file("app/b.zqm"), "new\n")) std::_Exit(3);
        seam.CommitFault = [&](const std::string& target) -> Error {
          if (target != d.file("app/b.zqm")) return nullptr;
          // Between the two renames: the hang-up comes, and the commit goes on only once the
          // exit path has begun (it would have ended the process here, were the signal let in).
          testutil::SendFromOutside(SIGHUP);
          if (!testutil::Eventually([] { return proc::Ending(); })) std::_Exit(6);
          return nullptr;
        };
        if (tx->Commit()) std::_Exit(7);
        // The commit is done; the exit path ends the process as SIGHUP does.
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(8);
      },
      ::testing::KilledBySignal(SIGHUP), "");
  EXPECT_EQ(testutil::ReadFile(d.file("app/a.zqm")), "new\n");
  EXPECT_EQ(testutil::ReadFile(d.file("app/b.zqm")), "new\n");
  // Nothing of the commit is left: no journal, temporary or backup, and the lock file is gone.
  EXPECT_EQ(testutil::NamesIn(d.file("app")), (std::vector<std::string>{"a.zqm", "b.zqm"}));
}

}  // namespace
}  // namespace vyx::platform::signals
