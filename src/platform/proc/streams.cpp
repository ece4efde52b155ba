#include "platform/proc/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vyx::platform::proc {
namespace {

// Ends the process quietly after a write to a pipe nobody reads.
[[noreturn]] void end_by_broken_pipe(int status) {
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) {
    std::_Exit(status == 0 ? 1 : status);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGPIPE);
  std::_Exit(status == 0 ? 1 : status);
}

}  // namespace

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0) continue;
    // The lowest free number is taken: `fd` itself, the lower ones being open by now.
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int FinishStandardOutput(int status) {
  // The C++ stream writes through the C one (synchronised with it): the C one first, so that its
  // failure keeps its reason.
  errno = 0;
  bool failed = std::fflush(stdout) != 0;
  int reason = failed ? errno : 0;
  std::cout.flush();
  if (!failed && (std::ferror(stdout) != 0 || std::cout.bad())) failed = true;  // an earlier write failed
  if (!failed) {
    // Some file systems report a write that failed only when a descriptor of the file is closed.
    const int fd = ::dup(STDOUT_FILENO);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      failed = true;
      reason = errno;
    }
  }
  if (!failed) return status;
  if (reason == 0) {
    // An earlier write failed and its reason is gone. A pipe nobody reads any more still tells;
    // a file or a device tells through a write of nothing (which writes nothing to either).
    struct stat st {};
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (::fstat(STDOUT_FILENO, &st) != 0) {
      reason = errno;
    } else if (S_ISFIFO(st.st_mode)) {
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) reason = EPIPE;
    } else if ((S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) && ::write(STDOUT_FILENO, "", 0) < 0) {
      reason = errno;
    }
  }
  if (reason == EPIPE) end_by_broken_pipe(status);
  std::fprintf(stderr, "%s: write error: standard output%s%s\n", program_invocation_short_name,
               reason != 0 ? ": " : "", reason != 0 ? std::strerror(reason) : "");
  return status == 0 ? 1 : status;
}

}  // namespace vyx::platform::proc
