// Pseudo-terminals for tests of what the tool does on a console: one whose master side plays the
// user, and standard output moved onto one (or off any console) for a scope.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

namespace vyx::testutil {

// A fresh pseudo-terminal; ok() is false when the system has none to give.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return slave_ >= 0; }
  // The terminal's side, as a program sees it.
  int terminal() const { return slave_; }
  // Types `s` on the terminal, as the user would.
  void type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }

 private:
  int master_ = -1, slave_ = -1;
};

// Standard output (descriptor 1) moved for the object's lifetime: onto a pseudo-terminal, or onto
// /dev/null, which is no console. ok() is false when that could not be done. What is written to
// standard output meanwhile is lost, so check results after the scope.
class ScopedStdout {
 public:
  enum class To { Terminal, NoTerminal };

  explicit ScopedStdout(To to) {
    int target = -1;
    if (to == To::Terminal) {
      pty_ = std::make_unique<PseudoTerminal>();
      if (!pty_->ok()) return;
      target = pty_->terminal();
    } else {
      null_ = open("/dev/null", O_WRONLY);
      target = null_;
    }
    if (target < 0) return;
    std::cout.flush();
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0 && dup2(target, STDOUT_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  ~ScopedStdout() {
    if (saved_ >= 0) {
      std::cout.flush();
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    if (null_ >= 0) close(null_);
  }
  ScopedStdout(const ScopedStdout&) = delete;
  ScopedStdout& operator=(const ScopedStdout&) = delete;

  bool ok() const { return saved_ >= 0; }

 private:
  std::unique_ptr<PseudoTerminal> pty_;
  int null_ = -1;
  int saved_ = -1;
};

}  // namespace vyx::testutil
