/*
 * Asks a yes/no question and turns a typed line into a bool. AskYesNo refuses a non-terminal
 * before writing anything, then loops: it writes the prompt, takes a line from read_line,
 * normalises it and compares it, going round again on an unknown answer.
 */
#include "platform/term/prompt.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/term/term.h"

namespace vyx::platform::term {
namespace {

// One line from the descriptor, without its line break; nullopt at the end of input.
Result<std::optional<std::string>> read_line(int fd) {
  std::string line;
  while (true) {
    char c;
    // Reading single bytes leaves whatever follows the line break in the descriptor for the next
    // reader.
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::New(fmt::format("read answer: {}", strerror(errno)));
    }
    // Text cut short by the end of input still counts as a line; only an end with nothing read
    // gives nullopt.
    if (n == 0) return line.empty() ? std::optional<std::string>() : std::optional<std::string>(line);
    if (c == '\n') return std::optional<std::string>(line);
    line += c;
  }
}

std::string normalise(std::string s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Result<bool> AskYesNo(std::string_view message, bool default_yes, int in_fd, std::ostream& out) {
  if (!IsTerminal(in_fd)) return common::New("no usable terminal");
  while (true) {
    out << message << (default_yes ? " [Y/n]: " : " [y/N]: ") << std::flush;
    auto line = read_line(in_fd);
    if (!line) return line.error();
    if (!*line) {
      out << "\n" << std::flush;
      return common::New("^D");
    }
    std::string a = normalise(**line);
    if (a.empty()) return default_yes;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
  }
}

}  // namespace vyx::platform::term
