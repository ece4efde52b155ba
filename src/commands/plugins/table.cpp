/*
 * Turns a plugin index and a map of installed versions into an aligned text table. ListRows takes
 * the plugins that ListedPlugins lets through and builds a four-cell row for each; PrintTable then
 * measures header and rows with CharCount and pads them. No state is kept between calls.
 */
#include "commands/plugins/table.h"

#include <algorithm>

#include "common/interror/interror.h"

namespace vyx::commands::plugins {

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE6 >> 4 is 0xE, so 3 bytes. A stray continuation
    // byte such as 0x97 gets 0 and is counted alone.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (ok && len > 1) {
      // Refuse overlong forms and surrogates, as a strict decoder does.
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (len == 2 && c < 0xC2) ok = false;
      if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) ok = false;
      if (len == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) ok = false;
    }
    i += ok ? len : 1;
    ++n;
  }
  return n;
}

Error PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows) {
  std::vector<const Row*> lines{&header};
  for (const auto& r : rows) lines.push_back(&r);
  std::vector<size_t> widths;
  for (const Row* l : lines) {
    // Last cells are not measured, since they are never padded. Each padded cell was measured
    // here, so the subtraction below cannot go under zero.
    for (size_t i = 0; i + 1 < l->size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], CharCount((*l)[i]));
    }
  }
  std::string text;
  for (const Row* l : lines) {
    for (size_t i = 0; i < l->size(); ++i) {
      text += (*l)[i];
      if (i + 1 < l->size()) text.append(widths[i] + 2 - CharCount((*l)[i]), ' ');
    }
    text += '\n';
  }
  out << text;
  out.flush();
  if (!out) return common::interror::E("commands.printTable", "write error");
  return nullptr;
}

std::vector<const vyx::plugins::Plugin*> ListedPlugins(const vyx::plugins::Plugins& index, bool godMode) {
  std::vector<const vyx::plugins::Plugin*> out;
  for (const auto& [name, versions] : index) {
    // Skipped before Newest is called, which needs at least one version.
    if (versions.Index.empty()) continue;
    const auto& p = versions.Newest();
    if (!godMode && (p.Hidden || p.Name == "jvq-postgres" || p.Name == "clickhouse")) continue;
    // The pointers own nothing; the index must outlive them.
    out.push_back(&p);
  }
  return out;
}

std::vector<Row> ListRows(const vyx::plugins::Plugins& index, const std::map<std::string, std::string>& installed,
                          bool godMode, const std::string& selector) {
  std::vector<Row> rows;
  for (const auto* p : ListedPlugins(index, godMode)) {
    std::string desc = p->ShortDescription;
    // 51 bytes become 47 plus three dots, 50 in all; exactly 50 stay whole.
    if (desc.size() > 50) desc = desc.substr(0, 47) + "...";
    auto it = installed.find(p->Name);
    std::string version = it != installed.end() ? it->second : p->Version;
    std::string state;
    // Checked before the platform, so an installed plugin shows "yes" even where no platform
    // matches.
    if (it != installed.end()) {
      state = "yes";
    } else if (vyx::plugins::MatchPlatform(p->Platforms, selector)) {
      state = "no";
    } else {
      state = "unavailable on windows";
    }
    rows.push_back({p->Name, desc, version, state});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[0] < b[0]; });
  return rows;
}

}  // namespace vyx::commands::plugins
