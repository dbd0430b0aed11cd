// What `--check-site` looks at beyond whether each step found something: the signs that a rule
// makes another book than its writer means (rows out of order, tags left in the text), and the
// chapter shown exactly as the book will hold it. Plain functions of texts, for the tester alone.
//
// Threads: any; nothing is shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace lumetra {

// Where a title puts its chapter: the volume ("第二卷", 0 when it names none) and the number of
// "第N章", "第N回" or "第N节" (Chinese or Arabic numerals), or else of the number it starts with.
struct ChapterNumber {
  long volume = 0;
  long number = 0;
  auto operator<=>(const ChapterNumber&) const = default;
};
// A title of the job's text (GBK, or GB18030 for a site in another charset); none when it
// names no number.
std::optional<ChapterNumber> chapter_number(std::string_view title);

// Where the numbers of the titles go backwards: how often, and the row (from 0) after which
// they first do; a title without a number is passed over, one without a volume stays in the
// volume before it.
struct Backwards {
  int count = 0;
  int first = -1;  // the earlier row of the first pair; -1: never
};
Backwards numbers_backwards(const std::vector<Text>& titles);

// HTML tags left in a cleaned text ("</p>", "<span class=...>"): the first and how many.
struct TagsLeft {
  std::string_view first;
  int count = 0;
};
TagsLeft tags_left(std::string_view text);

// A text (UTF-8) for the terminal exactly as it stands: each line after a margin ("  │"), a
// CR LF or LF ending it, every other control character drawn as its picture ("␍", "␉").
std::string drawn_exactly(std::string_view utf8);

// How the lines of a text end.
struct LineEnds {
  int crlf = 0, lf = 0;  // LF alone
};
LineEnds line_ends(std::string_view text);

}  // namespace lumetra
