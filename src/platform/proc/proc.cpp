#include "platform/proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/proc/exit.h"

extern char** environ;

namespace vyx::platform::proc {
namespace {

std::string errno_text(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string env_name(const std::string& entry) {
  auto eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The process groups whose leaders this tool started and has not reaped yet. When the tool ends
// (through the exit path, or by a fault), whatever still runs in them is ended, so no child work
// outlives the tool. A fault's signal handler walks the list, so it is read without a lock: a list
// of slots that only grows (a free slot, 0, is taken again; none is ever freed), each slot holding
// one group id and the grace the group gets between SIGTERM and SIGKILL.
struct GroupSlot {
  std::atomic<pid_t> pgid{0};
  std::atomic<long> grace_ms{0};
  GroupSlot* next = nullptr;
};
std::atomic<GroupSlot*> g_groups{nullptr};
// Starts of group leaders under way: the new group is not on the list until its start returns.
std::atomic<int> g_group_starts{0};

// For a fault's signal handler, which has no deadline and no clock it may call: waits, at most a
// second, for the starts of group leaders under way on other threads. Async-signal-safe: atomics
// and nanosleep only. (The exit path waits by its deadline, in EndStartedGroups.)
void wait_group_starts_in_handler() {
  for (int i = 0; i < 1000 && g_group_starts.load() > 0; ++i) {
    timespec ms{0, 1000 * 1000};
    ::nanosleep(&ms, nullptr);
  }
}

void add_live_group(pid_t pgid, std::chrono::milliseconds grace) {
  for (GroupSlot* s = g_groups.load(); s != nullptr; s = s->next) {
    pid_t free_slot = 0;
    if (s->pgid.compare_exchange_strong(free_slot, pgid)) {
      s->grace_ms.store(static_cast<long>(grace.count()));
      return;
    }
  }
  auto* slot = new GroupSlot;  // never freed: a handler may be reading it
  slot->pgid.store(pgid);
  slot->grace_ms.store(static_cast<long>(grace.count()));
  slot->next = g_groups.load();
  while (!g_groups.compare_exchange_weak(slot->next, slot)) {
  }
}

// Takes `pgid` off the list; done before its leader is reaped, so that the id, once free for
// another process, is never killed.
void remove_live_group(pid_t pgid) {
  for (GroupSlot* s = g_groups.load(); s != nullptr; s = s->next) {
    pid_t g = pgid;
    if (s->pgid.compare_exchange_strong(g, 0)) return;
  }
}

// Counts the start of a group leader as under way until the group is on the list.
class GroupStart {
 public:
  explicit GroupStart(bool group) : group_(group) {
    if (group_) g_group_starts.fetch_add(1);
  }
  ~GroupStart() {
    if (group_) g_group_starts.fetch_sub(1);
  }
  GroupStart(const GroupStart&) = delete;
  GroupStart& operator=(const GroupStart&) = delete;

 private:
  bool group_;
};

// True when a process of group `pgid` other than a zombie is still there.
bool group_has_live_member(pid_t pgid) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid pgrp ...": the command name may hold blanks and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace

FileKind Stat(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  if (::access(path.c_str(), X_OK) == 0) return FileKind::ExecutableFile;
  return FileKind::File;
}

bool IsExecutableFile(const std::string& path) { return Stat(path) == FileKind::ExecutableFile; }

Result<std::string> LookPath(const std::string& name) {
  auto not_found = [&] {
    return common::New(fmt::format("exec: \"{}\": executable file not found in $PATH", name));
  };
  if (name.empty()) return not_found();
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return not_found();
  }
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "";
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return not_found();
}

std::optional<std::string> ResolveWithExtensions(const std::string& candidate, const std::string& pathext,
                                                 const std::function<FileKind(const std::string&)>& stat) {
  auto usable = [&](const std::string& p) {
    FileKind k = stat(p);
    return k == FileKind::File || k == FileKind::ExecutableFile;
  };
  size_t slash = candidate.find_last_of("/\\");
  std::string last = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
  if (last.find('.') != std::string::npos && usable(candidate)) return candidate;

  std::vector<std::string> exts;
  size_t start = 0;
  while (start <= pathext.size()) {
    size_t end = pathext.find(';', start);
    std::string e = pathext.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!e.empty()) {
      if (e[0] != '.') e = "." + e;
      exts.push_back(lower(e));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  for (const auto& e : exts) {
    std::string c = candidate + e;
    if (usable(c)) return c;
  }
  return std::nullopt;
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> MergeEnv(std::vector<std::string> base, const std::vector<std::string>& extra,
                                  EnvNames names_compare) {
  base.insert(base.end(), extra.begin(), extra.end());
  // Last value per name wins; it takes the position of the name's first occurrence.
  std::vector<std::string> out;
  std::vector<std::string> names;
  for (auto& entry : base) {
    if (entry.find('=') == std::string::npos) {
      out.push_back(entry);
      names.emplace_back();  // never matches a real name
      continue;
    }
    std::string n = env_name(entry);
    if (names_compare == EnvNames::CaseInsensitive) n = lower(std::move(n));
    auto it = std::find(names.begin(), names.end(), n);
    if (it != names.end() && !n.empty()) {
      out[static_cast<size_t>(it - names.begin())] = std::move(entry);
    } else {
      out.push_back(std::move(entry));
      names.push_back(std::move(n));
    }
  }
  return out;
}

std::string Status::String() const {
  if (signal != 0) {
    const char* s = ::strsignal(signal);
    std::string name = s ? lower(s) : fmt::format("signal {}", signal);
    return "signal: " + name;
  }
  return fmt::format("exit status {}", exit_code);
}

const Error& Cancelled() {
  static const Error e = common::New("process cancelled");
  return e;
}

Error StatusError(const Status& st) {
  if (st.Success()) return nullptr;
  return common::New(st.String());
}

Child::Child(Spec spec) : spec_(std::move(spec)) {}

Child::Child(Child&& o) noexcept
    : spec_(std::move(o.spec_)),
      pid_(o.pid_),
      in_fd_(o.in_fd_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      in_written_(o.in_written_),
      reaped_(o.reaped_) {
  o.pid_ = -1;
  o.in_fd_ = o.out_fd_ = o.err_fd_ = -1;
  o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !reaped_) {
    Kill();
    if (spec_.new_process_group) remove_live_group(pid_);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::Signal(int sig) {
  if (pid_ <= 0 || reaped_) return;
  if (spec_.new_process_group) {
    ::kill(-pid_, sig);
  } else {
    ::kill(pid_, sig);
  }
}

void Child::Kill() { Signal(SIGKILL); }

namespace {

// Reads what the pipe `fd` holds now into `into`, or hands it to `sink` when one is set; closes
// the pipe at its end (or on a hard error). Never waits: the pipe is non-blocking.
void drain_stream(int& fd, std::string& into, const std::function<void(std::string_view)>& sink) {
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (sink) {
        sink(std::string_view(buf, static_cast<size_t>(n)));
      } else {
        into.append(buf, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // end of file or a hard error
    return;
  }
}

}  // namespace

void Child::feed_input() {
  const std::string& data = spec_.in_data;
  while (in_fd_ >= 0 && in_written_ < data.size()) {
    ssize_t n = ::send(in_fd_, data.data() + in_written_, data.size() - in_written_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      in_written_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      break;
    }
  }
  close_fd(in_fd_);
}

void Child::serve_streams(Status& st) {
  if (in_fd_ < 0 && out_fd_ < 0 && err_fd_ < 0) return;
  pollfd fds[3];
  nfds_t n = 0;
  if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  ::poll(fds, n, static_cast<int>(spec_.poll_interval.count()));
  if (in_fd_ >= 0) feed_input();
  if (out_fd_ >= 0) drain_stream(out_fd_, st.out, spec_.out_sink);
  if (err_fd_ >= 0) drain_stream(err_fd_, st.err, spec_.err_sink);
}

void Child::check_cancelled(Cancel& c) {
  if (!c.cancelled && spec_.cancelled && spec_.cancelled()) {
    c.cancelled = true;
    c.kill_at = std::chrono::steady_clock::now() + spec_.kill_grace;
    if (spec_.kill_grace.count() > 0) {
      Signal(SIGTERM);
    } else {
      Kill();
      c.killed = true;
    }
  }
  if (c.cancelled && !c.killed && std::chrono::steady_clock::now() >= c.kill_at) {
    Kill();
    c.killed = true;
  }
}

void Child::end_group(const Cancel& c) {
  if (c.cancelled && !c.killed) {
    // Members got SIGTERM with the leader; they get the rest of the grace to end on their own.
    // The group lives on while any member does; the unreaped leader counts as none.
    while (std::chrono::steady_clock::now() < c.kill_at && group_has_live_member(pid_)) {
      std::this_thread::sleep_for(spec_.poll_interval);
    }
  }
  // Whatever the command left running in its group (a job put in the background, a daemon that
  // did not start a session of its own) ends with it: it would otherwise outlive the tool and
  // keep its output streams open. The leader is still a zombie here, so the group id cannot
  // have been handed to another process.
  ::kill(-pid_, SIGKILL);
  remove_live_group(pid_);
  siginfo_t reap{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &reap, WEXITED) < 0 && errno == EINTR) {
  }
}

Result<Status> Child::Wait() {
  Status st;
  if (pid_ <= 0 || reaped_) return common::New("wait: process not started or already waited for");
  Cancel cancel;
  siginfo_t ended{};
  while (true) {
    serve_streams(st);
    // The leader of a group is left unreaped (a zombie) when it ends, so that its group id stays
    // taken until what is left of the group has been killed (end_group).
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                     WEXITED | WNOHANG | (spec_.new_process_group ? WNOWAIT : 0));
    if (r == 0 && info.si_pid == pid_) {
      ended = info;
      break;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      if (spec_.new_process_group) remove_live_group(pid_);
      return common::New("wait: " + errno_text(errno));
    }
    check_cancelled(cancel);
    if (in_fd_ < 0 && out_fd_ < 0 && err_fd_ < 0) std::this_thread::sleep_for(spec_.poll_interval);
  }
  if (spec_.new_process_group) end_group(cancel);
  reaped_ = true;
  // The child is gone; whatever it (or a descendant holding the pipe) wrote already is read now,
  // without waiting for descendants that keep the pipe open.
  if (out_fd_ >= 0) drain_stream(out_fd_, st.out, spec_.out_sink);
  if (err_fd_ >= 0) drain_stream(err_fd_, st.err, spec_.err_sink);
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (cancel.cancelled) return Cancelled();
  if (ended.si_code == CLD_EXITED) {
    st.exit_code = ended.si_status;
  } else if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) {
    st.signal = ended.si_status;
  }
  return st;
}

namespace {

// What posix_spawn is handed: the file actions that connect the child's standard streams and the
// attributes (signal mask, signal defaults, process group), and the pipes made for the streams.
// Destroyed with whatever it still holds.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ClosePipes();
    posix_spawn_file_actions_destroy(&fa_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Connects the streams and the working directory of `s`: 0, or the errno of the failure.
  int Streams(const Spec& s) {
    int rc = stdio(s.in, 0, in_);
    if (rc == 0) rc = stdio(s.out, 1, out_);
    if (rc == 0) rc = stdio(s.err, 2, err_);
    if (rc == 0 && !s.dir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
      rc = posix_spawn_file_actions_addchdir_np(&fa_, s.dir.c_str());
#else
      rc = ENOSYS;
#endif
    }
    return rc;
  }

  // The tool blocks SIGINT/SIGTERM for its signal thread; the child starts with a clean slate, in
  // a group of its own when `s` asks for one.
  void Attributes(const Spec& s) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (s.new_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
    }
    posix_spawnattr_setflags(&attr_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &fa_; }
  const posix_spawnattr_t* attributes() const { return &attr_; }

  // Closes the child's ends of the pipes (it has its own copies once started).
  void CloseChildEnds() {
    close_fd(in_[1]);
    close_fd(out_[1]);
    close_fd(err_[1]);
  }
  void ClosePipes() {
    for (int* p : {in_, out_, err_}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
  // Hands the tool's ends of the pipes over (-1 for a stream without one).
  void TakeOwnEnds(int& in, int& out, int& err) {
    in = std::exchange(in_[0], -1);
    out = std::exchange(out_[0], -1);
    err = std::exchange(err_[0], -1);
  }

 private:
  int stdio(Stdio mode, int target, int pipe_fds[2]) {
    switch (mode) {
      case Stdio::Inherit:
        return 0;
      case Stdio::Null:
        return posix_spawn_file_actions_addopen(&fa_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      case Stdio::Capture:
        if (target == 0) return EINVAL;
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
        ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        return posix_spawn_file_actions_adddup2(&fa_, pipe_fds[1], target);
      case Stdio::Feed:
        // A socket rather than a pipe: the tool writes with MSG_NOSIGNAL, so a child that stops
        // reading gives EPIPE, never a SIGPIPE to the tool. The child's end is pipe_fds[1].
        if (target != 0) return EINVAL;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0) return errno;
        ::shutdown(pipe_fds[0], SHUT_RD);
        ::shutdown(pipe_fds[1], SHUT_WR);
        return posix_spawn_file_actions_adddup2(&fa_, pipe_fds[1], target);
    }
    return EINVAL;
  }

  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
  int in_[2] = {-1, -1}, out_[2] = {-1, -1}, err_[2] = {-1, -1};
};

// Spawns `s` as `setup` says: 0 with `*pid` set, else the errno of the failure; nothing, with
// `*ending` set, when the exit path has begun and `s` would lead a group. From the spawn until the
// group is on the list, the exit path waits for it; a start counted in after the exit path began
// is refused here (both sides write their own flag first and read the other's after).
int spawn_counted(const Spec& s, const SpawnSetup& setup, pid_t* pid, bool* ending) {
  std::vector<std::string> argv_s;
  argv_s.push_back(s.argv0.empty() ? s.path : s.argv0);
  argv_s.insert(argv_s.end(), s.args.begin(), s.args.end());
  std::vector<std::string> env_s = s.env ? *s.env : Environ();
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  GroupStart start(s.new_process_group);
  *ending = s.new_process_group && Ending();
  if (*ending) return 0;
  int rc = ::posix_spawn(pid, s.path.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
  if (rc == 0 && s.new_process_group) add_live_group(*pid, s.kill_grace);
  return rc;
}

}  // namespace

Result<Child> Start(Spec spec) {
  Child child(std::move(spec));
  Spec& s = child.spec_;
  auto fail = [&](const std::string& why) { return common::New(fmt::format("start {}: {}", s.path, why)); };
  if (s.path.empty()) return fail("no executable given");
  // Nothing starts on a cancelled run, nor once an interrupt has arrived or the process is ending.
  if (s.cancelled && s.cancelled()) return Cancelled();
  if (NewWorkStopped()) return common::Wrap(fmt::format("start {}: the run is ending", s.path), Cancelled());

  SpawnSetup setup;
  if (int rc = setup.Streams(s)) return fail(errno_text(rc));
  setup.Attributes(s);
  pid_t pid = -1;
  bool ending = false;
  const int rc = spawn_counted(s, setup, &pid, &ending);
  if (ending) return common::Wrap(fmt::format("start {}: the run is ending", s.path), Cancelled());
  setup.CloseChildEnds();
  if (rc != 0) return fail(errno_text(rc));
  child.pid_ = pid;
  setup.TakeOwnEnds(child.in_fd_, child.out_fd_, child.err_fd_);
  return child;
}

void EndStartedGroups(const Deadline& deadline) {
  // The starts of group leaders under way on other threads (none begins once the exit path has
  // begun) put their groups on the list first.
  deadline.WaitFor([] { return g_group_starts.load() == 0; }, std::chrono::milliseconds(1));
  const TimePoint start = deadline.clock().Now();
  // The end of each graced group's wait, by slot; a group without a grace is killed at once.
  std::vector<std::pair<GroupSlot*, TimePoint>> graced;
  for (GroupSlot* s = g_groups.load(); s != nullptr; s = s->next) {
    pid_t g = s->pgid.load();
    if (g <= 0) continue;
    auto grace = std::chrono::milliseconds(s->grace_ms.load());
    if (grace.count() <= 0) {
      ::kill(-g, SIGKILL);
      continue;
    }
    ::kill(-g, SIGTERM);
    ::kill(-g, SIGCONT);  // a stopped member gets to act on it
    graced.emplace_back(s, std::min(start + grace, deadline.at()));
  }
  // A group is done once it has no live member (the leader may be an unreaped zombie) or once its
  // waiter has taken it off the list; one whose grace has passed is killed then.
  auto until = start;
  for (const auto& [slot, end] : graced) until = std::max(until, end);
  Deadline(deadline.clock(), until)
      .WaitFor(
          [&] {
            const TimePoint now = deadline.clock().Now();
            bool done = true;
            for (auto& [slot, end] : graced) {
              pid_t g = slot->pgid.load();
              if (g <= 0 || end == TimePoint::min()) continue;
              if (now >= end) {
                ::kill(-g, SIGKILL);
                end = TimePoint::min();
              } else if (group_has_live_member(g)) {
                done = false;
              }
            }
            return done;
          },
          std::chrono::milliseconds(10));
  KillStartedGroups();
}

void KillStartedGroups() {
  wait_group_starts_in_handler();
  for (GroupSlot* s = g_groups.load(); s != nullptr; s = s->next) {
    pid_t g = s->pgid.load();
    if (g > 0) ::kill(-g, SIGKILL);
  }
}

Result<Status> Run(Spec spec) {
  auto child = Start(std::move(spec));
  if (!child.ok()) return child.error();
  return child->Wait();
}

}  // namespace vyx::platform::proc
