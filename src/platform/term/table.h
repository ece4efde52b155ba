// A terminal table renderer:
//
//   +------+--------+
//   | NAME | STATUS |
//   +------+--------+
//   | a    | ready  |
//   +------+--------+
//
// Header cells are centred (an odd leftover blank goes to the right) and shown in upper case with
// "_" as a blank; body cells are left-aligned; every row is followed by a rule; long cells are
// never wrapped; a cell with line breaks spans several lines. Widths count characters (UTF-8 code
// points), not bytes, and leave colour escapes out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vyx::platform::term {

// Colour attributes of a cell, as SGR numbers (1 bold, 31 red, 34 blue...).
using CellColor = std::vector<int>;

class Table {
 public:
  explicit Table(std::ostream& out) : out_(out) {}

  void SetHeader(std::vector<std::string> header) { header_ = std::move(header); }
  void Append(std::vector<std::string> row);
  // A row with per-cell colours (missing or empty entries: no colour).
  void Rich(std::vector<std::string> row, std::vector<CellColor> colors);
  // Whether colours are written at all (off by default).
  void SetColorEnabled(bool on) { color_ = on; }
  // Turns the upper-casing of header texts off or on (on by default).
  void SetAutoFormatHeaders(bool on) { auto_format_ = on; }

  void Render();

 private:
  struct Row {
    std::vector<std::string> cells;
    std::vector<CellColor> colors;
  };
  std::ostream& out_;
  std::vector<std::string> header_;
  std::vector<Row> rows_;
  bool color_ = false;
  bool auto_format_ = true;
};

// Characters of `s` (UTF-8 code points) outside ANSI escape sequences.
size_t DisplayWidth(const std::string& s);

}  // namespace vyx::platform::term
