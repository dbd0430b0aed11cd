// A reader's book kept current against a site on 127.0.0.1: the first job through the window
// records it, the site changes the book, and an update fetches only what changed and rewrites
// the files as a full job of the same rows and texts writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/library.h"
#include "tests/collect/job_fixture.h"
#include "update/update.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SampleChapter;
using testing::SiteServer;

const Text book_title = utf8_to_gbk("连载中的书");

// Site 1's chapter "第N章" whose text (letters the cleaning leaves alone) says which version
// of the chapter it is.
SampleChapter chapter(int n, char version = 'a', const std::string& href = {}) {
  const Text text = Text(300, version) + std::to_string(n);
  return {utf8_to_gbk("第" + std::to_string(n) + "章"),
          href.empty() ? std::to_string(n) + ".html" : href, text, text};
}

std::vector<SampleChapter> chapters(int count) {
  std::vector<SampleChapter> out;
  for (int i = 1; i <= count; ++i) out.push_back(chapter(i));
  return out;
}

// A reader, a site and a library.
struct Reader {
  SiteServer server;
  testing::TempDir dir;
  fs::path library_file = dir.path() / "data" / "library.sqlite3";
  fs::path program_dir = dir.path() / "program";
  std::map<std::string, int> hits_before;

  void serve(const std::vector<SampleChapter>& book) { server.put_book(1, book_title, book); }
  std::string address() const { return server.url(testing::catalog_path(1)); }
  fs::path book_file() const {
    return program_dir / "小说下载" / (gbk_to_utf8(book_title) + ".txt");
  }

  // The first job, as a person runs it in the window; the rows it showed.
  std::vector<std::vector<Text>> first_job() {
    testing::Job job(server, program_dir, library_file);
    job.start(1, address());
    EXPECT_TRUE(job.finished());
    EXPECT_EQ(job.toolkit.messages().front().substr(0, gbk<"小说下载完成！">().size()),
              gbk<"小说下载完成！">());
    return job.rows();
  }

  LibraryBook book(Library& library) {
    const auto books = library.books();
    EXPECT_EQ(books.size(), 1u);
    return books.empty() ? LibraryBook{} : books.front();
  }

  UpdateResult update(bool prune = false) {
    for (const auto& [path, n] : hits_before) hits_before[path] = server.hits(path);
    auto library = Library::open(library_file, nullptr);
    EXPECT_TRUE(library);
    if (!library) return {};
    UpdateOptions options;
    options.prune = prune;
    options.attempts.retry_delay = 10ms;
    return update_book(*library, book(*library), testing::sites_at(server), options);
  }

  // Chapters requested since the last update began, by link, of those ever served (sorted).
  std::vector<std::string> fetched(const std::vector<SampleChapter>& served) {
    std::vector<std::string> out;
    for (const auto& c : served) {
      const std::string path = testing::chapter_path(1, c);
      if (server.hits(path) > hits_before[path]) out.push_back(c.href);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void note(const std::vector<SampleChapter>& served) {
    for (const auto& c : served) hits_before[testing::chapter_path(1, c)] = 0;
  }

  std::map<Text, ChapterState> states() {
    std::map<Text, ChapterState> out;
    auto library = Library::open(library_file, nullptr);
    for (const auto& c :
         library->chapters(book(*library).id).value_or(std::vector<LibraryChapter>{}))
      out[c.link.substr(c.link.rfind('/') + 1)] = c.state;
    return out;
  }
};

TEST(Update, FetchesOnlyWhatChangedAndWritesTheBookAFullJobWrites) {
  struct Case {
    const char* what;
    std::function<void(Reader&)> before;  // the site on the first day, before the first job
    std::function<std::vector<SampleChapter>(std::vector<SampleChapter>)> change;
    std::vector<std::string> fetched;  // chapters the update requests
    std::vector<int> added_changed_gone_failed;
    std::vector<SampleChapter> book;  // the book after the update, in order
    std::map<Text, ChapterState> states{};
  };
  std::vector<SampleChapter> eight = chapters(8);
  auto with = [&](std::vector<SampleChapter> c, int at, SampleChapter x) {
    c.insert(c.begin() + at, x);
    return c;
  };
  const Case cases[] = {
      {"chapters added at the end",
       {},
       [](auto c) {
         for (int i = 9; i <= 11; ++i) c.push_back(chapter(i));
         return c;
       },
       {"9.html", "10.html", "11.html"},
       {3, 0, 0, 0},
       chapters(11)},
      {"a chapter inserted in the middle",
       {},
       [&](auto c) { return with(c, 3, chapter(100, 'x', "100.html")); },
       {"100.html", "6.html", "7.html", "8.html"},
       {1, 0, 0, 0},
       with(eight, 3, chapter(100, 'x', "100.html"))},
      {"a chapter removed",
       {},
       [](auto c) {
         c.erase(c.begin() + 2);
         return c;
       },
       {"6.html", "7.html", "8.html"},
       {0, 0, 1, 0},
       eight,
       {{"3.html", ChapterState::gone}}},
      {"the catalog reordered",
       {},
       [](auto c) {
         std::swap(c[0], c[4]);
         return c;
       },
       {"6.html", "7.html", "8.html"},
       {0, 0, 0, 0},
       [&] {
         auto c = eight;
         std::swap(c[0], c[4]);
         return c;
       }()},
      {"a placeholder replaced by its text",
       [](Reader& r) {
         auto c = chapters(8);
         c[1].raw = c[1].clean = utf8_to_gbk("本章正在手打中，请稍后再来");
         r.serve(c);
       },
       [](auto c) { return c; },
       {"2.html", "6.html", "7.html", "8.html"},
       {0, 1, 0, 0},
       eight,
       {{"2.html", ChapterState::whole}}},
      {"one of the last three edited",
       {},
       [](auto c) {
         c[6] = chapter(7, 'e');
         return c;
       },
       {"6.html", "7.html", "8.html"},
       {0, 1, 0, 0},
       [&] {
         auto c = eight;
         c[6] = chapter(7, 'e');
         return c;
       }()},
      {"a failed chapter that comes back",
       [](Reader& r) {
         r.serve(chapters(8));
         std::vector<testing::HttpResponse> refused(3, testing::scripted_answer(404, "gone"));
         r.server.script(testing::chapter_path(1, chapter(4)), refused);
       },
       [](auto c) { return c; },
       {"4.html", "6.html", "7.html", "8.html"},
       {0, 1, 0, 0},
       eight,
       {{"4.html", ChapterState::whole}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader reader;
    if (c.before)
      c.before(reader);
    else
      reader.serve(eight);
    const auto first_rows = reader.first_job();
    ASSERT_EQ(first_rows.size(), 8u);
    const std::string identifier = testing::expect_epub_beside(reader.book_file(), first_rows);

    const std::vector<SampleChapter> now = c.change(eight);
    reader.serve(now);
    std::vector<SampleChapter> served = eight;
    for (const auto& s : now)
      if (std::none_of(served.begin(), served.end(), [&](auto& e) { return e.href == s.href; }))
        served.push_back(s);
    reader.note(served);
    const UpdateResult result = reader.update();
    EXPECT_EQ(result.outcome, UpdateResult::Outcome::updated) << result.problem;
    std::vector<std::string> expected = c.fetched;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reader.fetched(served), expected);
    EXPECT_EQ((std::vector<int>{result.added, result.changed, result.gone, result.failed}),
              c.added_changed_gone_failed);
    EXPECT_TRUE(testing::read_file(reader.book_file()) == testing::book_of(c.book));
    // The EPUB shows the same rows, under the identifier the reading program knows it by.
    std::vector<std::vector<Text>> rows;
    for (const auto& ch : c.book) rows.push_back({ch.title, gbk<"下载完成">(), ""});
    EXPECT_EQ(testing::expect_epub_beside(reader.book_file(), rows), identifier);
    const auto states = reader.states();
    for (const auto& [link, state] : c.states) EXPECT_EQ(states.at(link), state) << link;

    // Nothing changed since: only the newest chapters are asked for again, and the book stays.
    const std::string bytes = testing::read_file(reader.book_file());
    const UpdateResult again = reader.update();
    EXPECT_EQ((std::vector<int>{again.added, again.changed, again.failed}),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(reader.fetched(served).size(), 3u);
    EXPECT_TRUE(testing::read_file(reader.book_file()) == bytes);
  }
}

TEST(Update, TheRewrittenBookIsTheBytesOfAFullJobAndPruneDropsWhatTheSiteRemoved) {
  Reader reader;
  auto book = chapters(12);
  reader.serve(book);
  reader.first_job();
  // The site drops chapter 5, inserts one after chapter 2 and adds two at the end.
  book.erase(book.begin() + 4);
  book.insert(book.begin() + 2, chapter(50, 'n', "50.html"));
  book.push_back(chapter(13));
  book.push_back(chapter(14));
  reader.serve(book);
  UpdateResult result = reader.update(true);
  EXPECT_EQ((std::vector<int>{result.added, result.changed, result.gone}),
            (std::vector<int>{3, 0, 1}));
  // A full job of today's catalog, into a folder of its own, writes the same bytes.
  Reader fresh;
  testing::Job job(reader.server, fresh.program_dir);
  job.start(1, reader.address());
  ASSERT_TRUE(job.finished());
  EXPECT_TRUE(testing::read_file(reader.book_file()) == testing::read_file(fresh.book_file()));
  EXPECT_EQ(testing::read_epub(fs::path(reader.book_file()).replace_extension(".epub")).identifier,
            testing::read_epub(fs::path(fresh.book_file()).replace_extension(".epub")).identifier);
  EXPECT_EQ(reader.states().count("5.html"), 0u);
}

// What a full job of the site as it stands now writes, into a folder of its own: the text
// book's bytes and the EPUB's chapters and contents.
struct FullBook {
  std::string text;
  std::vector<testing::ReadChapter> chapters;
  std::vector<std::string> nav;
  // The EPUB's entries by name, with their bytes; the package's time of writing taken out.
  std::vector<std::pair<std::string, std::string>> entries;
};

FullBook read_book(const fs::path& book) {
  const auto epub = testing::read_epub(fs::path(book).replace_extension(".epub"));
  FullBook out{testing::read_file(book), epub.chapters, epub.nav, {}};
  for (const auto& entry : epub.entries) {
    std::string bytes = entry.bytes;
    const std::string modified = "<meta property=\"dcterms:modified\">";
    if (const auto at = bytes.find(modified); at != std::string::npos)
      bytes.erase(at, bytes.find("</meta>", at) - at);
    out.entries.emplace_back(entry.name, std::move(bytes));
  }
  return out;
}

FullBook full_job(const SiteServer& server, const std::string& address) {
  testing::TempDir dir;
  testing::Job job(server, dir.path());
  job.start(1, address);
  EXPECT_TRUE(job.finished());
  return read_book(dir.path() / "小说下载" / (gbk_to_utf8(book_title) + ".txt"));
}

std::vector<SampleChapter> listed(const std::vector<int>& numbers) {
  std::vector<SampleChapter> out;
  for (int n : numbers) out.push_back(chapter(n));
  return out;
}

TEST(Update, TheUpdatedBookIsWhatAFullJobOfTheSameSiteWrites) {
  struct Case {
    const char* what;
    std::vector<SampleChapter> first, now;
    std::map<Text, bool> kept{};  // links the library holds afterwards, or not
    // The reader changed the files since the first job: a byte of the text book in place, and
    // the EPUB for a copy of itself.
    bool edited = false;
  };
  std::vector<SampleChapter> relinked = chapters(8);
  relinked[3] = chapter(4, 'a', "4b.html");
  // The newest block names its chapters its own way.
  std::vector<SampleChapter> titled = listed({8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (int i = 0; i < 3; ++i) titled[i].title = utf8_to_gbk("最新：") + titled[i].title;
  std::vector<SampleChapter> edited = chapters(8);
  edited[6] = chapter(7, 'b');
  std::vector<SampleChapter> retitled = chapters(8);
  retitled[1].title = utf8_to_gbk("第2章 改了名");
  const Case cases[] = {
      {"a plain catalog, unchanged", chapters(8), chapters(8)},
      // The site's newest chapters above its full list: the book has them at both places.
      {"the newest chapters above the list", listed({8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       listed({8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"the newest chapters above the list, under titles of their own", titled, titled},
      {"the newest chapters above the list, one more", listed({7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       listed({8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      // The same chapter, title and place, under a new link: shown once, under the new link.
      {"a chapter under a new link", chapters(8), relinked, {{"4.html", false}, {"4b.html", true}}},
      // What the EPUB's earlier chapters were made from changed: they are made anew.
      {"a newest chapter's text edited", chapters(8), edited},
      {"a chapter's title changed", chapters(8), retitled},
      {"the files edited since, the site unchanged", chapters(8), chapters(8), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader reader;
    reader.serve(c.first);
    reader.first_job();
    if (c.edited) {
      std::string text = testing::read_file(reader.book_file());
      text[0] = text[0] == 'x' ? 'y' : 'x';
      std::fstream(reader.book_file(), std::ios::in | std::ios::out | std::ios::binary)
          .write(text.data(), 1);
      const fs::path epub = fs::path(reader.book_file()).replace_extension(".epub");
      const std::string bytes = testing::read_file(epub);
      fs::remove(epub);
      testing::write_file(epub, bytes);
    }
    reader.serve(c.now);
    const UpdateResult result = reader.update();
    ASSERT_EQ(result.outcome, UpdateResult::Outcome::updated) << result.problem;
    EXPECT_EQ(result.gone, 0);
    const FullBook updated = read_book(reader.book_file());
    const FullBook full = full_job(reader.server, reader.address());
    EXPECT_TRUE(updated.text == full.text);
    EXPECT_TRUE(full.text == testing::book_of(c.now));
    EXPECT_EQ(updated.chapters, full.chapters);
    EXPECT_EQ(updated.nav, full.nav);
    EXPECT_EQ(updated.entries, full.entries);
    EXPECT_EQ(result.chapters, static_cast<int>(c.now.size()));
    const auto states = reader.states();
    for (const auto& [link, kept] : c.kept) EXPECT_EQ(states.count(link), kept ? 1u : 0u) << link;
  }
}

TEST(Update, AChapterUnderANewLinkThatFailsKeepsItsTextUntilTheNewLinkAnswers) {
  Reader reader;
  const std::vector<SampleChapter> eight = chapters(8);
  reader.serve(eight);
  reader.first_job();
  std::vector<SampleChapter> now = eight;
  now[3] = chapter(4, 'n', "4b.html");
  reader.serve(now);
  reader.server.script(testing::chapter_path(1, now[3]),
                       std::vector<testing::HttpResponse>(3, testing::scripted_answer(404, "")));
  UpdateResult result = reader.update();
  ASSERT_EQ(result.outcome, UpdateResult::Outcome::updated) << result.problem;
  // Once, with the text it had: nothing is lost, and the new link is fetched again next time.
  EXPECT_TRUE(testing::read_file(reader.book_file()) == testing::book_of(eight));
  auto states = reader.states();
  EXPECT_EQ(states.count("4.html"), 0u);
  EXPECT_EQ(states.at("4b.html"), ChapterState::failed);
  result = reader.update();
  ASSERT_EQ(result.outcome, UpdateResult::Outcome::updated) << result.problem;
  EXPECT_TRUE(testing::read_file(reader.book_file()) == testing::book_of(now));
  EXPECT_EQ(reader.states().at("4b.html"), ChapterState::whole);
}

TEST(Update, EveryChapterThatShowsDoneIsAlreadyInTheLibrary) {
  Reader reader;
  // Three waves of a hundred workers: rows show done while others are still on their way.
  auto book = chapters(300);
  reader.server.put_book(1, book_title, book, 50ms);
  testing::Job job(reader.server, reader.program_dir, reader.library_file);
  job.start(1, reader.address());
  int looked = 0;
  while (!job.toolkit.wait_for_messages(1, 20ms)) {
    std::vector<Text> done;
    for (const auto& row : job.rows())
      if (row[1] == gbk<"下载完成">()) done.push_back(row[2]);
    if (done.empty()) continue;
    auto library = Library::open(reader.library_file, nullptr);
    ASSERT_TRUE(library);
    const auto books = library->books();
    ASSERT_EQ(books.size(), 1u);
    for (const Text& link : done) EXPECT_TRUE(library->text(books[0].id, link).has_value()) << link;
    ++looked;
  }
  EXPECT_GT(looked, 0);
  EXPECT_EQ(job.text("编辑框_链接"), reader.address());
}

TEST(Update, ALibraryThatCannotBeWrittenCostsTheJobNothingButALine) {
  Reader reader;
  reader.serve(chapters(5));
  fs::create_directories(reader.library_file.parent_path());
  testing::write_file(reader.library_file, std::string(8192, '\x7f'));
  const std::string before = testing::read_file(reader.library_file);
  testing::Job job(reader.server, reader.program_dir, reader.library_file);
  job.start(1, reader.address());
  ASSERT_TRUE(job.finished());
  const std::string message = gbk_to_utf8(job.toolkit.messages().front());
  EXPECT_EQ(message.substr(0, message.find('\n')), "小说下载完成！");
  EXPECT_NE(message.find("书库无法记录本书：书库 library " + reader.library_file.string()),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("file is not a database"), std::string::npos) << message;
  EXPECT_TRUE(testing::read_file(reader.book_file()) == testing::book_of(chapters(5)));
  EXPECT_TRUE(testing::read_file(reader.library_file) == before);
  // Nothing was written elsewhere: the folder holds the file as it was and nothing beside it.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(reader.library_file.parent_path()))
    beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{reader.library_file});
}

}  // namespace
}  // namespace lumetra
