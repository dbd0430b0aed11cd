// The library on a real SQLite file: what it refuses to open, how chapters are stored and
// replaced, the book's order as the site's catalog changes, and the recorder's batches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/library.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

void sql(const fs::path& file, const char* statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

LibraryBook sample_book() {
  LibraryBook book;
  book.site_name = utf8_to_gbk("顶点小说");
  book.site_host = "www.x23us.com";
  book.catalog_address = "http://127.0.0.1/html/1/1001/";
  return book;
}

std::vector<LibraryChapter> chapters_of(Library& library, std::int64_t book) {
  std::optional<std::vector<LibraryChapter>> chapters = library.chapters(book);
  EXPECT_TRUE(chapters) << library.error();
  return chapters ? std::move(*chapters) : std::vector<LibraryChapter>{};
}

std::vector<Text> order_of(Library& library, std::int64_t book) {
  std::vector<Text> links;
  for (const LibraryChapter& c : chapters_of(library, book)) links.push_back(c.link);
  return links;
}

std::vector<LibraryRow> rows(std::initializer_list<const char*> links) {
  std::vector<LibraryRow> out;
  for (const char* link : links) out.push_back({link, Text("title of ") + link});
  return out;
}

// What `open` says about a file, run as a user other than root when the test runs as root (root
// writes any file, whatever its mode).
std::string open_error_unprivileged(const fs::path& file) {
  if (geteuid() != 0) {
    std::string why;
    return Library::open(file, &why) ? std::string() : why;
  }
  int out[2];
  if (pipe(out) != 0) return "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string why;
    const bool opened = Library::open(file, &why) != nullptr;
    if (!opened && write(out[1], why.data(), why.size()) < 0) _exit(4);
    _exit(opened ? 0 : 1);
  }
  close(out[1]);
  std::string why;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return why;
}

TEST(Library, OpensAFreshFileAndAgainAndRefusesFilesItCannotUse) {
  TempDir dir;
  const fs::path file = dir.path() / "data" / "lumetra" / "library.sqlite3";
  {
    std::string why;
    auto library = Library::open(file, &why);
    ASSERT_TRUE(library) << why;
    EXPECT_NE(library->record_book(sample_book()), 0) << library->error();
  }
  // Opened again, the same book is found, not made twice.
  {
    std::string why;
    auto library = Library::open(file, &why);
    ASSERT_TRUE(library) << why;
    EXPECT_EQ(library->record_book(sample_book()), 1);
    EXPECT_EQ(library->books().size(), 1u);
  }

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string says;
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& f) { testing::write_file(f, std::string(4096, 'x')); },
       "file is not a database (26)"},
      {"a newer library",
       [&](const fs::path& f) {
         fs::copy_file(file, f);
         sql(f, "PRAGMA user_version=8");
       },
       "made by a newer Lumetra (schema version 8, this one knows up to 7)"},
      {"another program's database",
       [](const fs::path& f) { sql(f, "CREATE TABLE notes(x); PRAGMA application_id=42"); },
       "not a Lumetra library (application_id 42"},
      {"another program's database without an id",
       [](const fs::path& f) { sql(f, "CREATE TABLE notes(x)"); },
       "not a Lumetra library (a database with other tables)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path other = dir.path() / (std::string(c.name) + ".sqlite3");
    c.make(other);
    const std::string before = testing::read_file(other);
    std::string why;
    EXPECT_FALSE(Library::open(other, &why));
    EXPECT_NE(why.find(other.string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_TRUE(testing::read_file(other) == before);  // nothing written into it
  }

  // A library the user may only read.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(file.parent_path().parent_path(), fs::perms::all);
  fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string why = open_error_unprivileged(file);
  EXPECT_NE(why.find("read-only"), std::string::npos) << why;
}

TEST(Library, ProcessesThatOpenANewLibraryAtOnceAllOpenIt) {
  // A timer's update and a job started together on a machine without a library yet: each
  // sees the file half made by the other.
  TempDir dir;
  for (int round = 0; round < 30; ++round) {
    const fs::path file = dir.path() / std::to_string(round) / "library.sqlite3";
    std::vector<pid_t> children;
    for (int k = 0; k < 4; ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        std::string why;
        const bool opened = Library::open(file, &why) != nullptr;
        if (!opened) std::fprintf(stderr, "%s\n", why.c_str());
        _exit(opened ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
}

TEST(Library, StoresChaptersByLinkAndReplacesATextOnlyWhenItChanged) {
  TempDir dir;
  auto library = Library::open(dir.path() / "library.sqlite3", nullptr);
  ASSERT_TRUE(library);
  const std::int64_t book = library->record_book(sample_book());
  const Text long_text(5000, 'a');
  struct Step {
    const char* what;
    FetchedChapter chapter;
    bool changed;
    ChapterState state;
    Text stored;
  };
  const Step steps[] = {
      {"first placeholder",
       {"1.html", "c1", 0, "soon", true},
       true,
       ChapterState::placeholder,
       "soon"},
      {"the real text",
       {"1.html", "c1", 0, long_text, false},
       true,
       ChapterState::whole,
       long_text},
      {"the same text again",
       {"1.html", "c1", 0, long_text, false},
       false,
       ChapterState::whole,
       long_text},
      {"a failed fetch keeps the text",
       {"1.html", "c1", 0, "", false},
       false,
       ChapterState::whole,
       long_text},
      {"an edit",
       {"1.html", "c1 new", 0, long_text + "!", false},
       true,
       ChapterState::whole,
       long_text + "!"},
      {"a placeholder keeps the whole text",
       {"1.html", "c1 new", 0, "soon", true},
       false,
       ChapterState::whole,
       long_text + "!"},
      {"a new chapter that failed", {"2.html", "c2", 1, "", false}, true, ChapterState::failed, ""},
      {"that chapter come back",
       {"2.html", "c2", 1, "back", false},
       true,
       ChapterState::whole,
       "back"},
      // A short text, as long as the one it replaces.
      {"a short text edited",
       {"2.html", "c2", 1, "bank", false},
       true,
       ChapterState::whole,
       "bank"},
      {"a placeholder", {"3.html", "c3", 2, "soon", true}, true, ChapterState::placeholder, "soon"},
      {"another placeholder replaces it",
       {"3.html", "c3", 2, "later", true},
       true,
       ChapterState::placeholder,
       "later"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    bool changed = !step.changed;
    ASSERT_TRUE(library->store(book, step.chapter, &changed)) << library->error();
    EXPECT_EQ(changed, step.changed);
    EXPECT_EQ(library->text(book, step.chapter.link), step.stored);
    for (const LibraryChapter& c : chapters_of(*library, book))
      if (c.link == step.chapter.link) {
        EXPECT_EQ(c.state, step.state);
        EXPECT_EQ(c.hash, text_hash(step.stored));
      }
  }
  // Texts come back in order, one at a time; the stored bytes are the compressed text.
  std::vector<Text> texts;
  ASSERT_TRUE(library->each_text(book, [&](int, Text t) {
    texts.push_back(std::move(t));
    return true;
  }));
  EXPECT_EQ(texts, (std::vector<Text>{long_text + "!", "bank", "later"}));
  EXPECT_LT(Library::pack(long_text).compressed.size(), 100u);
}

TEST(Library, ADamagedSizeIsADamagedTextNotAnAllocation) {
  // A size no text has would have the library ask for that much memory, and the program end.
  for (const char* size : {"9000000000000000000", "-1", "5001", "4999"}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const fs::path file = dir.path() / "library.sqlite3";
    auto library = Library::open(file, nullptr);
    ASSERT_TRUE(library);
    const std::int64_t book = library->record_book(sample_book());
    ASSERT_TRUE(library->store(book, {"1.html", "c1", 0, Text(5000, 'a'), false}));
    ASSERT_TRUE(library->store(book, {"2.html", "c2", 1, Text(5000, 'b'), false}));
    sql(file,
        (std::string("UPDATE chapters SET size=") + size + " WHERE link=x'312e68746d6c'").c_str());
    EXPECT_FALSE(library->each_text(book, [](int, Text) { return true; }));
    EXPECT_NE(library->error().find("a chapter's text is damaged"), std::string::npos)
        << library->error();
    EXPECT_FALSE(library->text(book, "1.html"));
    EXPECT_EQ(library->text(book, "2.html"), Text(5000, 'b'));
  }
}

TEST(Library, ALibraryOfTheFirstVersionHasItsChaptersPackedAgain) {
  // The first version kept raw deflate and other hashes: left as they were, no text could be
  // read, and every chapter an update fetches again would count as changed.
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  const Text text = utf8_to_gbk("第一章 天色渐暗，山间的小路上只剩下他一个人的脚步声。\r\n");
  {
    auto library = Library::open(file, nullptr);
    ASSERT_TRUE(library);
    const std::int64_t book = library->record_book(sample_book());
    ASSERT_TRUE(library->store(book, {"1.html", "c1", 0, text, false}));
    ASSERT_TRUE(library->store(book, {"2.html", "c2", 1, "", false}));
  }
  // As the first version wrote them.
  std::string deflated(compressBound(text.size()), '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  std::string hex;
  for (unsigned char c : deflated)
    hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  sql(file, ("UPDATE chapters SET hash=12345, text=x'" + hex +
             "' WHERE place=0; UPDATE chapters SET hash=1 WHERE place=1;"
             "PRAGMA user_version=1")
                .c_str());

  std::string why;
  auto library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  const std::vector<LibraryChapter> chapters = chapters_of(*library, 1);
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_EQ(chapters[0].hash, text_hash(text));
  EXPECT_EQ(chapters[1].hash, text_hash(""));
  EXPECT_EQ(library->text(1, "1.html"), text);
  bool changed = true;
  ASSERT_TRUE(library->store(1, {"1.html", "c1", 0, text, false}, &changed));
  EXPECT_FALSE(changed);
  // A first-version text that cannot be read, or whose size is damaged: the library is not
  // opened, and says why.
  library.reset();
  for (const std::string& damage : {"text=x'" + hex + "', size=9000000000000000000",
                                    "text=x'00ff00ff', size=" + std::to_string(text.size())}) {
    sql(file, ("UPDATE chapters SET " + damage + " WHERE place=0; PRAGMA user_version=1").c_str());
    EXPECT_FALSE(Library::open(file, &why));
    EXPECT_NE(why.find("a chapter's text is damaged"), std::string::npos) << why;
  }
}

TEST(Library, ALibraryOfTheSecondVersionGainsAuthorsAndKeepsItsBooks) {
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  const Text text = utf8_to_gbk("第一章 天色渐暗，山间的小路上只剩下他一个人的脚步声。\r\n");
  {
    auto library = Library::open(file, nullptr);
    ASSERT_TRUE(library);
    LibraryBook book = sample_book();
    book.title = utf8_to_gbk("示例小说");
    const std::int64_t id = library->record_book(book);
    ASSERT_TRUE(library->store(id, {"1.html", "c1", 0, text, false}));
  }
  // As the second version left it: no author anywhere.
  sql(file, "ALTER TABLE books DROP COLUMN author; PRAGMA user_version=2");

  std::string why;
  auto library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  std::vector<LibraryBook> books = library->books();
  ASSERT_EQ(books.size(), 1u) << library->error();
  EXPECT_EQ(books[0].title, utf8_to_gbk("示例小说"));
  EXPECT_EQ(books[0].author, "");
  EXPECT_EQ(library->text(books[0].id, "1.html"), text);
  ASSERT_TRUE(library->set_author(books[0].id, utf8_to_gbk("张三")));
  EXPECT_EQ(library->books().at(0).author, utf8_to_gbk("张三"));
  library.reset();
  // Opened again, the file is of this version and keeps what it was given.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 7);
  sqlite3_finalize(s);
  sqlite3_close(db);
  library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  EXPECT_EQ(library->books().at(0).author, utf8_to_gbk("张三"));
}

TEST(Library, TakesTheSitesOrderAndKeepsWhatTheSiteDroppedAtItsPlace) {
  TempDir dir;
  auto library = Library::open(dir.path() / "library.sqlite3", nullptr);
  ASSERT_TRUE(library);
  const std::int64_t book = library->record_book(sample_book());
  for (const char* link : {"a", "b", "c", "d", "x"})
    ASSERT_TRUE(library->store(book, {link, link, 0, "text", false}));
  struct Case {
    const char* what;
    std::vector<LibraryRow> catalog;
    bool prune;
    int gone;
    std::vector<Text> order;
  };
  const Case cases[] = {
      {"as listed", rows({"a", "b", "c", "d", "x"}), false, 0, {"a", "b", "c", "d", "x"}},
      {"reordered", rows({"d", "a", "c", "b", "x"}), false, 0, {"d", "a", "c", "b", "x"}},
      // The first chapter "d" and "c" leave: "d" stays first, "c" after "a", which it followed.
      {"two dropped", rows({"b", "a", "x"}), false, 2, {"d", "b", "a", "c", "x"}},
      {"dropped ones stay dropped", rows({"a", "b", "x"}), false, 2, {"d", "a", "c", "b", "x"}},
      {"one comes back", rows({"a", "c", "b", "x"}), false, 1, {"d", "a", "c", "b", "x"}},
      {"pruned", rows({"a", "c", "b", "x"}), true, 1, {"a", "c", "b", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(library->arrange(book, c.catalog, c.prune), c.gone) << library->error();
    EXPECT_EQ(order_of(*library, book), c.order);
    for (const LibraryChapter& ch : chapters_of(*library, book)) {
      const bool listed = std::any_of(c.catalog.begin(), c.catalog.end(),
                                      [&](const LibraryRow& r) { return r.link == ch.link; });
      EXPECT_EQ(ch.state == ChapterState::gone, !listed) << ch.link;
      if (listed) {
        EXPECT_EQ(ch.title, "title of " + ch.link);  // the catalog's title
      }
    }
  }
}

TEST(Library, AChapterUnderANewLinkAtItsPlaceIsShownOnceAndANamesakeElsewhereIsNot) {
  TempDir dir;
  auto library = Library::open(dir.path() / "library.sqlite3", nullptr);
  ASSERT_TRUE(library);
  const std::int64_t book = library->record_book(sample_book());
  // Two chapters of one title ("番外"), as sites have.
  const std::vector<LibraryRow> first = {{"a", "t1"}, {"b", "extra"}, {"c", "extra"}, {"d", "t3"}};
  for (std::size_t i = 0; i < first.size(); ++i)
    ASSERT_TRUE(library->store(book, {first[i].link, first[i].title, int(i), "text", false}));
  ASSERT_EQ(library->arrange(book, first, false), 0);
  // "b" leaves; "c" of the same title was in the book already: "b" is kept, gone.
  ASSERT_EQ(library->arrange(book, {{"a", "t1"}, {"c", "extra"}, {"d", "t3"}}, false), 1);
  EXPECT_EQ(order_of(*library, book), (std::vector<Text>{"a", "b", "c", "d"}));
  // "d" moves to "d2" under its title, at its place: one chapter, the new link.
  ASSERT_TRUE(library->store(book, {"d2", "t3", 2, "new text", false}));
  ASSERT_EQ(library->arrange(book, {{"a", "t1"}, {"c", "extra"}, {"d2", "t3"}}, false), 1);
  EXPECT_EQ(order_of(*library, book), (std::vector<Text>{"a", "b", "c", "d2"}));
  EXPECT_FALSE(library->text(book, "d"));
  // A new link of another title, or at another place, is another chapter.
  ASSERT_TRUE(library->store(book, {"e", "t4", 0, "text", false}));
  ASSERT_TRUE(library->store(book, {"c2", "extra", 3, "text", false}));
  ASSERT_EQ(library->arrange(book, {{"e", "t4"}, {"a", "t1"}, {"d2", "t3"}, {"c2", "extra"}}, true),
            2);
  EXPECT_EQ(order_of(*library, book), (std::vector<Text>{"e", "a", "d2", "c2"}));
}

TEST(Library, TheRecorderCommitsEveryChapterOfAHundredWorkersBeforeItAnswers) {
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  {
    LibraryRecorder recorder(file);
    ASSERT_TRUE(recorder.begin_book(sample_book())) << recorder.error();
    // Half the workers wait for each chapter; the others hand theirs on and are told, on the
    // writer's thread, once it is committed.
    std::mutex told_mutex;
    std::vector<int> told;
    std::vector<std::thread> workers;
    for (int w = 0; w < 100; ++w)
      workers.emplace_back([&, w] {
        for (int i = w; i < 1000; i += 100) {
          const Text link = std::to_string(i) + ".html";
          const Text text(3000, char('a' + i % 26));
          if (w % 2 == 1) {
            EXPECT_TRUE(recorder.hand(
                {link, "t" + link, i, text, false}, [&, i, link, text](bool recorded) {
                  EXPECT_TRUE(recorded);
                  if (i % 97 == 0) {
                    EXPECT_EQ(Library::open(file, nullptr)->text(1, link), text);
                  }
                  std::lock_guard lock(told_mutex);
                  told.push_back(i);
                }));
            continue;
          }
          EXPECT_TRUE(recorder.record({link, "t" + link, i, text, false}));
          // Committed: another connection sees it at once.
          if (i % 97 == 0) {
            EXPECT_EQ(Library::open(file, nullptr)->text(1, link), text);
          }
        }
      });
    for (auto& t : workers) t.join();
    std::vector<LibraryRow> catalog;
    for (int i = 0; i < 1000; ++i)
      catalog.push_back({std::to_string(i) + ".html", "row " + std::to_string(i)});
    EXPECT_TRUE(recorder.finish_book(catalog));
    EXPECT_EQ(recorder.error(), "");
    std::lock_guard lock(told_mutex);
    EXPECT_EQ(told.size(), 500u);  // each once, all before the book was finished
    EXPECT_EQ(std::set<int>(told.begin(), told.end()).size(), 500u);
  }
  auto library = Library::open(file, nullptr);
  const auto books = library->books();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].chapters, 1000);
  EXPECT_NE(books[0].updated, 0);
  // The book's rows as the catalog gave them, each link with its own title.
  const std::vector<LibraryChapter> held = chapters_of(*library, books[0].id);
  ASSERT_EQ(held.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(held[i].link, std::to_string(i) + ".html");
    EXPECT_EQ(held[i].title, "row " + std::to_string(i));
  }
  // A library that cannot be opened records nothing and says why at once.
  testing::write_file(dir.path() / "broken.sqlite3", "not a database at all, not even close....");
  LibraryRecorder broken(dir.path() / "broken.sqlite3");
  EXPECT_FALSE(broken.begin_book(sample_book()));
  EXPECT_FALSE(broken.record({"1.html", "t", 0, "text", false}));
  EXPECT_FALSE(broken.hand({"1.html", "t", 0, "text", false},
                           [](bool) { ADD_FAILURE() << "told of a chapter it never took"; }));
  EXPECT_NE(broken.error().find("file is not a database"), std::string::npos) << broken.error();
}

TEST(Library, FindsABookByTitleAddressOrFileAndLivesWhereXdgSays) {
  TempDir dir;
  auto library = Library::open(dir.path() / "library.sqlite3", nullptr);
  ASSERT_TRUE(library);
  LibraryBook book = sample_book();
  book.title = utf8_to_gbk("示例小说");
  book.book_path = (dir.path() / "小说下载" / "示例小说.txt").string();
  book.epub_path = (dir.path() / "小说下载" / "示例小说.epub").string();
  library->record_book(book);
  for (const std::string& given :
       {std::string("示例小说"), std::string("http://127.0.0.1/html/1/1001/"), book.book_path,
        book.epub_path, (dir.path() / "小说下载" / ".." / "小说下载" / "示例小说.txt").string()})
    EXPECT_EQ(library->find_books(given).size(), 1u) << given;
  EXPECT_TRUE(library->find_books("另一本").empty());
  // A title with characters GBK has not (a UTF-8 site's) is found by its title as well.
  LibraryBook beyond = sample_book();
  beyond.catalog_address = "http://127.0.0.1/beyond/";
  beyond.title = utf8_to_gb18030("星河\xF0\x9F\x98\x80旅人");
  library->record_book(beyond);
  EXPECT_EQ(library->find_books("星河\xF0\x9F\x98\x80旅人").size(), 1u);
  EXPECT_TRUE(library->find_books("\xF0\x9F\x98\x80").empty());

  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(library_file(), fs::path("/data/x/lumetra/library.sqlite3"));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/reader", 1);
  EXPECT_EQ(library_file(), fs::path("/home/reader/.local/share/lumetra/library.sqlite3"));
}

TEST(Library, ACatalogTypedAnyWayIsOneBookAndEachFolderItsOwn) {
  // What the web reads as the same address keys the same book; the path and query never change.
  const std::pair<const char*, const char*> addresses[] = {
      {"http://www.example.com/Book/1/", "http://www.example.com/Book/1/"},
      {"www.example.com/Book/1/", "http://www.example.com/Book/1/"},
      {"HTTP://WWW.Example.COM/Book/1/", "http://www.example.com/Book/1/"},
      {"http://www.example.com:80/Book/1/", "http://www.example.com/Book/1/"},
      {"http://www.example.com/Book/1/#top", "http://www.example.com/Book/1/"},
      {"www.example.com:80/Book/1/#list", "http://www.example.com/Book/1/"},
      {"https://www.example.com:443/Book/?Id=B#x", "https://www.example.com/Book/?Id=B"},
      {"https://www.example.com:80/x", "https://www.example.com:80/x"},
      {"http://Example.com:8080/x", "http://example.com:8080/x"},
      {"127.0.0.1:8080/Index.HTML", "http://127.0.0.1:8080/Index.HTML"},
      {"http://User:Pw@Example.com/x", "http://User:Pw@example.com/x"},
      {"http://[::1]:80/x", "http://[::1]/x"},
      {"http://Example.com?Q=A/B", "http://example.com?Q=A/B"},
  };
  for (const auto& [typed, normal] : addresses) EXPECT_EQ(normal_address(typed), normal) << typed;
  // A chapter's link is keyed so where it is an address; a bare name stays as it is.
  const std::pair<const char*, const char*> links[] = {
      {"WWW.Example.com/Book/1/2.html", "http://www.example.com/Book/1/2.html"},
      {"HTTP://www.example.com:80/Book/1/2.html#p2", "http://www.example.com/Book/1/2.html#p2"},
      {"HTTP://Example.com#P2", "http://example.com#P2"},
      {"Chapter2.HTML", "Chapter2.HTML"},
      {"Book/2.html", "Book/2.html"},
      {"?Page=2", "?Page=2"},
  };
  for (const auto& [link, key] : links) EXPECT_EQ(chapter_key(link), key) << link;

  TempDir dir;
  auto library = Library::open(dir.path() / "library.sqlite3", nullptr);
  ASSERT_TRUE(library);
  LibraryBook book = sample_book();
  book.folder = (dir.path() / "a" / "小说下载").string();
  Text first_name;
  book.catalog_address = addresses[1].first;
  const std::int64_t id = library->record_book(book, &first_name);
  ASSERT_NE(id, 0) << library->error();
  EXPECT_EQ(first_name, "http://www.example.com/Book/1/");
  ASSERT_TRUE(library->store(id, {"www.example.com/Book/1/1.html", "c1", 0, "text", false}));
  for (const auto& [typed, normal] : addresses) {
    if (std::string_view(normal) != "http://www.example.com/Book/1/") continue;
    book.catalog_address = typed;
    Text name;
    EXPECT_EQ(library->record_book(book, &name), id) << typed;
    EXPECT_EQ(name, first_name) << typed;
    // The chapter, found through the catalog typed so, is the one the library holds (a link
    // made after a "#fragment" is another).
    if (std::string_view(typed).find('#') == std::string_view::npos) {
      EXPECT_EQ(library->text(id, std::string(typed) + "1.html"), Text("text")) << typed;
    }
  }
  ASSERT_EQ(library->arrange(id, {{"HTTP://WWW.EXAMPLE.COM/Book/1/1.html", "c1"}}, false), 0);
  EXPECT_EQ(library->books().size(), 1u);
  // The same catalog into another folder is another book, with its own files.
  book.folder = (dir.path() / "b" / "小说下载").string();
  const std::int64_t second = library->record_book(book);
  EXPECT_NE(second, id);
  ASSERT_TRUE(library->set_title(second, "t", book.folder + "/t.txt", book.folder + "/t.epub"));
  const std::vector<LibraryBook> found = library->find_books("WWW.example.com/Book/1/#x");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].folder, (dir.path() / "a" / "小说下载").string());
  EXPECT_EQ(found[1].folder, (dir.path() / "b" / "小说下载").string());
  EXPECT_EQ(library->find_books(book.folder + "/t.txt").size(), 1u);
}

TEST(Library, ALibraryOfTheSecondVersionKeepsItsBooksAndTheirIdentifiers) {
  // A second-version library as that version made it: books keyed by the address as typed, so
  // one catalog typed two ways into one folder made two books.
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  const fs::path a = dir.path() / "a" / "小说下载", b = dir.path() / "b" / "小说下载";
  const Text text = utf8_to_gbk("第一章 天色渐暗，山间的小路上只剩下他一个人的脚步声。\r\n");
  const Library::Packed packed = Library::pack(text);
  auto blob = [](std::string_view bytes) {
    std::string out = "x'";
    for (unsigned char c : bytes)
      out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out + "'";
  };
  const std::string site = blob(utf8_to_gbk("顶点小说"));
  const std::string version_2 = R"(
CREATE TABLE books(
  id INTEGER PRIMARY KEY,
  site_name BLOB NOT NULL,
  site_host BLOB NOT NULL,
  site_file TEXT NOT NULL DEFAULT '',
  catalog_address BLOB NOT NULL,
  title BLOB NOT NULL DEFAULT x'',
  book_path TEXT NOT NULL DEFAULT '',
  epub_path TEXT NOT NULL DEFAULT '',
  made INTEGER NOT NULL,
  updated INTEGER NOT NULL DEFAULT 0,
  UNIQUE(site_name, catalog_address));
CREATE TABLE chapters(
  book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  link BLOB NOT NULL,
  title BLOB NOT NULL,
  place INTEGER NOT NULL,
  state INTEGER NOT NULL,
  gone INTEGER NOT NULL DEFAULT 0,
  text BLOB NOT NULL,
  size INTEGER NOT NULL,
  hash INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_fetched INTEGER NOT NULL,
  UNIQUE(book, link));
INSERT INTO books VALUES(1, )" + site +
                                R"(, 'www.x23us.com', '', 'www.example.com/b/', 'one',
  ')" + (a / "one.txt").string() +
                                R"(', ')" + (a / "one.epub").string() + R"(', 10, 300);
INSERT INTO books VALUES(2, )" + site +
                                R"(, 'www.x23us.com', '', 'http://www.example.com/b/',
  'one', ')" + (a / "one.txt").string() +
                                R"(', ')" + (a / "one.epub").string() + R"(', 20, 200);
INSERT INTO books VALUES(3, )" + site +
                                R"(, 'www.x23us.com', '', 'HTTP://Other.example/c/',
  'two', ')" + (b / "two.txt").string() +
                                R"(', '', 30, 0);
INSERT INTO chapters VALUES(1, 'www.example.com/b/1.html', 'c1', 0, 0, 0, )" +
                                blob(packed.compressed) + ", " + std::to_string(packed.size) +
                                ", " + std::to_string(static_cast<std::int64_t>(packed.hash)) +
                                R"(, 10, 10);
INSERT INTO chapters VALUES(3, 'HTTP://Other.example/c/1.html', 'c1', 0, 1, 0, x'', 0, 0, 30, 30);
PRAGMA application_id=1280658772; PRAGMA user_version=2;)";
  sql(file, version_2.c_str());

  std::string why;
  auto library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  const std::vector<LibraryBook> books = library->books();
  ASSERT_EQ(books.size(), 3u);
  // Each book keeps its files and the identifier its EPUB was written with.
  const char* names[] = {"www.example.com/b/", "http://www.example.com/b/",
                         "HTTP://Other.example/c/"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(books[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(books[i].catalog_address, names[i]);
    EXPECT_EQ(books[i].epub_address, names[i]);
    EXPECT_EQ(books[i].folder, (i < 2 ? a : b).string());
  }
  EXPECT_EQ(books[0].book_path, (a / "one.txt").string());
  EXPECT_EQ(books[0].chapters, 1);
  EXPECT_EQ(books[0].updated, 300);
  // The book whose address was typed normal holds the key; the other stays, found by its id.
  LibraryBook typed = sample_book();
  typed.catalog_address = "WWW.example.com/b/#top";
  typed.folder = a.string();
  Text name;
  EXPECT_EQ(library->record_book(typed, &name), 2);
  EXPECT_EQ(name, "http://www.example.com/b/");
  typed.catalog_address = "other.example/c/";
  typed.folder = b.string();
  EXPECT_EQ(library->record_book(typed, &name), 3);
  EXPECT_EQ(name, "HTTP://Other.example/c/");
  typed.id = 1;
  EXPECT_EQ(library->record_book(typed, &name), 1);
  EXPECT_EQ(name, "www.example.com/b/");
  // Chapters are keyed as links are now, their texts as they were.
  EXPECT_EQ(order_of(*library, 1), std::vector<Text>{"http://www.example.com/b/1.html"});
  EXPECT_EQ(library->text(1, "www.example.com/b/1.html"), text);
  EXPECT_EQ(order_of(*library, 3), std::vector<Text>{"http://other.example/c/1.html"});
  EXPECT_EQ(library->books().size(), 3u);
  // A chapter still belongs to its book: removing the book takes its chapters.
  library.reset();
  sql(file, "PRAGMA foreign_keys=ON; DELETE FROM books WHERE id=3");
  library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  EXPECT_TRUE(chapters_of(*library, 3).empty());

  // A column of the books that the step does not know is never dropped with the old table: the
  // library is not opened, and says which.
  const fs::path other = dir.path() / "other.sqlite3";
  sql(other, (version_2 + "ALTER TABLE books ADD COLUMN notes TEXT;").c_str());
  EXPECT_FALSE(Library::open(other, &why));
  EXPECT_NE(why.find("would lose their column notes"), std::string::npos) << why;
}

}  // namespace
}  // namespace lumetra
