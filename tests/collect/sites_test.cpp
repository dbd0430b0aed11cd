#include "collect/sites.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "collect/collector.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

TEST(Sites, WatermarksAreTheCodePagesBytes) {
  const auto steps = cleaning_steps(built_in_sites());
  ASSERT_EQ(steps.size(), 24u);
  // Full-width letters, digits and dot of row 0xA3; middle dot A1 A4; full-width comma and
  // parentheses A3 AC, A3 A8, A3 A9.
  const Text full = "\xA3\xD8\xA3\xB2\xA3\xB3\xA3\xD5\xA3\xD3\xA3\xAE\xA3\xC3\xA3\xCF\xA3\xCD";
  EXPECT_EQ(full_width("x23us.com"), full);
  EXPECT_EQ(steps[9].find, full);
  EXPECT_EQ(steps[10].find,
            "\xB6\xA5 \xB5\xE3 \xD0\xA1 \xCB\xB5 \xA3\xD8 \xA3\xB2\xA3\xB3 \xA3\xD5 "
            "\xA3\xD3\xA3\xAE\xA3\xC3 \xA3\xCF\xA3\xCD");
  EXPECT_EQ(steps[14].find, full.substr(2));
  EXPECT_EQ(steps[17].find.substr(0, 8), "\xBE\xAB\xB2\xCA\xD4\xC4\xB6\xC1");  // 精彩阅读
  EXPECT_EQ(steps[17].find.substr(8, 2), "\xA1\xA4");
  EXPECT_NE(steps[17].find.find(gbk<"网（<a href=\"http://www.wumingxs.com\" target=\"_blank\">"
                                    "www.wumingxs.com</a>）<br />">()),
            Text::npos);
  EXPECT_EQ(steps[19].find, gbk<"手机看书，尽在·无名小说手机版M.wumingxs.coM</p>">());
  EXPECT_NE(steps[19].find.find("\xA3\xAC"), Text::npos);
  EXPECT_EQ(steps[20].find, gbk<"手机看好书·尽在·无名小说手机版（m.wumingxs.com）</p>">());
  EXPECT_EQ(steps[22].find, gbk<"恋上你看书网 WWW.230BOOK.COM">());
  EXPECT_EQ(steps[2].find, gbk<"(小说屋 www.xiaoshuowu.com)">());
  EXPECT_EQ(steps[5].find, gbk<"(meikewenxue 美克文学网 www.meikewenxue.com)">());
  EXPECT_EQ(steps[8].replacement, "\r\n");
}

TEST(Sites, EntriesNameTheSiteAndItsHost) {
  const SiteTable& t = built_in_sites();
  EXPECT_EQ(t.entry(0), gbk<"笔趣阁（www.biquge.info）">());
  EXPECT_EQ(t.entry(1), gbk<"顶点小说（www.x23us.com）">());
  EXPECT_EQ(t.sites[1].home_page, "https://www.x23us.com/");
  EXPECT_EQ(t.sites[3].home_page, "https://www.wumingxs.com");
  EXPECT_EQ(t.sites[4].right_delimiter, gbk<"阅读悦,阅读悦精彩!">());
  // The entries are already in the list's sorted order, so the index is the table's.
  auto entries = t.entries();
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
}

TEST(BookFileName, IsOneSafeNameInsideTheFolder) {
  struct Case {
    Text title;
    std::string expected;
  };
  const std::array cases{
      Case{gbk<"剑来">(), "剑来"},
      Case{"../../x", "_._.._x"},
      Case{"/etc/passwd", "_etc_passwd"},
      Case{".hidden", "_hidden"},
      Case{"a\tb\r\nc\x7f", "a_b__c_"},
      Case{"", "未命名"},
      Case{"\x81\x7F"
           "ok",
           "__ok"},  // a lead byte alone, then a control byte
      Case{"\xA2\xA0"
           "ok",
           "__ok"},                           // a pair the code page does not define
      Case{"\xBB\xB5\x80\xFF\x81", "坏___"},  // readable characters stay
      Case{"a\\b", "a\\b"},                   // a plain character on this system
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(book_file_name(title), expected) << title;

  Text long_title;
  for (int i = 0; i < 150; ++i) long_title += gbk<"长">();
  std::string name = book_file_name(long_title);
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.size() % 3, 0u);  // cut between characters, never inside one
  EXPECT_EQ(utf8_to_gbk(name), long_title.substr(0, name.size() / 3 * 2));
}

// The cleaning is the sites' literal replacements in order, character by character, whatever
// bytes a page holds: pieces of the find texts glued to GBK characters, broken characters and
// markup, against `replace_all` applied step by step.
TEST(Cleaning, IsTheStepsReplacementsInOrderOnAnyBytes) {
  const SiteTable sites = built_in_sites();
  const ChapterCleaner cleaner(sites);
  const std::vector<CleaningStep> steps = cleaning_steps(sites);
  std::vector<Text> pieces = {"\xB5\xDA", "\xD5\xC2", "\xB5", "\x81", "\xFE", "\x40",
                              "a",        "<",        ">",    "\r\n", " ",    "\xA1\xA1"};
  for (const CleaningStep& step : steps) {
    pieces.push_back(step.find);
    pieces.push_back(step.find.substr(0, step.find.size() / 2));
    pieces.push_back(step.find.substr(step.find.size() / 2));
    pieces.push_back(step.find.substr(1));
  }
  std::mt19937 random(14);
  for (int round = 0; round < 3000; ++round) {
    Text text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    const int site = static_cast<int>(random() % site_count);
    Text expected = text;
    for (const CleaningStep& step : steps)
      if (step.site < 0 || step.site == site)
        expected = replace_all(expected, step.find, step.replacement);
    ASSERT_EQ(cleaner.clean(text, [&] { return site; }), expected)
        << "site " << site << ": " << text;
  }
}

// The first `needle` at or after `from` that starts a character, found by a walk over every
// character: what `find_text` finds, whichever way it gets there.
std::size_t find_by_walking(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from >= hay.size()) return npos;
  for (std::size_t at = from; at + needle.size() <= hay.size(); at += char_size(hay, at))
    if (hay.substr(at, needle.size()) == needle) return at;
  return npos;
}

// `text_between` over `find_by_walking`.
Text cut_by_walking(std::string_view page, std::string_view left, std::string_view right) {
  auto unquoted = [](std::string marker) {
    for (std::size_t at; (at = marker.find(quote_marker())) != std::string::npos;)
      marker.replace(at, quote_marker().size(), "\"");
    return marker;
  };
  const Text l = unquoted(Text(left)), r = unquoted(Text(right));
  if (r.empty()) return {};
  const std::size_t lpos = find_by_walking(page, l, 0);
  if (lpos == npos) return {};
  const std::size_t begin = lpos + l.size();
  const std::size_t rpos = find_by_walking(page, r, begin);
  if (rpos == npos) return {};
  return Text(page.substr(begin, rpos - begin));
}

// A chapter page's text is cut out between the delimiters as a walk over every character would
// cut it, whatever the delimiters (a person may type any) and the page hold, also where a
// delimiter is found without that walk (one that begins with markup).
TEST(Cleaning, CutsBetweenTheDelimitersAsAWalkOverTheCharactersWould) {
  const SiteTable sites = built_in_sites();
  std::vector<Text> markers = {
      "",     "<", "</dd>\r",      "\xB5\xDA",
      "\xB5", "#", quote_marker(), "<div id=" + quote_marker() + "c" + quote_marker() + ">",
      "\x40x"};
  for (const Site& site : sites.sites) {
    markers.push_back(site.left_delimiter);
    markers.push_back(site.right_delimiter);
  }
  const std::vector<Text> pieces = {"\xB5\xDA", "\xB5", "\x81",  "\x40",
                                    "a",        "\"",   "<",     ">",
                                    "\r",       "\n",   "</dd>", "<dd id=\"contents\">"};
  std::mt19937 random(14);
  for (int round = 0; round < 5000; ++round) {
    Text page;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i)
      page +=
          random() % 3 == 0 ? markers[random() % markers.size()] : pieces[random() % pieces.size()];
    const Text& left = markers[random() % markers.size()];
    const Text& right = markers[random() % markers.size()];
    ASSERT_EQ(text_between(page, left, right), cut_by_walking(page, left, right))
        << page << " | " << left << " | " << right;
  }
}

}  // namespace
}  // namespace lumetra
