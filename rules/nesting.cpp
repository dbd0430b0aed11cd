#include "rules/nesting.h"

#include <vector>

namespace lumetra::rule_parts {
namespace {

// The position after the string that starts at `i` (at its quote), counting the line breaks of
// a multi-line one into `line`. A one-line string ends at its line's end at the latest, so that a
// quote TOML would refuse cannot hide the lines after it from the count.
std::size_t skip_string(std::string_view t, std::size_t i, int& line) {
  const char quote = t[i];
  const bool basic = quote == '"';
  const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
  const bool multi = t.substr(i, 3) == triple;
  i += multi ? 3 : 1;
  while (i < t.size()) {
    const char c = t[i];
    if (basic && c == '\\' && i + 1 < t.size()) {
      if (t[i + 1] == '\n') {
        if (!multi) return i + 1;
        ++line;
      }
      i += 2;
      continue;
    }
    if (c == '\n') {
      if (!multi) return i;
      ++line;
    } else if (c == quote) {
      if (!multi) return i + 1;
      if (t.substr(i, 3) == triple) {
        i += 3;
        // A multi-line string may end in one or two quotes of its own before its closing three.
        for (int extra = 0; extra < 2 && i < t.size() && t[i] == quote; ++extra) ++i;
        return i;
      }
    }
    ++i;
  }
  return i;
}

}  // namespace

int line_nested_past(std::string_view t, int limit) {
  struct Open {
    char kind;  // '[' or '{'
    int depth;  // of the array or table itself
  };
  std::vector<Open> open;
  // Reading a key (or its line's start), a table header, a value, or past either until the line
  // or the list goes on.
  enum class Mode { key, header, value, after } mode = Mode::key;
  bool line_start = true;  // nothing but blanks yet on a line outside any array or table
  int header = 0;          // the parts of the last table header
  int parts = 1;           // of the key or header being read
  int depth = 0;           // of the value being read
  int line = 1;
  const auto base = [&] { return open.empty() ? header : open.back().depth; };
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\n') {
      ++line;
      ++i;
      if (open.empty()) {
        mode = Mode::key;
        parts = 1;
        line_start = true;
      }
      continue;
    }
    if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_string(t, i, line);
      line_start = false;
      continue;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    const bool at_line_start = line_start;
    line_start = false;
    switch (mode) {
      case Mode::key:
        if (c == '[' && at_line_start) {
          mode = Mode::header;
          parts = 1;
          if (i < t.size() && t[i] == '[') ++i;  // an array of tables
        } else if (c == '.') {
          if (base() + ++parts > limit) return line;
        } else if (c == '=') {
          mode = Mode::value;
          depth = base() + parts;
          if (depth > limit) return line;
        } else if (c == '}' && !open.empty()) {  // an empty inline table
          open.pop_back();
          mode = Mode::after;
        }
        break;
      case Mode::header:
        if (c == '.' && ++parts > limit) return line;
        if (c == ']') {
          header = parts;
          mode = Mode::after;
        }
        break;
      case Mode::value:
      case Mode::after:
        if (mode == Mode::value && (c == '[' || c == '{')) {
          open.push_back({c, depth});
          if (c == '{') {
            mode = Mode::key;
            parts = 1;
          } else if (++depth > limit) {  // the depth of the array's items
            return line;
          }
        } else if (c == ',' && !open.empty()) {
          mode = open.back().kind == '{' ? Mode::key : Mode::value;
          parts = 1;
          depth = open.back().depth + 1;
        } else if ((c == ']' || c == '}') && !open.empty()) {
          open.pop_back();
          mode = Mode::after;
        }
        break;
    }
  }
  return 0;
}

}  // namespace lumetra::rule_parts
