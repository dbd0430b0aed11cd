// The shelf's side of the library on a real SQLite file: one row per book with its counts and
// new chapters, the read marks across reopening and an older file, removal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/library.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

void sql(const fs::path& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

LibraryBook book_at(const char* address, const char* title) {
  LibraryBook book;
  book.site_name = utf8_to_gbk("顶点小说");
  book.site_host = "www.x23us.com";
  book.catalog_address = address;
  book.title = utf8_to_gbk(title);
  return book;
}

// Stores the chapters ("text", "" failed, "*" a placeholder) as a job or an update does, then
// writes the book: its order and files.
void fetch_and_write(Library& library, std::int64_t book,
                     const std::vector<std::pair<const char*, const char*>>& chapters) {
  std::vector<LibraryRow> rows;
  int place = 0;
  for (const auto& [link, text] : chapters) {
    const bool placeholder = std::string(text) == "*";
    ASSERT_TRUE(library.store(
        book, {link, link, place++, placeholder ? Text("正在手打中") : Text(text), placeholder}))
        << library.error();
    rows.push_back({link, link});
  }
  ASSERT_TRUE(library.arrange(book, rows, false)) << library.error();
  ASSERT_TRUE(library.mark_updated(book)) << library.error();
}

const ShelfBook* find(const std::vector<ShelfBook>& shelf, std::int64_t id) {
  for (const ShelfBook& b : shelf)
    if (b.book.id == id) return &b;
  return nullptr;
}

// A library file of the test's own, open.
class Shelf : public ::testing::Test {
 protected:
  void SetUp() override {
    library = Library::open(file, &why);
    ASSERT_TRUE(library) << why;
  }
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  std::string why;
  std::unique_ptr<Library> library;
};

TEST_F(Shelf, CountsNewChaptersOnlyOnceTheFilesHoldThemAndUntilTheBookIsRead) {
  const std::int64_t a = library->record_book(book_at("http://a.test/1/", "甲"));
  const std::int64_t b = library->record_book(book_at("http://b.test/2/", "乙"));
  // Recorded but never written whole: nothing is new, and no read mark yet.
  ASSERT_TRUE(library->store(a, {"1.html", "1", 0, "one", false}));
  auto shelf = library->shelf();
  ASSERT_TRUE(shelf) << library->error();
  ASSERT_EQ(shelf->size(), 2u);
  EXPECT_EQ(find(*shelf, a)->fresh, 0);
  EXPECT_EQ(find(*shelf, a)->read, 0);
  EXPECT_EQ(find(*shelf, b)->book.chapters, 0);
  EXPECT_EQ(find(*shelf, b)->newest, 0);

  // The job's own chapters, however many, are not new once the book is written.
  std::vector<std::pair<const char*, const char*>> site = {
      {"1.html", "one"}, {"2.html", ""}, {"3.html", "*"}};
  fetch_and_write(*library, a, site);
  shelf = library->shelf();
  const ShelfBook* row = find(*shelf, a);
  EXPECT_EQ(row->book.chapters, 3);
  EXPECT_EQ(row->book.failed, 1);
  EXPECT_EQ(row->book.placeholders, 1);
  EXPECT_EQ(row->fresh, 0);
  EXPECT_EQ(row->read, row->book.updated);
  EXPECT_GE(row->newest, row->book.made);

  // An update fetching two new chapters: new only once written into the files (a stopped
  // update leaves them in the library alone).
  ASSERT_TRUE(library->store(a, {"4.html", "4", 3, "four", false}));
  ASSERT_TRUE(library->store(a, {"5.html", "5", 4, "five", false}));
  EXPECT_EQ(library->shelf_book(a)->fresh, 0);
  site.insert(site.end(), {{"4.html", "four"}, {"5.html", "five"}});
  fetch_and_write(*library, a, site);
  EXPECT_EQ(library->shelf_book(a)->fresh, 2);
  EXPECT_GT(library->shelf_book(a)->newest, library->shelf_book(a)->read);
  // Another update adds one more to the badge, unread still.
  site.push_back({"6.html", "six"});
  fetch_and_write(*library, a, site);
  EXPECT_EQ(library->shelf_book(a)->fresh, 3);

  // The badge is kept in the file: the same after reopening, gone once read.
  library.reset();
  library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  EXPECT_EQ(library->shelf_book(a)->fresh, 3);
  ASSERT_TRUE(library->mark_read(a)) << library->error();
  EXPECT_EQ(library->shelf_book(a)->fresh, 0);
  // A chapter first seen in the very second the book was read is new all the same.
  site.push_back({"7.html", "seven"});
  fetch_and_write(*library, a, site);
  EXPECT_EQ(library->shelf_book(a)->fresh, 1);
  // A book the library lacks is none, and no error.
  EXPECT_FALSE(library->shelf_book(a + b + 10));
  EXPECT_EQ(library->error(), "");
}

TEST_F(Shelf, SortsByTheNewestArrivalThenByTitle) {
  std::vector<std::int64_t> ids;
  for (const char* title : {"丙", "甲", "乙", "空"}) {
    ids.push_back(library->record_book(
        book_at(("http://x.test/" + std::to_string(ids.size()) + "/").c_str(), title)));
    if (std::string(title) != "空") fetch_and_write(*library, ids.back(), {{"1.html", "one"}});
  }
  // 丙's chapter arrived last; 甲 and 乙 at the same time.
  sql(file, "UPDATE chapters SET first_seen=1000; UPDATE chapters SET first_seen=2000 WHERE book=" +
                std::to_string(ids[0]));
  const auto shelf = library->shelf();
  ASSERT_TRUE(shelf) << library->error();
  std::vector<std::string> titles;
  for (const ShelfBook& b : *shelf) titles.push_back(gbk_to_utf8(b.book.title));
  // Titles compare by their GBK bytes (by reading, for the common characters): 甲 jia, 乙 yi.
  EXPECT_EQ(titles, (std::vector<std::string>{"丙", "甲", "乙", "空"}));
}

TEST_F(Shelf, ABookOfAnOlderLibraryIsReadAsLastWritten) {
  const std::int64_t id = library->record_book(book_at("http://a.test/1/", "甲"));
  fetch_and_write(*library, id, {{"1.html", "one"}, {"2.html", "two"}});
  library.reset();
  // As the version before the read marks left it, with a chapter its files lack.
  sql(file,
      "DROP INDEX chapters_by_arrival; ALTER TABLE books DROP COLUMN read_mark; "
      "UPDATE chapters SET first_seen=first_seen-100; UPDATE books SET updated=updated-50; "
      "UPDATE chapters SET first_seen=first_seen+60 WHERE link='2.html'; PRAGMA user_version=5");
  library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  const auto book = library->shelf_book(id);
  ASSERT_TRUE(book) << library->error();
  EXPECT_EQ(book->read, book->book.updated);
  EXPECT_EQ(book->fresh, 0);
  EXPECT_EQ(book->book.chapters, 2);
}

TEST_F(Shelf, ALibraryOfTheVersionBeforeTheStatesIndexCountsFailedAndPlaceholders) {
  const std::int64_t id = library->record_book(book_at("http://a.test/1/", "甲"));
  fetch_and_write(*library, id,
                  {{"1.html", "one"}, {"2.html", ""}, {"3.html", "*"}, {"4.html", "*"}});
  // The site no longer lists a placeholder: kept, but no longer waiting for its text.
  fetch_and_write(*library, id, {{"1.html", "one"}, {"2.html", ""}, {"3.html", "*"}});
  library.reset();
  sql(file, "DROP INDEX chapters_by_state; PRAGMA user_version=6");
  library = Library::open(file, &why);
  ASSERT_TRUE(library) << why;
  const auto book = library->shelf_book(id);
  ASSERT_TRUE(book) << library->error();
  EXPECT_EQ(book->book.chapters, 4);
  EXPECT_EQ(book->book.failed, 1);
  EXPECT_EQ(book->book.placeholders, 1);
  // The step made the index again, and stamped the file.
  library.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM sqlite_master WHERE "
                               "name='chapters_by_state'), (SELECT user_version FROM "
                               "pragma_user_version)",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 1);
  EXPECT_EQ(sqlite3_column_int(s, 1), 7);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(Shelf, RemovingABookForgetsItsChaptersAndRowsAndNoOtherBook) {
  const std::int64_t a = library->record_book(book_at("http://a.test/1/", "甲"));
  const std::int64_t b = library->record_book(book_at("http://b.test/2/", "乙"));
  fetch_and_write(*library, a, {{"1.html", "one"}, {"2.html", "two"}});
  fetch_and_write(*library, b, {{"1.html", "uno"}});
  ASSERT_TRUE(library->remove_book(a)) << library->error();
  ASSERT_TRUE(library->remove_book(a)) << library->error();  // not there: nothing to do
  const auto shelf = library->shelf();
  ASSERT_TRUE(shelf);
  ASSERT_EQ(shelf->size(), 1u);
  EXPECT_EQ(shelf->front().book.id, b);
  EXPECT_EQ(library->text(b, "1.html"), Text("uno"));
  EXPECT_TRUE(library->chapters(a)->empty());
  // Nothing of it is left in any table, nor comes back when the same catalog is downloaded
  // again: that is a new book.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM chapters WHERE book=?1) + (SELECT "
                               "count(*) FROM book_rows WHERE book=?1)",
                               -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(s, 1, a);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  const std::int64_t again = library->record_book(book_at("http://a.test/1/", "甲"));
  EXPECT_EQ(library->shelf_book(again)->book.chapters, 0);
}

TEST(ShelfFiles, TellWhetherABooksFilesAreWhereTheLibrarySays) {
  TempDir dir;
  const fs::path txt = dir.path() / "书.txt", epub = dir.path() / "书.epub";
  testing::write_file(txt, "text");
  testing::write_file(epub, "epub");
  struct Case {
    const char* name;
    std::string book_path, epub_path;
    bool present;
  };
  const Case cases[] = {
      {"both there", txt, epub, true},
      {"no EPUB recorded", txt, "", true},
      {"text book moved", (dir.path() / "moved.txt").string(), epub, false},
      {"EPUB deleted", txt, (dir.path() / "gone.epub").string(), false},
      {"path unknown", "", "", false},
      {"a folder by the name", dir.path().string(), "", false},
  };
  for (const Case& c : cases) {
    LibraryBook book;
    book.book_path = c.book_path;
    book.epub_path = c.epub_path;
    EXPECT_EQ(book_files_present(book), c.present) << c.name;
  }
}

}  // namespace
}  // namespace lumetra
