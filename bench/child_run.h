// A child process run the way a user runs a command, for the whole-process benchmarks: its
// elapsed time and its peak resident memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vyx::bench {

struct ChildRun {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs `argv` with standard input, output and error on /dev/null, in `env`, and waits for it.
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ChildRun r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  struct rusage ru {};
  int status = 0;
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kib = ru.ru_maxrss;
  r.status = status;
  return r;
}

}  // namespace vyx::bench
