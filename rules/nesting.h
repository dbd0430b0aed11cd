// The rules module's own (not for its callers): how deep a TOML text nests, read without parsing
// it.
//
// toml++ makes one table inside another for every part of a dotted key or a table header, and
// frees them recursively: a single key of 100,000 parts ("a.a.a...") runs the stack out, in the
// parser or in the tables' destructors, before any rule of ours could look at the file. So the
// text is scanned first: strings and comments are skipped, and the depth of every key and value
// (the parts of the last table header, the parts of a dotted key, each array and inline table
// around it) is counted.
//
// Threads: any.
#pragma once

#include <string_view>

namespace lumetra::rule_parts {

// The first line (from 1) on which a key or value lies deeper than `limit` levels; 0 when none
// does. Any text is read to its end, TOML or not.
int line_nested_past(std::string_view toml, int limit);

}  // namespace lumetra::rule_parts
