#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "collect/epub/epub.h"
#include "tests/collect/epub_reader.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "text/hash.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_epub;
using testing::ReadChapter;

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

Text g(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Row {
  Text title, text;
  bool failed;
  ReadChapter shown;  // heading and paragraphs, as a reader shows them
};

TEST(Epub, ShowsEachRowAsAReaderShouldSeeIt) {
  const std::string bad(replacement);
  const std::vector<Row> rows{
      {g("第一章 惊蛰 & <上>"),
       g("　　少年站在门口。\r\n\r\n  天亮了。  \r\n"),
       false,
       {"", "第一章 惊蛰 & <上>", {"少年站在门口。", "天亮了。"}}},
      // Lines end in CR LF, LF or CR alone; each is a line of its own.
      {g("第二章 \"引\""),
       g("甲\n乙\r丙\r\n\r\n丁"),
       false,
       {"", "第二章 \"引\"", {"甲", "乙", "丙", "丁"}}},
      {g("第三章 无门"), g("不会显示"), true, {"", "第三章 无门", {"本章下载失败"}}},
      // Bytes that are no GBK character, control bytes and markup characters in title and text.
      {g("坏") + "\x81",
       "a\x80"
       "b\r\n\xFF\xD7\xFA\r\n \x01\x1F \xA1\xA1" +
           g("中") + "\xA1\xA1\x7F \r\nx\ty <b>&amp;",
       false,
       {"", "坏" + bad, {"a" + bad + "b", bad + bad + bad, "中", "x\ty <b>&amp;"}}},
      {"", "", false, {"", "（无标题）", {}}},
      {"\xA1\xA1 \x02", "\r\n \r\n\xA1\xA1\r\n", false, {"", "（无标题）", {}}},
  };
  EpubBook book;
  book.title = g("测试 & <书>");
  book.catalog_address = "http://www.example.com/book/1/";
  book.modified = sys_days{2024y / February / 29} + 12h + 34min + 56s;
  for (const auto& row : rows) book.rows.push_back({row.title, row.failed});
  std::vector<std::size_t> asked;
  book.chapter_text = [&](std::size_t i) {
    asked.push_back(i);
    return rows[i].text;
  };
  testing::TempDir dir;
  const fs::path path = dir.path() / "book.epub";
  ASSERT_TRUE(write_epub(path, book));
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 3, 4, 5}));  // once each, never a failed one
  testing::keep_for_epubcheck(path, "reader-rules.epub");

  const auto epub = read_epub(path);
  ASSERT_GT(epub.entries.size(), 6u);
  EXPECT_EQ(epub.entries[0].name, "mimetype");
  EXPECT_TRUE(epub.entries[0].stored);
  EXPECT_EQ(epub.entries[0].bytes, "application/epub+zip");
  for (std::size_t i = 1; i < epub.entries.size(); ++i)
    EXPECT_FALSE(epub.entries[i].stored) << epub.entries[i].name;
  EXPECT_EQ(epub.title, "测试 & <书>");
  EXPECT_EQ(epub.language, "zh-CN");
  EXPECT_EQ(epub.identifier, "urn:uuid:493383cd-bc09-506e-9dbb-575ba1292ca0");
  EXPECT_EQ(epub.ncx_uid, epub.identifier);
  EXPECT_EQ(epub.modified, "2024-02-29T12:34:56Z");

  ASSERT_EQ(epub.chapters.size(), rows.size());
  std::vector<std::string> headings, hrefs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(epub.chapters[i].heading, rows[i].shown.heading);
    EXPECT_EQ(epub.chapters[i].paragraphs, rows[i].shown.paragraphs);
    headings.push_back(epub.chapters[i].heading);
    hrefs.push_back(epub.chapters[i].href);
  }
  // The contents, old and new, are the headings in row order, each leading to its chapter.
  EXPECT_EQ(epub.nav, headings);
  EXPECT_EQ(epub.ncx, headings);
  EXPECT_EQ(epub.nav_targets, hrefs);
  EXPECT_EQ(epub.ncx_targets, hrefs);
}

TEST(Epub, TheSameCatalogAddressKeepsItsIdentifier) {
  struct Case {
    Text title, address;
    std::string shown_title, uuid;  // uuids of the URL namespace, as RFC 4122's version 5 gives
  };
  const std::array cases{
      Case{g("剑来"), "http://www.example.com/book/1/", "剑来",
           "493383cd-bc09-506e-9dbb-575ba1292ca0"},
      Case{"", "http://www.example.com/book/1/", "未命名", "493383cd-bc09-506e-9dbb-575ba1292ca0"},
      Case{g("剑来"), "http://www.example.com/book/2/", "剑来",
           "3a49ec32-7483-50e4-a4ce-1f86e69bf9fd"},
  };
  testing::TempDir dir;
  for (const auto& [title, address, shown_title, uuid] : cases) {
    EpubBook book;
    book.title = title;
    book.catalog_address = address;
    book.rows = {{g("第一章"), false}};
    ASSERT_TRUE(write_epub(dir.path() / "b.epub", book));
    const auto epub = read_epub(dir.path() / "b.epub");
    EXPECT_EQ(epub.title, shown_title);
    EXPECT_EQ(epub.identifier, "urn:uuid:" + uuid) << address;
  }
}

TEST(Epub, ReplacesTheOldFileWholeOrLeavesItAsItWas) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "book.epub";
  auto book_of = [](int rows) {
    EpubBook book;
    book.title = g("书");
    for (int i = 0; i < rows; ++i) book.rows.push_back({g("第") + std::to_string(i + 1), false});
    book.chapter_text = [](std::size_t i) { return "text " + std::to_string(i); };
    return book;
  };
  struct Case {
    const char* what;
    std::function<void(EpubBook&, fs::path&)> change;
  };
  int asked = 0;
  const std::vector<Case> cases{
      {"cancelled at the third chapter",
       [&](EpubBook& b, fs::path&) {
         b.chapter_text = [&](std::size_t) { return std::to_string(++asked); };
         b.cancelled = [&] { return asked >= 3; };
       }},
      {"a chapter that cannot be read",
       [](EpubBook& b, fs::path&) {
         b.chapter_text = [](std::size_t i) -> Text {
           if (i == 4) throw std::runtime_error("unreadable");
           return "text";
         };
       }},
      {"no rows", [](EpubBook& b, fs::path&) { b.rows.clear(); }},
      {"a folder that does not exist",
       [&](EpubBook&, fs::path& p) { p = dir.path() / "no" / "b.epub"; }},
      {"a folder in the way",
       [&](EpubBook&, fs::path& p) {
         p = dir.path() / "folder.epub";
         fs::create_directory(p);
         testing::write_file(p / "inside", "x");
       }},
  };
  testing::write_file(path, "the old book");
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    EpubBook book = book_of(10);
    fs::path target = path;
    change(book, target);
    const auto before = folder_listing(dir.path());
    EXPECT_FALSE(write_epub(target, book));
    EXPECT_EQ(folder_listing(dir.path()), before);
    EXPECT_EQ(testing::read_file(path), "the old book");
  }
  // And one that succeeds replaces the old file, leaving nothing else.
  ASSERT_TRUE(write_epub(path, book_of(3)));
  EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"book.epub", "folder.epub"}));
  const auto epub = read_epub(path);
  ASSERT_EQ(epub.chapters.size(), 3u);
  EXPECT_EQ(epub.chapters[2].paragraphs, std::vector<std::string>{"text 2"});
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST(Epub, TenThousandChaptersAreTenThousandDocuments) {
  constexpr int count = 10000;
  EpubBook book;
  book.title = g("万章");
  book.catalog_address = "http://www.example.com/book/10000/";
  for (int i = 1; i <= count; ++i)
    book.rows.push_back({g("第") + std::to_string(i) + g("章"), false});
  book.chapter_text = [](std::size_t i) {
    return g("　　第") + std::to_string(i + 1) + g("章的正文。\r\n\r\n完。\r\n");
  };
  testing::TempDir dir;
  const fs::path path = dir.path() / "long.epub";
  ASSERT_TRUE(write_epub(path, book));
  testing::keep_for_epubcheck(path, "ten-thousand-chapters.epub");
  const auto epub = read_epub(path);
  ASSERT_EQ(epub.chapters.size(), std::size_t{count});
  EXPECT_EQ(epub.entries.size(), std::size_t{count} + 6);
  EXPECT_EQ(epub.nav.size(), std::size_t{count});
  EXPECT_EQ(epub.ncx.size(), std::size_t{count});
  for (int i : {0, 4999, count - 1}) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(epub.chapters[i].heading, "第" + n + "章");
    EXPECT_EQ(epub.chapters[i].paragraphs,
              (std::vector<std::string>{"第" + n + "章的正文。", "完。"}));
  }
}

// Rows of every kind a job gives, for the draft: prose, markup and broken bytes, a failed row, an
// empty one, a long one that deflate cuts into several blocks and one that compresses badly.
struct DraftableBook {
  EpubBook book;
  std::vector<Text> texts;
  std::vector<std::size_t> asked;  // rows whose text the writer asked for, in order

  DraftableBook() {
    book.title = g("草稿");
    book.catalog_address = "http://www.example.com/book/draft/";
    book.modified = sys_days{2024y / March / 1} + 8h;
    auto row = [&](Text title, Text text, bool failed = false) {
      book.rows.push_back({std::move(title), failed});
      texts.push_back(std::move(text));
    };
    row(g("第一章 惊蛰 & <上>"), g("　　少年站在门口。\r\n\r\n  天亮了。  \r\n"));
    row(g("坏") + "\x81",
        "a\x80"
        "b\r\n\xFF\xD7\xFA\r\n \x01\x1F \xA1\xA1" +
            g("中"));
    row(g("第三章 无门"), "", true);
    row("", "");
    Text long_text;
    for (int i = 0; long_text.size() < 300000; ++i)
      long_text += g("　　第") + std::to_string(i) + g("句，风吹过山岗。\r\n");
    row(g("第五章 长"), long_text);
    Text noise;
    std::uint32_t x = 7;
    while (noise.size() < 20000) {
      x = x * 1664525u + 1013904223u;
      const unsigned k = (x >> 8) % 3755;
      noise += static_cast<char>(0xB0 + k / 94);
      noise += static_cast<char>(0xA1 + k % 94);
    }
    row(g("第六章 乱"), noise);
    book.chapter_text = [this](std::size_t i) {
      asked.push_back(i);
      return texts[i];
    };
  }
  void add_all(EpubDraft& draft) const {
    for (std::size_t i = 0; i < texts.size(); ++i)
      draft.add(i, book.rows[i].title, book.rows[i].failed, texts[i]);
  }
};

TEST(Epub, ADraftedChapterIsCopiedAsDraftedIntoTheSameArchive) {
  testing::TempDir dir;
  const fs::path drafts = dir.path() / "temp";
  fs::create_directory(drafts);
  DraftableBook b;
  ASSERT_TRUE(write_epub(dir.path() / "made.epub", b.book));
  const std::string made = testing::read_file(dir.path() / "made.epub");
  EXPECT_EQ(b.asked, (std::vector<std::size_t>{0, 1, 3, 4, 5}));

  // Every row drafted, from threads at once: the archive is the same, byte for byte, and no
  // text is asked for again. Each chapter's entry holds the draft's bytes as they are, with the
  // checksum of its text and no other.
  {
    EpubDraft draft(drafts, b.texts.size(), 2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < b.texts.size(); ++i)
      threads.emplace_back(
          [&, i] { draft.add(i, b.book.rows[i].title, b.book.rows[i].failed, b.texts[i]); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(folder_listing(drafts).empty());  // the draft's file has no name
    b.book.draft = &draft;
    b.asked.clear();
    ASSERT_TRUE(write_epub(dir.path() / "drafted.epub", b.book));
    EXPECT_TRUE(b.asked.empty());
    EXPECT_TRUE(testing::read_file(dir.path() / "drafted.epub") == made);
    const auto epub = read_epub(dir.path() / "drafted.epub");
    ASSERT_EQ(epub.entries.size(), b.texts.size() + 6);
    for (const auto& entry : epub.entries) {
      EXPECT_FALSE(entry.bytes.empty()) << entry.name;
      EXPECT_EQ(entry.crc, testing::crc32_of(entry.bytes)) << entry.name;
    }
    for (std::size_t i = 0; i < b.texts.size(); ++i) {
      const auto& entry = epub.entries[3 + i];  // after mimetype, container and style sheet
      const auto document = draft.document(i);
      ASSERT_TRUE(document) << i;
      std::string drafted(document->compressed_size, '\0');
      ASSERT_TRUE(draft.read(document->offset, drafted.data(), drafted.size()));
      EXPECT_TRUE(entry.compressed == drafted) << entry.name;
      EXPECT_EQ(entry.crc, document->crc) << entry.name;
      EXPECT_EQ(entry.bytes.size(), document->size) << entry.name;
    }
  }
  // A draft given up holds nothing: the book is made as without it.
  {
    EpubDraft draft(drafts, b.texts.size());
    b.add_all(draft);
    EXPECT_TRUE(draft.give_up());
    EXPECT_FALSE(draft.give_up());
    b.book.draft = &draft;
    b.asked.clear();
    ASSERT_TRUE(write_epub(dir.path() / "given-up.epub", b.book));
    EXPECT_EQ(b.asked, (std::vector<std::size_t>{0, 1, 3, 4, 5}));
    EXPECT_TRUE(testing::read_file(dir.path() / "given-up.epub") == made);
  }
  // A row dropped, or drafted as failed where the book's row is not, is made from its text; the
  // others are copied, even where their text would now read otherwise.
  {
    EpubDraft draft(drafts, b.texts.size());
    b.add_all(draft);
    draft.drop(1);
    b.book.draft = &draft;
    b.texts[0] = g("改过的正文");
    b.texts[1] = g("也改过");
    b.asked.clear();
    ASSERT_TRUE(write_epub(dir.path() / "partly.epub", b.book));
    EXPECT_EQ(b.asked, std::vector<std::size_t>{1});
    const auto epub = read_epub(dir.path() / "partly.epub");
    ASSERT_EQ(epub.chapters.size(), b.texts.size());
    EXPECT_EQ(epub.chapters[0].paragraphs,
              (std::vector<std::string>{"少年站在门口。", "天亮了。"}));
    EXPECT_EQ(epub.chapters[1].paragraphs, std::vector<std::string>{"也改过"});
  }
  {
    EpubDraft draft(drafts, b.texts.size());
    draft.add(2, b.book.rows[2].title, false, "");
    draft.add(3, b.book.rows[3].title, true, "");
    b.book.draft = &draft;
    b.asked.clear();
    ASSERT_TRUE(write_epub(dir.path() / "failed.epub", b.book));
    EXPECT_EQ(b.asked, (std::vector<std::size_t>{0, 1, 3, 4, 5}));
  }
  EXPECT_TRUE(folder_listing(drafts).empty());
}

// A book written over the file an earlier write recorded: each row made from the same title,
// failure and text is copied from that file, and the file is byte for byte the one written
// without it; any other row is made anew from its text.
TEST(Epub, AnUnchangedChapterIsCopiedFromTheEarlierFileAsItWouldBeMade) {
  testing::TempDir dir;
  const std::vector<std::size_t> every_text{0, 1, 3, 4, 5};
  struct Case {
    const char* what;
    std::function<void(DraftableBook&)> change;
    std::vector<std::size_t> asked;  // rows made anew from their texts
    bool hashed = true;              // the caller knows the texts' hashes
    std::function<void(const fs::path& earlier)> meddle{};
  };
  const Case cases[] = {
      {"nothing changed", [](DraftableBook&) {}, {}},
      {"a chapter's text", [](DraftableBook& b) { b.texts[4] += g("　　补一句。\r\n"); }, {4}},
      {"a chapter's title", [](DraftableBook& b) { b.book.rows[1].title = g("第二章 改名"); }, {1}},
      {"a row failed", [](DraftableBook& b) { b.book.rows[5].failed = true; }, {}},
      {"a failed row got its text",
       [](DraftableBook& b) {
         b.book.rows[2].failed = false;
         b.texts[2] = g("补上了");
       },
       {2}},
      {"the book's title and author",
       [](DraftableBook& b) {
         b.book.title = g("改了书名");
         b.book.author = g("某人");
       },
       {}},
      {"a row inserted before the others",
       [](DraftableBook& b) {
         b.book.rows.insert(b.book.rows.begin(), {g("序"), false});
         b.texts.insert(b.texts.begin(), g("　　序言。"));
       },
       {0, 1, 2, 4, 5, 6}},
      {"the last row gone",
       [](DraftableBook& b) { b.book.rows.pop_back(), b.texts.pop_back(); },
       {}},
      {"the texts' hashes not known", [](DraftableBook&) {}, every_text, false},
      {"the earlier file touched since", [](DraftableBook&) {}, every_text, true,
       [](const fs::path& earlier) {
         fs::last_write_time(earlier, fs::last_write_time(earlier) + 1s);
       }},
      {"the earlier file replaced by another of the same size", [](DraftableBook&) {}, every_text,
       true,
       [](const fs::path& earlier) {
         const std::string bytes = testing::read_file(earlier);
         fs::remove(earlier);
         testing::write_file(earlier, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / "book.epub";
    DraftableBook b;
    EpubRecord record;
    ASSERT_TRUE(write_epub(path, b.book, &record));
    ASSERT_EQ(record.rows.size(), b.texts.size());
    if (c.meddle) c.meddle(path);
    c.change(b);
    const auto kept = EpubRecord::unpack(record.pack());
    ASSERT_TRUE(kept);
    b.book.earlier = &*kept;
    for (const Text& text : b.texts)
      if (c.hashed) b.book.text_hashes.push_back(text_hash(text));
    // The rows' failures are known without their texts: a failed row's hash is never read.
    if (c.hashed)
      for (std::size_t i = 0; i < b.texts.size(); ++i)
        if (b.book.rows[i].failed) b.book.text_hashes[i] = 12345;
    b.asked.clear();
    EpubRecord again;
    ASSERT_TRUE(write_epub(path, b.book, &again));
    EXPECT_EQ(b.asked, c.asked);

    b.book.earlier = nullptr;
    ASSERT_TRUE(write_epub(dir.path() / "made.epub", b.book));
    EXPECT_TRUE(testing::read_file(path) == testing::read_file(dir.path() / "made.epub"));
    const auto copied = read_epub(path), made = read_epub(dir.path() / "made.epub");
    ASSERT_EQ(copied.entries.size(), made.entries.size());
    for (std::size_t i = 0; i < made.entries.size(); ++i) {
      EXPECT_EQ(copied.entries[i].name, made.entries[i].name);
      EXPECT_TRUE(copied.entries[i].bytes == made.entries[i].bytes) << made.entries[i].name;
    }
    // The file just written is recorded as the earlier one was: written again over it, every
    // row is copied.
    b.book.earlier = &again;
    b.asked.clear();
    ASSERT_TRUE(write_epub(path, b.book));
    EXPECT_TRUE(b.asked.empty() || !c.hashed);
    EXPECT_TRUE(testing::read_file(path) == testing::read_file(dir.path() / "made.epub"));
  }
  // A record of no known shape, or cut short, is none.
  const Bytes packed = EpubRecord{.rows = {1, 2, 3}}.pack();
  EXPECT_TRUE(EpubRecord::unpack(packed));
  EXPECT_FALSE(EpubRecord::unpack(packed.substr(0, packed.size() - 1)));
  EXPECT_FALSE(EpubRecord::unpack("LERC"));
  EXPECT_FALSE(EpubRecord::unpack(""));
}

TEST(Epub, AChapterFilesTextFollowsItsTitle) {
  struct Case {
    Bytes file;
    Text title, text;
  };
  const std::array cases{
      Case{"T1body", "T1", "body"}, Case{"T1", "T1", ""}, Case{"", "T1", ""},
      Case{"other", "T1", "other"},  // a file that does not begin with its title is all text
      Case{"body", "", "body"},
  };
  for (const auto& [file, title, text] : cases)
    EXPECT_EQ(chapter_text_of(file, title), text) << file;
}

}  // namespace
}  // namespace lumetra
