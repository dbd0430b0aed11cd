#include "library/library.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "library/internal.h"
#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;
using namespace library_internal;

std::int64_t Library::record_book(const LibraryBook& book, Text* epub_address) {
  std::int64_t id = 0;
  const Text key = normal_address(book.catalog_address);
  const std::string folder = book.folder.empty() ? std::string() : comparable_path(book.folder);
  const bool ok = write([&] {
    // A book the caller names by its id is that one (an older book may keep a key of its own).
    sqlite3_stmt* s = statement(find_book_slot,
                                "SELECT id, epub_address FROM books WHERE id=? OR (?=0 AND "
                                "site_name=? AND address_key=? AND folder=?)",
                                "look up a book");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, book.id);
    sqlite3_bind_int64(s, 2, book.id);
    bind_text(s, 3, book.site_name);
    bind_text(s, 4, key);
    sqlite3_bind_text(s, 5, folder.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      id = sqlite3_column_int64(s, 0);
      if (epub_address) *epub_address = Text(column_text(s, 1));
      sqlite3_reset(s);
    } else if (rc != SQLITE_DONE) {
      return fail("looking up a book", rc);
    } else if (book.id != 0) {
      error_ = "书库 library " + file_.string() + ": the book is no longer in the library";
      return false;
    } else {
      sqlite3_stmt* i = statement(insert_book_slot,
                                  "INSERT INTO books(site_name,site_host,site_file,"
                                  "catalog_address,address_key,folder,epub_address,made) "
                                  "VALUES(?,?,?,?,?,?,?,?)",
                                  "add a book");
      if (!i) return false;
      const Text& named = book.epub_address.empty() ? key : book.epub_address;
      bind_text(i, 1, book.site_name);
      bind_text(i, 2, book.site_host);
      sqlite3_bind_text(i, 3, book.site_file.c_str(), -1, SQLITE_TRANSIENT);
      bind_text(i, 4, book.catalog_address);
      bind_text(i, 5, key);
      sqlite3_bind_text(i, 6, folder.c_str(), -1, SQLITE_TRANSIENT);
      bind_text(i, 7, named);
      sqlite3_bind_int64(i, 8, book.made ? book.made : now_seconds());
      rc = sqlite3_step(i);
      if (rc != SQLITE_DONE) return fail("adding a book", rc);
      id = sqlite3_last_insert_rowid(db_);
      if (epub_address) *epub_address = named;
    }
    if (!book.title.empty() || !book.book_path.empty())
      return set_title(id, book.title, book.book_path, book.epub_path);
    return true;
  });
  return ok ? id : 0;
}

bool Library::set_title(std::int64_t book, const Text& title, const std::string& book_path,
                        const std::string& epub_path) {
  return write([&] {
    sqlite3_stmt* s =
        statement(set_title_slot, "UPDATE books SET title=?, book_path=?, epub_path=? WHERE id=?",
                  "name a book");
    if (!s) return false;
    bind_text(s, 1, title);
    sqlite3_bind_text(s, 2, book_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, epub_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 4, book);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || fail("naming a book", rc);
  });
}

bool Library::set_author(std::int64_t book, const Text& author) {
  return write([&] {
    sqlite3_stmt* s =
        statement(set_author_slot, "UPDATE books SET author=? WHERE id=?", "name a book's author");
    if (!s) return false;
    bind_text(s, 1, author);
    sqlite3_bind_int64(s, 2, book);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || fail("naming a book's author", rc);
  });
}

bool Library::mark_updated(std::int64_t book) {
  return write([&] {
    // Later than the last time, even within the same second: a chapter first seen since then
    // was not in the files written then. The first time, the reader has seen every chapter:
    // those of the job that made the book are not new.
    sqlite3_stmt* s =
        statement(mark_updated_slot,
                  "UPDATE books SET updated=max(?1, updated+1), read_mark=CASE "
                  "WHEN read_mark=0 THEN max(?1, updated+1) ELSE read_mark END WHERE id=?2",
                  "mark a book updated");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, now_seconds());
    sqlite3_bind_int64(s, 2, book);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || fail("marking a book updated", rc);
  });
}

bool Library::store(std::int64_t book, const FetchedChapter& chapter, bool* changed) {
  return store(book, chapter, pack(chapter.text), changed);
}

bool Library::store(std::int64_t book, const FetchedChapter& chapter, const Packed& packed,
                    bool* changed) {
  if (changed) *changed = false;
  // The packed text decides: a caller that packed it ahead need not keep the text.
  if (packed.size > 0 && packed.compressed.empty()) {
    error_ = "书库 library " + file_.string() + ": compressing a chapter failed";
    return false;
  }
  const int state = packed.size == 0      ? static_cast<int>(ChapterState::failed)
                    : chapter.placeholder ? static_cast<int>(ChapterState::placeholder)
                                          : static_cast<int>(ChapterState::whole);
  const Text link = chapter_key(chapter.link);
  return write([&] {
    sqlite3_stmt* old = statement(old_chapter_slot,
                                  "SELECT hash, size, state FROM chapters WHERE book=? AND link=?",
                                  "look up a chapter");
    if (!old) return false;
    sqlite3_bind_int64(old, 1, book);
    bind_text(old, 2, link);
    int rc = sqlite3_step(old);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("looking up a chapter", rc);
    const bool stored = rc == SQLITE_ROW;
    const std::uint64_t old_hash =
        stored ? static_cast<std::uint64_t>(sqlite3_column_int64(old, 0)) : 0;
    const std::int64_t old_size = stored ? sqlite3_column_int64(old, 1) : 0;
    const bool old_whole = stored && old_size > 0 &&
                           sqlite3_column_int(old, 2) == static_cast<int>(ChapterState::whole);
    sqlite3_reset(old);
    const std::int64_t now = now_seconds();
    if (!stored) {
      // First seen after the book's files were last written, even within the same second: what
      // an update says the book gained.
      sqlite3_stmt* s = statement(
          insert_chapter_slot,
          "INSERT INTO chapters(book,link,title,place,state,text,size,hash,first_seen,"
          "last_fetched) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,max(?9,coalesce((SELECT updated+1 FROM "
          "books WHERE id=?1),0)),?10)",
          "add a chapter");
      if (!s) return false;
      sqlite3_bind_int64(s, 1, book);
      bind_text(s, 2, link);
      bind_text(s, 3, chapter.title);
      sqlite3_bind_int(s, 4, chapter.place);
      sqlite3_bind_int(s, 5, state);
      sqlite3_bind_blob64(s, 6, packed.compressed.data(), packed.compressed.size(), SQLITE_STATIC);
      sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(packed.size));
      sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(packed.hash));
      sqlite3_bind_int64(s, 9, now);
      sqlite3_bind_int64(s, 10, now);
      rc = sqlite3_step(s);
      if (rc != SQLITE_DONE) return fail("adding a chapter", rc);
      if (changed) *changed = true;
      return true;
    }
    // A chapter that failed this time keeps the text it had, and so does a whole one that the
    // site now answers with a placeholder; one whose text is unchanged keeps its stored bytes.
    const bool same = old_hash == packed.hash && old_size == static_cast<std::int64_t>(packed.size);
    if ((packed.size == 0 && old_size > 0) || (chapter.placeholder && old_whole)) {
      sqlite3_stmt* s = statement(touch_chapter_slot,
                                  "UPDATE chapters SET title=?, place=?, gone=0 WHERE book=? AND "
                                  "link=?",
                                  "keep a chapter");
      if (!s) return false;
      bind_text(s, 1, chapter.title);
      sqlite3_bind_int(s, 2, chapter.place);
      sqlite3_bind_int64(s, 3, book);
      bind_text(s, 4, link);
      rc = sqlite3_step(s);
      return rc == SQLITE_DONE || fail("keeping a chapter", rc);
    }
    if (same) {
      sqlite3_stmt* t = statement(refetched_slot,
                                  "UPDATE chapters SET title=?, place=?, state=?, gone=0, "
                                  "last_fetched=? WHERE book=? AND link=?",
                                  "note a chapter fetched");
      if (!t) return false;
      bind_text(t, 1, chapter.title);
      sqlite3_bind_int(t, 2, chapter.place);
      sqlite3_bind_int(t, 3, state);
      sqlite3_bind_int64(t, 4, now);
      sqlite3_bind_int64(t, 5, book);
      bind_text(t, 6, link);
      rc = sqlite3_step(t);
      return rc == SQLITE_DONE || fail("noting a chapter fetched", rc);
    }
    sqlite3_stmt* u = statement(update_chapter_slot,
                                "UPDATE chapters SET title=?, place=?, state=?, gone=0, text=?, "
                                "size=?, hash=?, last_fetched=? WHERE book=? AND link=?",
                                "replace a chapter");
    if (!u) return false;
    bind_text(u, 1, chapter.title);
    sqlite3_bind_int(u, 2, chapter.place);
    sqlite3_bind_int(u, 3, state);
    sqlite3_bind_blob64(u, 4, packed.compressed.data(), packed.compressed.size(), SQLITE_STATIC);
    sqlite3_bind_int64(u, 5, static_cast<sqlite3_int64>(packed.size));
    sqlite3_bind_int64(u, 6, static_cast<sqlite3_int64>(packed.hash));
    sqlite3_bind_int64(u, 7, now);
    sqlite3_bind_int64(u, 8, book);
    bind_text(u, 9, link);
    rc = sqlite3_step(u);
    if (rc != SQLITE_DONE) return fail("replacing a chapter", rc);
    if (changed) *changed = true;
    return true;
  });
}

std::optional<int> Library::arrange(std::int64_t book, const std::vector<LibraryRow>& given,
                                    bool prune) {
  // The rows by their chapters' keys, as the chapters are stored.
  std::vector<LibraryRow> rows = given;
  for (LibraryRow& row : rows) row.link = chapter_key(row.link);
  int kept = 0;
  // The sets and maps below hold views of `rows` and of the texts read, which stay in place: no
  // link is copied into them.
  // A listed link's title: its first row's.
  std::unordered_map<std::string_view, const Text*> titles;
  titles.reserve(rows.size());
  for (const LibraryRow& row : rows) titles.emplace(row.link, &row.title);
  const bool ok = write([&] {
    sqlite3_stmt* s = statement(
        order_slot,
        "SELECT link, place, gone, title FROM chapters WHERE book=? ORDER BY place, rowid",
        "read a book's order");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, book);
    // Where each chapter stands now: one already in its place is not written again, as
    // rewriting a row rewrites its text too (after a whole job, that is every chapter).
    struct Standing {
      Text link;
      int place;
      bool gone;
      Text title;
    };
    std::vector<Standing> old;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      old.push_back({Text(column_text(s, 0)), sqlite3_column_int(s, 1),
                     sqlite3_column_int(s, 2) != 0, Text(column_text(s, 3))});
    if (rc != SQLITE_DONE) return fail("reading a book's order", rc);
    std::unordered_map<std::string_view, const Standing*> standing;
    standing.reserve(old.size());
    for (const Standing& chapter : old) standing.emplace(chapter.link, &chapter);
    // The order the book was last given; a chapter stored since (a new link of this job or
    // update) is not in it. A book never given one knows all its chapters.
    sqlite3_stmt* r =
        statement(read_rows_slot, "SELECT link, title FROM book_rows WHERE book=? ORDER BY place",
                  "read a book's rows");
    if (!r) return false;
    sqlite3_bind_int64(r, 1, book);
    std::vector<Text> before, before_titles;
    while ((rc = sqlite3_step(r)) == SQLITE_ROW) {
      before.emplace_back(column_text(r, 0));
      before_titles.emplace_back(column_text(r, 1));
    }
    if (rc != SQLITE_DONE) return fail("reading a book's rows", rc);
    std::unordered_set<std::string_view> known;
    known.reserve(before.empty() ? old.size() : before.size());
    if (before.empty()) {
      for (const Standing& chapter : old) known.insert(chapter.link);
    } else {
      known.insert(before.begin(), before.end());
    }
    // A chapter the site dropped keeps its place after the known chapter it followed, or the
    // start.
    std::map<Text, std::vector<Text>> after;
    std::vector<Text> at_start;
    std::vector<Text> gone;
    Text anchor;
    bool anchored = false;
    for (const Standing& chapter : old) {
      const Text& link = chapter.link;
      if (titles.count(link)) {
        if (known.count(link)) {
          anchor = link;
          anchored = true;
        }
        continue;
      }
      gone.push_back(link);
      (anchored ? after[anchor] : at_start).push_back(link);
    }
    // A dropped chapter whose title a new link takes at its very place is that chapter under
    // its new link: the new one stays, and the book shows it once.
    std::unordered_map<Text, Text> successor;  // the dropped link: the new one
    std::unordered_set<Text> taken;
    auto match = [&](std::vector<Text>& dropped, std::size_t from) {
      for (std::size_t j = from; j < rows.size() && !dropped.empty(); ++j) {
        const LibraryRow& row = rows[j];
        if (known.count(row.link)) break;
        if (taken.count(row.link)) continue;
        const auto same = std::find_if(dropped.begin(), dropped.end(), [&](const Text& link) {
          return standing.at(link)->title == row.title;
        });
        if (same == dropped.end()) continue;
        successor.emplace(*same, row.link);
        taken.insert(row.link);
        dropped.erase(same);
      }
    };
    // Every row at its place with its own title, a link listed twice at both; a chapter's own
    // place is its first.
    std::vector<Text> order;
    std::vector<const Text*> shown;  // each place's title
    order.reserve(rows.size() + (prune ? 0 : gone.size()));
    shown.reserve(order.capacity());
    auto place_dropped = [&](const std::vector<Text>& dropped) {
      if (prune) return;
      for (const Text& link : dropped) {
        order.push_back(link);
        shown.push_back(&standing.at(link)->title);
      }
    };
    match(at_start, 0);
    place_dropped(at_start);
    std::unordered_set<std::string_view> placed;
    placed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      order.push_back(rows[i].link);
      shown.push_back(&rows[i].title);
      if (!placed.insert(rows[i].link).second) continue;
      if (auto it = after.find(rows[i].link); it != after.end()) {
        match(it->second, i + 1);
        place_dropped(it->second);
      }
    }
    sqlite3_stmt* p = statement(place_slot,
                                "UPDATE chapters SET place=?, gone=?, title=coalesce(?, title) "
                                "WHERE book=? AND link=?",
                                "place a chapter");
    if (!p) return false;
    placed.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (!placed.insert(order[i]).second) continue;
      sqlite3_reset(p);
      sqlite3_clear_bindings(p);
      const auto title = titles.find(order[i]);
      if (const auto now = standing.find(order[i]);
          now != standing.end() && now->second->place == static_cast<int>(i) &&
          now->second->gone == (title == titles.end()) &&
          (title == titles.end() || now->second->title == *title->second))
        continue;
      sqlite3_bind_int(p, 1, static_cast<int>(i));
      sqlite3_bind_int(p, 2, title == titles.end() ? 1 : 0);
      if (title != titles.end()) bind_text(p, 3, *title->second);
      sqlite3_bind_int64(p, 4, book);
      bind_text(p, 5, order[i]);
      if ((rc = sqlite3_step(p)) != SQLITE_DONE) return fail("placing a chapter", rc);
    }
    const bool same_rows =
        order == before && std::equal(shown.begin(), shown.end(), before_titles.begin(),
                                      [](const Text* a, const Text& b) { return *a == b; });
    if (!same_rows && !write_rows(book, order, shown)) return false;
    // A new link whose fetch failed takes the text of the chapter it succeeds, still marked
    // failed so that it is fetched again; nothing is lost for the new link.
    sqlite3_stmt* t = statement(inherit_slot,
                                "UPDATE chapters SET (text, size, hash) = (SELECT text, size, "
                                "hash FROM chapters WHERE book=?1 AND link=?2) "
                                "WHERE book=?1 AND link=?3 AND size=0",
                                "hand a text on");
    if (!t) return false;
    for (const auto& [dropped, link] : successor) {
      sqlite3_reset(t);
      sqlite3_bind_int64(t, 1, book);
      bind_text(t, 2, dropped);
      bind_text(t, 3, link);
      if ((rc = sqlite3_step(t)) != SQLITE_DONE) return fail("handing a text on", rc);
    }
    sqlite3_stmt* d = statement(delete_gone_slot, "DELETE FROM chapters WHERE book=? AND link=?",
                                "drop a chapter");
    if (!d) return false;
    for (const Text& link : gone) {
      if (!prune && !successor.count(link)) continue;
      sqlite3_reset(d);
      sqlite3_bind_int64(d, 1, book);
      bind_text(d, 2, link);
      if ((rc = sqlite3_step(d)) != SQLITE_DONE) return fail("dropping a chapter", rc);
    }
    kept = static_cast<int>(gone.size() - successor.size());
    return true;
  });
  return ok ? std::optional(kept) : std::nullopt;
}

bool Library::write_rows(std::int64_t book, const std::vector<Text>& order,
                         const std::vector<const Text*>& titles) {
  sqlite3_stmt* d =
      statement(clear_rows_slot, "DELETE FROM book_rows WHERE book=?", "clear a book's rows");
  if (!d) return false;
  sqlite3_bind_int64(d, 1, book);
  int rc = sqlite3_step(d);
  if (rc != SQLITE_DONE) return fail("clearing a book's rows", rc);
  // Many rows a statement: a book's rows are written whole, and each statement stepped costs
  // about as much as the rows it writes.
  constexpr std::size_t rows_at_once = 64;
  static const std::string many = [] {
    std::string sql = "INSERT INTO book_rows(book, place, link, title) VALUES";
    for (std::size_t k = 0; k < rows_at_once; ++k) sql += k ? ",(?,?,?,?)" : "(?,?,?,?)";
    return sql;
  }();
  sqlite3_stmt* one =
      statement(add_row_slot, "INSERT INTO book_rows(book, place, link, title) VALUES(?,?,?,?)",
                "write a book's rows");
  sqlite3_stmt* some = statement(add_rows_slot, many.c_str(), "write a book's rows");
  if (!one || !some) return false;
  for (std::size_t place = 0; place < order.size();) {
    const bool full = order.size() - place >= rows_at_once;
    sqlite3_stmt* i = full ? some : one;
    sqlite3_reset(i);
    for (std::size_t k = 0, n = full ? rows_at_once : 1; k < n; ++k, ++place) {
      const int at = static_cast<int>(4 * k);
      sqlite3_bind_int64(i, at + 1, book);
      sqlite3_bind_int(i, at + 2, static_cast<int>(place));
      // The texts outlive the step: no copy of them is needed.
      sqlite3_bind_blob64(i, at + 3, order[place].data(), order[place].size(), SQLITE_STATIC);
      sqlite3_bind_blob64(i, at + 4, titles[place]->data(), titles[place]->size(), SQLITE_STATIC);
    }
    if ((rc = sqlite3_step(i)) != SQLITE_DONE) return fail("writing a book's rows", rc);
  }
  return true;
}

namespace {

constexpr const char* books_sql = "SELECT " BOOK_COLUMNS
                                  " FROM books b LEFT JOIN chapters c ON c.book=b.id "
                                  "GROUP BY b.id ORDER BY b.id";

}  // namespace

LibraryBook library_internal::book_of(sqlite3_stmt* s) {
  LibraryBook b;
  b.id = sqlite3_column_int64(s, 0);
  b.site_name = Text(column_text(s, 1));
  b.site_host = Text(column_text(s, 2));
  b.site_file = std::string(column_text(s, 3));
  b.catalog_address = Text(column_text(s, 4));
  b.title = Text(column_text(s, 5));
  b.book_path = std::string(column_text(s, 6));
  b.epub_path = std::string(column_text(s, 7));
  b.made = sqlite3_column_int64(s, 8);
  b.updated = sqlite3_column_int64(s, 9);
  b.chapters = sqlite3_column_int(s, 10);
  b.failed = sqlite3_column_int(s, 11);
  b.placeholders = sqlite3_column_int(s, 12);
  b.author = Text(column_text(s, 13));
  b.folder = std::string(column_text(s, 14));
  b.epub_address = Text(column_text(s, 15));
  return b;
}

std::string library_internal::comparable_path(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.string() : canonical.string();
}

std::vector<LibraryBook> Library::books() {
  std::vector<LibraryBook> out;
  sqlite3_stmt* s = statement(books_slot, books_sql, "list the books");
  if (!s) return out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(book_of(s));
  if (rc != SQLITE_DONE) fail("listing the books", rc);
  sqlite3_reset(s);
  return out;
}

std::optional<std::int64_t> Library::updated_at(std::int64_t book) {
  sqlite3_stmt* s = statement(updated_slot, "SELECT updated FROM books WHERE id=?",
                              "read when a book was written");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  const int rc = sqlite3_step(s);
  std::optional<std::int64_t> updated;
  if (rc == SQLITE_ROW)
    updated = sqlite3_column_int64(s, 0);
  else if (rc != SQLITE_DONE)
    fail("reading when a book was written", rc);
  sqlite3_reset(s);
  return updated;
}

std::vector<LibraryBook> Library::find_books(const std::string& given) {
  // GB18030 gives GBK's own bytes for GBK's characters and never fails, so a title from a
  // UTF-8 site (an emoji, a rare ideograph) is found too.
  const Text as_gbk = utf8_to_gb18030(given);
  const std::string path = comparable_path(given);
  const Text address = normal_address(as_gbk);
  std::vector<LibraryBook> found;
  for (LibraryBook& b : books()) {
    const bool named = b.title == as_gbk || b.title == given || b.catalog_address == as_gbk ||
                       normal_address(b.catalog_address) == address ||
                       (!b.book_path.empty() && comparable_path(b.book_path) == path) ||
                       (!b.epub_path.empty() && comparable_path(b.epub_path) == path);
    if (named) found.push_back(std::move(b));
  }
  return found;
}

// A book's rows in order, with the place first and then `columns` of its chapter (`o.title` the
// row's own title): the rows it was last given (where a link listed twice stands at both
// places), then any chapter stored since, at the place it was stored with.
#define ROWS_IN_ORDER(columns)                                           \
  "WITH ordered(link, place, since, title) AS ("                         \
  "SELECT link, place, 0, title FROM book_rows WHERE book=?1 UNION ALL " \
  "SELECT link, place, rowid, title FROM chapters c WHERE book=?1 AND "  \
  "NOT EXISTS "                                                          \
  "(SELECT 1 FROM book_rows r WHERE r.book=?1 AND r.link=c.link)) "      \
  "SELECT o.place, " columns                                             \
  " FROM ordered o JOIN chapters c ON c.book=?1 AND c.link=o.link "      \
  "ORDER BY o.place, o.since"

std::optional<std::vector<LibraryChapter>> Library::chapters(std::int64_t book) {
  sqlite3_stmt* s = statement(
      chapters_slot,
      ROWS_IN_ORDER(
          "c.link, o.title, c.state, c.gone, c.size, c.hash, c.first_seen, c.last_fetched"),
      "read a book's chapters");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  std::vector<LibraryChapter> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    LibraryChapter c;
    c.place = sqlite3_column_int(s, 0);
    c.link = Text(column_text(s, 1));
    c.title = Text(column_text(s, 2));
    c.state = sqlite3_column_int(s, 4) ? ChapterState::gone
                                       : static_cast<ChapterState>(sqlite3_column_int(s, 3));
    c.has_text = sqlite3_column_int64(s, 5) > 0;
    c.hash = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
    c.first_seen = sqlite3_column_int64(s, 7);
    c.last_fetched = sqlite3_column_int64(s, 8);
    out.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) {
    fail("reading a book's chapters", rc);
    return std::nullopt;
  }
  return out;
}

bool Library::each_text(std::int64_t book, const std::function<bool(int place, Text text)>& each) {
  // The order first, then each text by its row: sorted with the rows, the texts would go
  // through SQLite's sorter, megabytes of them for a long book.
  sqlite3_stmt* s = statement(texts_slot, ROWS_IN_ORDER("c.rowid"), "read a book's order of texts");
  if (!s) return false;
  sqlite3_bind_int64(s, 1, book);
  std::vector<std::pair<int, std::int64_t>> rows;  // place, row of the chapter
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    rows.emplace_back(sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1));
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return fail("reading a book's order of texts", rc);
  sqlite3_stmt* t = nullptr;
  rc = sqlite3_prepare_v2(db_, "SELECT text, size FROM chapters WHERE rowid=?", -1, &t, nullptr);
  if (rc != SQLITE_OK) return fail("reading a book's texts", rc);
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{t};
  for (const auto& [place, row] : rows) {
    sqlite3_reset(t);
    sqlite3_bind_int64(t, 1, row);
    // Gone since the order was read: the library changed under the book.
    if ((rc = sqlite3_step(t)) != SQLITE_ROW)
      return rc == SQLITE_DONE ? (error_ = damaged_text(file_), false)
                               : fail("reading a book's texts", rc);
    std::optional<Text> text =
        unpack_text(column_text(t, 0), static_cast<std::size_t>(sqlite3_column_int64(t, 1)));
    if (!text) {
      error_ = damaged_text(file_);
      return false;
    }
    if (!each(place, std::move(*text))) return false;
  }
  return true;
}

std::optional<Text> Library::text(std::int64_t book, const Text& link) {
  sqlite3_stmt* s = statement(text_slot, "SELECT text, size FROM chapters WHERE book=? AND link=?",
                              "read a chapter");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  bind_text(s, 2, chapter_key(link));
  const int rc = sqlite3_step(s);
  std::optional<Text> out;
  if (rc == SQLITE_ROW) {
    out = unpack_text(column_text(s, 0), static_cast<std::size_t>(sqlite3_column_int64(s, 1)));
    if (!out) error_ = damaged_text(file_);
  } else if (rc != SQLITE_DONE) {
    fail("reading a chapter", rc);
  }
  sqlite3_reset(s);
  return out;
}

}  // namespace lumetra
