/*
 * Lays out a table as text and writes it in one go. Render formats the headers, measures each line
 * of each cell to fix the column widths, then builds the rows between rules from those widths.
 * Measuring and padding both go through split_lines and DisplayWidth, and must keep doing so for
 * the borders to line up.
 */
#include "platform/term/table.h"

#include <algorithm>

namespace vyx::platform::term {
namespace {

// Gives at least one line, so an empty cell still takes up a row; "a\n" gives "a" and an empty
// line. A trailing '\r' is dropped from each line.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  for (auto& l : out) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
  }
  return out;
}

std::string header_text(const std::string& h) {
  std::string s = h;
  std::replace(s.begin(), s.end(), '_', ' ');
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  // A header made only of blanks or underscores becomes one blank, while an empty one stays empty.
  s = b == std::string::npos ? (h.empty() ? "" : " ") : s.substr(b, e - b + 1);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Joins the attributes with semicolons: {1, 31} gives "\x1b[1;31m" before the text and a reset
// after it.
std::string paint(const std::string& text, const CellColor& color, bool on) {
  if (!on || color.empty() || text.empty()) return text;
  std::string code = "\x1b[";
  for (size_t i = 0; i < color.size(); ++i) {
    if (i) code += ';';
    code += std::to_string(color[i]);
  }
  return code + "m" + text + "\x1b[0m";
}

}  // namespace

size_t DisplayWidth(const std::string& s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // Skips to the sequence's final byte, in the range 0x40 to 0x7e; the loop's own ++i then
      // steps past it.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" adds
    // 1.
    if ((c & 0xC0) != 0x80) ++w;
  }
  return w;
}

void Table::Append(std::vector<std::string> row) { rows_.push_back(Row{std::move(row), {}}); }

void Table::Rich(std::vector<std::string> row, std::vector<CellColor> colors) {
  rows_.push_back(Row{std::move(row), std::move(colors)});
}

void Table::Render() {
  std::vector<std::string> header = header_;
  if (auto_format_) {
    for (auto& h : header) h = header_text(h);
  }
  size_t cols = header.size();
  // The longest row sets the column count; shorter rows and headers are filled up with empty cells
  // in emit.
  for (const auto& r : rows_) cols = std::max(cols, r.cells.size());
  if (cols == 0) return;

  std::vector<size_t> width(cols, 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      for (const auto& line : split_lines(cells[c])) width[c] = std::max(width[c], DisplayWidth(line));
    }
  };
  measure(header);
  for (const auto& r : rows_) measure(r.cells);

  std::string rule = "+";
  for (size_t c = 0; c < cols; ++c) rule += std::string(width[c] + 2, '-') + "+";
  rule += "\n";

  std::string out = rule;
  auto emit = [&](const std::vector<std::string>& cells, const std::vector<CellColor>& colors, bool centre) {
    std::vector<std::vector<std::string>> lines(cols);
    size_t height = 1;
    for (size_t c = 0; c < cols; ++c) {
      lines[c] = c < cells.size() ? split_lines(cells[c]) : std::vector<std::string>{""};
      height = std::max(height, lines[c].size());
    }
    for (size_t l = 0; l < height; ++l) {
      out += "|";
      for (size_t c = 0; c < cols; ++c) {
        std::string text = l < lines[c].size() ? lines[c][l] : "";
        // Cannot wrap below zero, because width[c] is the maximum over these same lines.
        size_t gap = width[c] - DisplayWidth(text);
        // A centred gap of 3 gives 1 blank on the left and 2 on the right.
        size_t left = centre ? gap / 2 : 0;
        size_t right = gap - left;
        static const CellColor none;
        const CellColor& color = c < colors.size() ? colors[c] : none;
        out += " " + std::string(left, ' ') + paint(text, color, color_) + std::string(right, ' ') + " |";
      }
      out += "\n";
    }
    out += rule;
  };
  if (!header.empty()) emit(header, {}, true);
  for (const auto& r : rows_) emit(r.cells, r.colors, false);
  out_ << out;
  out_.flush();
}

}  // namespace vyx::platform::term
