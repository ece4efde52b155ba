/*
 * Turns command texts and argument lists into child processes and reports how each child ended.
 * The quoting functions are pure text and take the target platform, so both platforms' forms can
 * be built on any host. ShellCommand looks up the shell, fills a Cmd and lets the options change
 * it; nothing starts until Cmd::Run copies those fields into a proc::Spec. Run reports both a
 * context that is done beforehand and a cancellation during the run through killed_error, so
 * callers see one error for both.
 */
#include "pkg/exec/exec.h"

#include <iostream>
#include <iterator>

#include "platform/proc/proc.h"

namespace vyx::pkg::exec {
namespace {

namespace proc = platform::proc;

// The error of a child that the run context ended.
Error killed_error() { return common::Wrap("signal: killed", proc::Cancelled()); }

// How one output stream of the child is connected.
void connect_output(std::ostream* stream, std::ostream& own, proc::Stdio& mode,
                    std::function<void(std::string_view)>& sink) {
  // Streams are told apart by address: only the tool's own stream object is inherited, and `sink`
  // is set in the Capture case alone.
  if (stream == nullptr) {
    mode = proc::Stdio::Null;
  } else if (stream == &own) {
    stream->flush();  // what the tool wrote before comes first
    mode = proc::Stdio::Inherit;
  } else {
    mode = proc::Stdio::Capture;
    // The sink holds a bare pointer, so the caller's stream must live until Run returns. Flushing
    // after each piece makes output visible while the child is still running.
    sink = [stream](std::string_view data) {
      stream->write(data.data(), static_cast<std::streamsize>(data.size()));
      stream->flush();
    };
  }
}

}  // namespace

std::string_view ExeSuffix(Platform p) { return p == Platform::Windows ? ".exe" : ""; }

std::string_view PathListSeparator(Platform p) { return p == Platform::Windows ? ";" : ":"; }

ShellInvocation ShellArgs(const std::string& text, Platform p) {
  if (p == Platform::Windows) return {"powershell", {text}};
  return {"/bin/sh", {"-c", text}};
}

std::string QuoteShellArg(std::string_view arg, Platform p) {
  std::string out = "'";
  size_t i = 0;
  while (i < arg.size()) {
    if (p == Platform::Posix) {
      if (arg[i] == '\'') {
        // Closes the quoted text, adds an escaped quote and opens a new one, as a backslash means
        // nothing inside single quotes: it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out += arg[i];
      }
      ++i;
      continue;
    }
    // The Windows shell also takes U+2018, U+2019, U+201A and U+201B (E2 80 98..9B in UTF-8) for
    // a single quote; inside a quoted text each is written twice, like the plain one.
    if (arg[i] == '\'') {
      out += "''";
      // The casts matter where char is signed, as 0xE2 would then compare as a negative number. A
      // sequence cut off at the end of `arg` fails the length test and is copied byte by byte.
      ++i;
    } else if (i + 2 < arg.size() && static_cast<unsigned char>(arg[i]) == 0xE2 &&
               static_cast<unsigned char>(arg[i + 1]) == 0x80 && static_cast<unsigned char>(arg[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(arg[i + 2]) <= 0x9B) {
      std::string_view q = arg.substr(i, 3);
      out.append(q).append(q);
      i += 3;
    } else {
      out += arg[i];
      ++i;
    }
  }
  out += "'";
  return out;
}

std::string ShellCommandLine(const std::string& program, const std::vector<std::string>& args, Platform p) {
  std::string out = p == Platform::Windows ? "& " : "";
  out += QuoteShellArg(program, p);
  for (const auto& a : args) {
    out += ' ';
    out += QuoteShellArg(a, p);
  }
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t k = 0; k < argv.size(); ++k) {
    const std::string& a = argv[k];
    if (k > 0) out += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      out += a;  // backslashes not followed by a quote are taken literally
      continue;
    }
    out += '"';
    // Backslashes are held back until the next character shows whether they need doubling. For
    // a\"b the run is 1, so 2*1+1 = 3 backslashes go before the quote; for a\b c it stays 1.
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        out.append(2 * backslashes + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      backslashes = 0;
      out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
  }
  return out;
}

Error Cmd::Run() {
  if (Context && Context->Done()) return killed_error();
  proc::Spec spec;
  spec.path = Path;
  spec.args = Args;
  // The system's lookup takes the first of several entries of a name; the child must see the last.
  spec.env = proc::MergeEnv({}, Env);
  spec.dir = Dir;
  if (Stdin == nullptr) {
    spec.in = proc::Stdio::Null;
  } else if (Stdin == &std::cin) {
    spec.in = proc::Stdio::Inherit;
  } else {
    spec.in = proc::Stdio::Feed;
    // Reads the stream to its end before the child is started, so it must be one that ends.
    spec.in_data.assign(std::istreambuf_iterator<char>(*Stdin), std::istreambuf_iterator<char>());
  }
  connect_output(Stdout, std::cout, spec.out, spec.out_sink);
  connect_output(Stderr, std::cerr, spec.err, spec.err_sink);
  spec.new_process_group = true;
  if (Context) spec.cancelled = [ctx = Context] { return ctx->Done(); };
  spec.kill_grace = KillGrace;
  auto st = proc::Run(std::move(spec));
  if (!st.ok()) {
    if (common::Is(st.error(), proc::Cancelled())) return killed_error();
    return st.error();
  }
  return proc::StatusError(*st);
}

Result<Cmd> ShellCommand(const platform::runctx::Ctx& ctx, const std::string& text, const std::vector<Option>& options) {
  ShellInvocation shell = ShellArgs(text);
  Cmd cmd;
  auto path = proc::LookPath(shell.program);
  if (!path.ok()) return path.error();
  cmd.Path = *path;
  cmd.Args = std::move(shell.args);
  cmd.Env = proc::Environ();
  cmd.Context = ctx;
  for (const auto& opt : options) {
    // An empty std::function is skipped, because calling it would throw.
    if (!opt) continue;
    if (Error err = opt(cmd)) return err;
  }
  return cmd;
}

Option WithEnv(std::vector<std::string> entries) {
  // The entries are copied into `cmd`, not moved, so one option can be applied to several
  // commands.
  return [entries = std::move(entries)](Cmd& cmd) -> Error {
    cmd.Env.insert(cmd.Env.end(), entries.begin(), entries.end());
    return nullptr;
  };
}

Option WithDir(std::string dir) {
  return [dir = std::move(dir)](Cmd& cmd) -> Error {
    cmd.Dir = dir;
    return nullptr;
  };
}

}  // namespace vyx::pkg::exec
