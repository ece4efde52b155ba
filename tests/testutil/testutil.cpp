/*
 * Helpers for tests that touch the real system: temporary directories, environment variables,
 * files, signals and child processes. The two scope classes undo their change in the destructor,
 * and the waiting helpers all poll through Eventually. The helpers that fork end the child with
 * _exit or a signal, so it never returns into the test runner's code, and the parent reaps it.
 */
#include "testutil/testutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fs/transaction.h"

namespace vyx::testutil {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vyx-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string's own buffer, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& rel) const { return path_ + "/" + rel; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, since setenv may invalidate the pointer; a variable that was unset stays
  // distinct from an empty one and is unset again at the end.
  if (const char* v = getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  out << content;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, not an exception.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so even a zero bound checks it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool WaitProcessGone(pid_t pid, std::chrono::milliseconds bound) {
  return Eventually(
      [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) return true;
        // The state follows the command name, which is in parentheses and may hold blanks.
        size_t close = line.rfind(')');
        // A zombie (Z) counts as gone although its parent has not reaped it. In "42 (a) b) Z 1"
        // the last ')' is at index 8, so the state is read at index 10.
        return close != std::string::npos && close + 2 < line.size() &&
               (line[close + 2] == 'Z' || line[close + 2] == 'X');
      },
      bound);
}

bool WaitFileExists(const std::string& path, std::chrono::milliseconds bound) {
  return Eventually([&] { return std::filesystem::exists(path); }, bound);
}

void SendFromOutside(int sig) {
  pid_t self = getpid();
  pid_t p = fork();
  if (p == 0) {
    kill(self, sig);
    // Skips exit handlers and the flushing of buffers copied from the parent, which would
    // otherwise print twice.
    _exit(0);
  }
  waitpid(p, nullptr, 0);
}

std::string SaidInChild(const std::function<std::string()>& body, int* status) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(out[0]);
    std::string said = body();
    if (write(out[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  // While the parent held this write end open, the read loop would never see the end of the data.
  close(out[1]);
  std::string said;
  char buf[1024];
  // Drained before waitpid: a child with more to say than the pipe holds would block in write
  // while the parent waited for its exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  // This is the raw wait status, to be examined with WIFEXITED and its relatives.
  if (status) *status = st;
  return said;
}

std::vector<std::string> WriteFilesBelow(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string base = e.path().filename().string();
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (base == ".vyx.journal") out.push_back(rel);
    for (const std::string mark : {".tmp-", ".bak-"}) {
      const size_t at = base.rfind(mark);
      // Matches a hidden name with exactly six characters after the mark: in ".a.yaml.tmp-Ab12Cd"
      // the mark is at 7 and 7 + 5 + 6 is the full length, 18. "backup" also has six letters, so
      // it is excluded by name.
      if (base[0] == '.' && at != std::string::npos && base.size() == at + mark.size() + 6 &&
          base.substr(at + mark.size()) != "backup") {
        out.push_back(rel);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string WayOnIn(const std::string& said, const std::string& title) {
  const std::string head = "\nTo " + title + ", run:\n  ";
  const size_t at = said.find(head);
  if (at == std::string::npos) return "";
  const size_t start = at + head.size();
  // For the title "log in", "\nTo log in, run:\n  vyx login\n" gives "vyx login". Without a
  // closing newline, npos minus start still exceeds what is left, so the rest of the text is
  // returned.
  return said.substr(start, said.find('\n', start) - start);
}

int RunShell(const std::string& command) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; 127 is also the shell's own code for a command not found.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Leaves `dir` as a writer killed in mid-commit would. The child stages the files in a transaction
// and kills itself when the commit hook is called for `kill_before`; true means that SIGKILL
// really ended it, while a failed setup (2) or a commit that returned (3) gives false.
bool KillWriterBeforeRename(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& kill_before) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    platform::fs::Seam seam;
    auto lock = platform::fs::TreeLock::Acquire(dir, platform::fs::FileLock::kDefaultWait, nullptr, &seam);
    if (!lock.ok()) _exit(2);
    auto tx = lock->Begin();
    if (!tx.ok()) _exit(2);
    for (const auto& [path, text] : files) {
      if (tx->Put(path, text)) _exit(2);
    }
    seam.CommitFault = [&](const std::string& target) -> Error {
      // SIGKILL cannot be caught, so no destructor or rollback in the child tidies up first.
      if (target == kill_before) raise(SIGKILL);
      return nullptr;
    };
    (void)tx->Commit();
    _exit(3);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vyx::testutil
