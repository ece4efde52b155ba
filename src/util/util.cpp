/*
 * Builds the shared messages, the hint line and the table writer, and checks text typed by the
 * user. The checks follow one pattern: null means accepted, and a rejected value leaves the flag
 * as it was. Colour is decided at the time of each call, not once at start-up.
 */
#include "util/util.h"

#include <fmt/format.h>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/term/term.h"

namespace vyx::util {

std::string GetLoggedOutMsg() { return "Not logged in. Run `vyx login` to log in to Zorvin VYX"; }
std::string InvalidPat() { return "Invalid user session. Login with `vyx login` to continue."; }
std::string RequireProject() { return "Invalid Project. Specify using `--project` or `--dir`."; }

std::string RequireLocalProject(std::string_view dir) {
  return fmt::format("The directory {} is not a valid Zorvin directory. Specify using `--dir`.", common::Quote(dir));
}

std::string DeleteResourceConfirmation(std::string_view kind, std::string_view name, std::string_view parent_kind,
                                       std::string_view parent_name) {
  return fmt::format("Are you sure that you want to delete {} {} in {} {}? This action is irreversible.", kind,
                     common::Quote(name), parent_kind, common::Quote(parent_name));
}

Error ProjectConfigNotFoundErr() {
  return common::New(fmt::format("{}. Please provide the path to the Zorvin local project via --dir flag",
                                 "Project directory/zorvin.yaml not found"));
}

void WriteHint(std::ostream& w, std::string_view text) {
  // The answer concerns standard output, not `w`: a hint written to another stream still gets the
  // escape codes while standard output allows colours.
  if (platform::term::ColorEnabled()) {
    w << "\x1b[34mHINT \x1b[0m";
  } else {
    w << "HINT ";
  }
  w << text << "\n";
  w.flush();
}

platform::term::Table NewTableWriter(std::ostream& w) {
  platform::term::Table t(w);
  t.SetColorEnabled(platform::term::ColorEnabled());
  return t;
}

Error ValidateName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The empty test must come first, since front() on an empty view is undefined.
  bool ok = !name.empty() && letter(name.front());
  // Stops at the first bad character: "a-b" fails at index 1. Comparing ranges instead of calling
  // isalpha keeps the locale out of it, and the bytes of "é" match none of them.
  for (size_t i = 1; ok && i < name.size(); ++i) {
    char c = name[i];
    ok = letter(c) || (c >= '0' && c <= '9') || c == '_';
  }
  if (ok) return nullptr;
  return common::New(
      "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
}

Error VersionFlag::Set(const std::string& text) {
  auto v = platform::semver::Parse(text);
  if (!v) return common::interror::E("util.VersionFlag.Set", v.error());
  // Assigned only after a successful parse, so a failed Set keeps the earlier version.
  Version = *v;
  return nullptr;
}

Error UUIDFlag::Set(const std::string& text) {
  // Returns before parsing, so a UUID stored by an earlier Set also stays.
  if (text.empty()) return nullptr;
  auto u = platform::uuid::UUID::Parse(text);
  if (!u) return common::interror::E("util.UUIDFlag.Set", u.error());
  Value = *u;
  return nullptr;
}

}  // namespace vyx::util
