#include "library/library.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cassert>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;

namespace {

// "LUMT": tells a Lumetra library from any other SQLite file.
constexpr int application_id = 0x4C554D54;
constexpr int schema_version = 1;
constexpr int busy_timeout_ms = 10000;

// Version 1 (2026-12): books keyed by site and catalog address; chapters keyed by link, their
// texts deflated.
constexpr const char* schema_1 = R"(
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
  state INTEGER NOT NULL,        -- 0 whole, 1 failed (no text), 2 placeholder
  gone INTEGER NOT NULL DEFAULT 0,  -- the site no longer lists it
  text BLOB NOT NULL,            -- raw deflate of the text
  size INTEGER NOT NULL,         -- of the text before deflating
  hash INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_fetched INTEGER NOT NULL,
  UNIQUE(book, link));
)";

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string_view column_text(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string_view();
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // Stored as blobs: GBK bytes are no UTF-8 text for SQLite.
  sqlite3_bind_blob64(s, index, text.data(), text.size(), SQLITE_TRANSIENT);
}

std::optional<Text> inflate_text(std::string_view deflated, std::size_t size) {
  Text out(size, '\0');
  if (size == 0) return out;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(size);
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (result != Z_STREAM_END || z.avail_out != 0) return std::nullopt;
  return out;
}

// Statements by call site, prepared once per connection.
enum Slot {
  begin_slot,
  commit_slot,
  find_book_slot,
  insert_book_slot,
  set_title_slot,
  mark_updated_slot,
  old_chapter_slot,
  insert_chapter_slot,
  update_chapter_slot,
  refetched_slot,
  touch_chapter_slot,
  order_slot,
  place_slot,
  delete_gone_slot,
  books_slot,
  chapters_slot,
  texts_slot,
  text_slot,
  slot_count,
};

}  // namespace

fs::path library_file() {
  const char* data = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (data && *data && fs::path(data).is_absolute()) {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".local" / "share";
  }
  return base / "lumetra" / "library.sqlite3";
}

std::uint64_t text_hash(std::string_view text) {
  // zlib's two checksums side by side: each runs at memory speed, and a chapter edited so that
  // both stay the same and its size too is not to be feared.
  const Bytef* data = reinterpret_cast<const Bytef*>(text.data());
  const auto size = static_cast<z_size_t>(text.size());
  return static_cast<std::uint64_t>(crc32_z(0, data, size)) << 32 | adler32_z(1, data, size);
}

Library::Library(fs::path file) : file_(std::move(file)), statements_(slot_count, nullptr) {}

Library::~Library() {
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

bool Library::fail(const std::string& step, int code) {
  error_ = "书库 library " + file_.string() + ": " + step + ": " +
           (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)) + " (" + std::to_string(code) + ")";
  return false;
}

bool Library::exec(const char* sql, const char* step) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK || fail(step, rc);
}

sqlite3_stmt* Library::statement(int slot, const char* sql, const char* step) {
  sqlite3_stmt*& s = statements_[static_cast<std::size_t>(slot)];
  if (!s) {
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      fail(std::string("preparing to ") + step, rc);
      return nullptr;
    }
  }
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return s;
}

std::unique_ptr<Library> Library::open(const fs::path& file, std::string* error) {
  std::unique_ptr<Library> library(new Library(file));
  auto refuse = [&]() -> std::unique_ptr<Library> {
    if (error) *error = library->error_;
    return nullptr;
  };
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    library->error_ = "书库 library " + file.string() + ": making its folder: " + ec.message();
    return refuse();
  }
  const int rc = sqlite3_open_v2(file.c_str(), &library->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) return library->fail("opening", rc), refuse();
  sqlite3_extended_result_codes(library->db_, 1);
  sqlite3_busy_timeout(library->db_, busy_timeout_ms);
  // SQLite opens a file it may not write read-only without a word; the library must be written.
  if (sqlite3_db_readonly(library->db_, "main") == 1) {
    library->error_ = "书库 library " + file.string() + ": opening: the file is read-only";
    return refuse();
  }
  if (!library->prepare_schema()) return refuse();
  return library;
}

bool Library::prepare_schema() {
  // Whose file it is comes first, before anything is written into it.
  auto read_int = [&](const char* sql, int* out) {
    sqlite3_stmt* q = nullptr;
    int code = sqlite3_prepare_v2(db_, sql, -1, &q, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(q);
    if (code == SQLITE_ROW) *out = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return code == SQLITE_ROW || fail("reading its version", code);
  };
  auto check = [&](int* version) {
    int id = 0, objects = 0;
    if (!read_int("PRAGMA application_id", &id) || !read_int("PRAGMA user_version", version) ||
        !read_int("SELECT count(*) FROM sqlite_schema", &objects))
      return false;
    if (id != application_id && (id != 0 || *version != 0)) {
      error_ = "书库 library " + file_.string() + ": not a Lumetra library (application_id " +
               std::to_string(id) + ", expected " + std::to_string(application_id) + ")";
      return false;
    }
    if (id == 0 && objects != 0) {
      error_ = "书库 library " + file_.string() +
               ": not a Lumetra library (a database with other tables)";
      return false;
    }
    if (*version > schema_version) {
      error_ = "书库 library " + file_.string() + ": made by a newer Lumetra (schema version " +
               std::to_string(*version) + ", this one knows up to " +
               std::to_string(schema_version) + ")";
      return false;
    }
    return true;
  };
  int version = 0;
  if (!check(&version)) return false;
  // WAL: readers never wait for the writer, and a commit needs no fsync of its own (NORMAL);
  // a killed process loses nothing that was committed.
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  const bool wal = rc == SQLITE_ROW && column_text(s, 0) == "wal";
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) return fail("setting the journal mode", rc);
  if (!wal) return fail("setting the journal mode", SQLITE_CANTOPEN);
  if (!exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", "setting its pragmas"))
    return false;
  return write([&] {
    // Again under the write lock: another process may have made the tables meanwhile.
    if (!check(&version)) return false;
    // The ladder: each version's step from the one before, all in this one transaction.
    if (version < 1 && !exec(schema_1, "making its tables")) return false;
    if (version == schema_version) return true;
    const std::string stamp = "PRAGMA application_id=" + std::to_string(application_id) +
                              "; PRAGMA user_version=" + std::to_string(schema_version);
    return exec(stamp.c_str(), "writing its version");
  });
}

bool Library::write(const std::function<bool()>& writes) {
  if (in_transaction_) return writes();
  // IMMEDIATE: the write lock is taken (waiting out another process's write) before anything is
  // read, so a later write in the transaction never fails on a snapshot gone stale.
  auto step = [&](int slot, const char* sql, const char* what) {
    sqlite3_stmt* s = statement(slot, sql, what);
    if (!s) return false;
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail(what, rc);
  };
  if (!step(begin_slot, "BEGIN IMMEDIATE", "starting a write")) return false;
  in_transaction_ = true;
  bool ok = writes();
  in_transaction_ = false;
  if (ok) ok = step(commit_slot, "COMMIT", "committing");
  if (!ok) {
    const std::string why = error_;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = why;
  }
  return ok;
}

std::int64_t Library::record_book(const LibraryBook& book) {
  std::int64_t id = 0;
  const bool ok = write([&] {
    sqlite3_stmt* s =
        statement(find_book_slot, "SELECT id FROM books WHERE site_name=? AND catalog_address=?",
                  "look up a book");
    if (!s) return false;
    bind_text(s, 1, book.site_name);
    bind_text(s, 2, book.catalog_address);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      id = sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    } else if (rc != SQLITE_DONE) {
      return fail("looking up a book", rc);
    } else {
      sqlite3_stmt* i = statement(insert_book_slot,
                                  "INSERT INTO books(site_name,site_host,site_file,"
                                  "catalog_address,made) VALUES(?,?,?,?,?)",
                                  "add a book");
      if (!i) return false;
      bind_text(i, 1, book.site_name);
      bind_text(i, 2, book.site_host);
      sqlite3_bind_text(i, 3, book.site_file.c_str(), -1, SQLITE_TRANSIENT);
      bind_text(i, 4, book.catalog_address);
      sqlite3_bind_int64(i, 5, book.made ? book.made : now_seconds());
      rc = sqlite3_step(i);
      if (rc != SQLITE_DONE) return fail("adding a book", rc);
      id = sqlite3_last_insert_rowid(db_);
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

bool Library::mark_updated(std::int64_t book) {
  return write([&] {
    sqlite3_stmt* s = statement(mark_updated_slot, "UPDATE books SET updated=? WHERE id=?",
                                "mark a book updated");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, now_seconds());
    sqlite3_bind_int64(s, 2, book);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || fail("marking a book updated", rc);
  });
}

namespace {

// Deflate states, kept for the next chapter: making one costs more than deflating a chapter
// (a quarter of a megabyte to map and clear), and a hundred workers pack at once.
class DeflatePool {
 public:
  ~DeflatePool() {
    for (z_stream* z : free_) {
      deflateEnd(z);
      delete z;
    }
  }
  z_stream* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        z_stream* z = free_.back();
        free_.pop_back();
        return z;
      }
    }
    auto* z = new z_stream{};
    // The fastest level: chapters are mostly repeated characters, and a job must not slow down.
    if (deflateInit2(z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete z;
      return nullptr;
    }
    return z;
  }
  void give_back(z_stream* z) {
    deflateReset(z);
    std::lock_guard lock(mutex_);
    // As many as packed at once, and no more than a few: the rest are freed.
    if (free_.size() < 8) {
      free_.push_back(z);
      return;
    }
    deflateEnd(z);
    delete z;
  }

 private:
  std::mutex mutex_;
  std::vector<z_stream*> free_;
};

DeflatePool& deflate_pool() {
  static DeflatePool pool;
  return pool;
}

}  // namespace

Library::Packed Library::pack(std::string_view text) {
  Packed packed;
  packed.hash = text_hash(text);
  packed.size = text.size();
  if (text.empty()) return packed;
  z_stream* z = deflate_pool().take();
  if (!z) return packed;
  packed.deflated.resize(deflateBound(z, static_cast<uLong>(text.size())));
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z->avail_in = static_cast<uInt>(text.size());
  z->next_out = reinterpret_cast<Bytef*>(packed.deflated.data());
  z->avail_out = static_cast<uInt>(packed.deflated.size());
  const int rc = deflate(z, Z_FINISH);
  packed.deflated.resize(rc == Z_STREAM_END ? z->total_out : 0);
  deflate_pool().give_back(z);
  return packed;
}

bool Library::store(std::int64_t book, const FetchedChapter& chapter, bool* changed) {
  return store(book, chapter, pack(chapter.text), changed);
}

bool Library::store(std::int64_t book, const FetchedChapter& chapter, const Packed& packed,
                    bool* changed) {
  if (changed) *changed = false;
  if (!chapter.text.empty() && packed.deflated.empty()) {
    error_ = "书库 library " + file_.string() + ": compressing a chapter failed";
    return false;
  }
  const int state = chapter.text.empty()  ? static_cast<int>(ChapterState::failed)
                    : chapter.placeholder ? static_cast<int>(ChapterState::placeholder)
                                          : static_cast<int>(ChapterState::whole);
  return write([&] {
    sqlite3_stmt* old =
        statement(old_chapter_slot, "SELECT hash, size FROM chapters WHERE book=? AND link=?",
                  "look up a chapter");
    if (!old) return false;
    sqlite3_bind_int64(old, 1, book);
    bind_text(old, 2, chapter.link);
    int rc = sqlite3_step(old);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("looking up a chapter", rc);
    const bool stored = rc == SQLITE_ROW;
    const std::uint64_t old_hash =
        stored ? static_cast<std::uint64_t>(sqlite3_column_int64(old, 0)) : 0;
    const std::int64_t old_size = stored ? sqlite3_column_int64(old, 1) : 0;
    sqlite3_reset(old);
    const std::int64_t now = now_seconds();
    if (!stored) {
      sqlite3_stmt* s = statement(insert_chapter_slot,
                                  "INSERT INTO chapters(book,link,title,place,state,text,size,"
                                  "hash,first_seen,last_fetched) VALUES(?,?,?,?,?,?,?,?,?,?)",
                                  "add a chapter");
      if (!s) return false;
      sqlite3_bind_int64(s, 1, book);
      bind_text(s, 2, chapter.link);
      bind_text(s, 3, chapter.title);
      sqlite3_bind_int(s, 4, chapter.place);
      sqlite3_bind_int(s, 5, state);
      sqlite3_bind_blob64(s, 6, packed.deflated.data(), packed.deflated.size(), SQLITE_STATIC);
      sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(packed.size));
      sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(packed.hash));
      sqlite3_bind_int64(s, 9, now);
      sqlite3_bind_int64(s, 10, now);
      rc = sqlite3_step(s);
      if (rc != SQLITE_DONE) return fail("adding a chapter", rc);
      if (changed) *changed = true;
      return true;
    }
    // A chapter that failed this time keeps the text it had; one whose text is unchanged keeps
    // its stored bytes.
    const bool same = old_hash == packed.hash && old_size == static_cast<std::int64_t>(packed.size);
    if (chapter.text.empty() && old_size > 0) {
      sqlite3_stmt* s = statement(touch_chapter_slot,
                                  "UPDATE chapters SET title=?, place=?, gone=0 WHERE book=? AND "
                                  "link=?",
                                  "keep a chapter");
      if (!s) return false;
      bind_text(s, 1, chapter.title);
      sqlite3_bind_int(s, 2, chapter.place);
      sqlite3_bind_int64(s, 3, book);
      bind_text(s, 4, chapter.link);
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
      bind_text(t, 6, chapter.link);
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
    sqlite3_bind_blob64(u, 4, packed.deflated.data(), packed.deflated.size(), SQLITE_STATIC);
    sqlite3_bind_int64(u, 5, static_cast<sqlite3_int64>(packed.size));
    sqlite3_bind_int64(u, 6, static_cast<sqlite3_int64>(packed.hash));
    sqlite3_bind_int64(u, 7, now);
    sqlite3_bind_int64(u, 8, book);
    bind_text(u, 9, chapter.link);
    rc = sqlite3_step(u);
    if (rc != SQLITE_DONE) return fail("replacing a chapter", rc);
    if (changed) *changed = true;
    return true;
  });
}

std::optional<int> Library::arrange(std::int64_t book, const std::vector<LibraryRow>& rows,
                                    bool prune) {
  int kept = 0;
  std::vector<Text> links;
  std::unordered_map<Text, const Text*> titles;
  links.reserve(rows.size());
  for (const LibraryRow& row : rows) {
    links.push_back(row.link);
    titles.emplace(row.link, &row.title);
  }
  const bool ok = write([&] {
    sqlite3_stmt* s = statement(
        order_slot,
        "SELECT link, place, gone, title FROM chapters WHERE book=? ORDER BY place, rowid",
        "read a book's order");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, book);
    std::vector<Text> old;
    // Where each chapter stands now: one already in its place is not written again, as
    // rewriting a row rewrites its text too (after a whole job, that is every chapter).
    struct Standing {
      int place;
      bool gone;
      Text title;
    };
    std::unordered_map<Text, Standing> standing;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      old.emplace_back(column_text(s, 0));
      standing.emplace(old.back(), Standing{sqlite3_column_int(s, 1), sqlite3_column_int(s, 2) != 0,
                                            Text(column_text(s, 3))});
    }
    if (rc != SQLITE_DONE) return fail("reading a book's order", rc);
    const std::unordered_set<Text> listed(links.begin(), links.end());
    // A chapter the site dropped keeps its place after the chapter it followed, or the start.
    std::map<Text, std::vector<Text>> after;
    std::vector<Text> at_start;
    std::vector<Text> gone;
    Text anchor;
    bool anchored = false;
    for (const Text& link : old) {
      if (listed.count(link)) {
        anchor = link;
        anchored = true;
        continue;
      }
      gone.push_back(link);
      if (!prune) (anchored ? after[anchor] : at_start).push_back(link);
    }
    std::vector<Text> order = at_start;
    std::unordered_set<Text> placed;
    for (const Text& link : links) {
      if (!placed.insert(link).second) continue;  // listed twice: its first place
      order.push_back(link);
      if (auto it = after.find(link); it != after.end())
        order.insert(order.end(), it->second.begin(), it->second.end());
    }
    sqlite3_stmt* p = statement(place_slot,
                                "UPDATE chapters SET place=?, gone=?, title=coalesce(?, title) "
                                "WHERE book=? AND link=?",
                                "place a chapter");
    if (!p) return false;
    for (std::size_t i = 0; i < order.size(); ++i) {
      sqlite3_reset(p);
      sqlite3_clear_bindings(p);
      const auto title = titles.find(order[i]);
      if (const auto now = standing.find(order[i]);
          now != standing.end() && now->second.place == static_cast<int>(i) &&
          now->second.gone == (title == titles.end()) &&
          (title == titles.end() || now->second.title == *title->second))
        continue;
      sqlite3_bind_int(p, 1, static_cast<int>(i));
      sqlite3_bind_int(p, 2, title == titles.end() ? 1 : 0);
      if (title != titles.end()) bind_text(p, 3, *title->second);
      sqlite3_bind_int64(p, 4, book);
      bind_text(p, 5, order[i]);
      if ((rc = sqlite3_step(p)) != SQLITE_DONE) return fail("placing a chapter", rc);
    }
    if (prune) {
      sqlite3_stmt* d = statement(delete_gone_slot, "DELETE FROM chapters WHERE book=? AND link=?",
                                  "drop a chapter");
      if (!d) return false;
      for (const Text& link : gone) {
        sqlite3_reset(d);
        sqlite3_bind_int64(d, 1, book);
        bind_text(d, 2, link);
        if ((rc = sqlite3_step(d)) != SQLITE_DONE) return fail("dropping a chapter", rc);
      }
    }
    kept = static_cast<int>(gone.size());
    return true;
  });
  return ok ? std::optional(kept) : std::nullopt;
}

namespace {

constexpr const char* books_sql =
    "SELECT b.id, b.site_name, b.site_host, b.site_file, b.catalog_address, b.title, "
    "b.book_path, b.epub_path, b.made, b.updated, count(c.link), "
    "coalesce(sum(c.state=1), 0) FROM books b LEFT JOIN chapters c ON c.book=b.id "
    "GROUP BY b.id ORDER BY b.id";

LibraryBook book_of(sqlite3_stmt* s) {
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
  return b;
}

std::string comparable_path(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : canonical.string();
}

}  // namespace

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

std::vector<LibraryBook> Library::find_books(const std::string& given) {
  // GB18030 gives GBK's own bytes for GBK's characters and never fails, so a title from a
  // UTF-8 site (an emoji, a rare ideograph) is found too.
  const Text as_gbk = utf8_to_gb18030(given);
  const std::string path = comparable_path(given);
  std::vector<LibraryBook> found;
  for (LibraryBook& b : books()) {
    const bool named = b.title == as_gbk || b.title == given || b.catalog_address == given ||
                       b.catalog_address == as_gbk ||
                       (!b.book_path.empty() && comparable_path(b.book_path) == path) ||
                       (!b.epub_path.empty() && comparable_path(b.epub_path) == path);
    if (named) found.push_back(std::move(b));
  }
  return found;
}

std::optional<std::vector<LibraryChapter>> Library::chapters(std::int64_t book) {
  sqlite3_stmt* s = statement(chapters_slot,
                              "SELECT link, title, place, state, gone, size, hash, first_seen, "
                              "last_fetched FROM chapters WHERE book=? ORDER BY place, rowid",
                              "read a book's chapters");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  std::vector<LibraryChapter> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    LibraryChapter c;
    c.link = Text(column_text(s, 0));
    c.title = Text(column_text(s, 1));
    c.place = sqlite3_column_int(s, 2);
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
  sqlite3_stmt* s = statement(texts_slot,
                              "SELECT place, text, size FROM chapters WHERE book=? "
                              "ORDER BY place, rowid",
                              "read a book's texts");
  if (!s) return false;
  sqlite3_bind_int64(s, 1, book);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::optional<Text> text =
        inflate_text(column_text(s, 1), static_cast<std::size_t>(sqlite3_column_int64(s, 2)));
    if (!text) {
      sqlite3_reset(s);
      error_ = "书库 library " + file_.string() + ": a chapter's text is damaged";
      return false;
    }
    if (!each(sqlite3_column_int(s, 0), std::move(*text))) {
      sqlite3_reset(s);
      return false;
    }
  }
  sqlite3_reset(s);
  return rc == SQLITE_DONE || fail("reading a book's texts", rc);
}

std::optional<Text> Library::text(std::int64_t book, const Text& link) {
  sqlite3_stmt* s = statement(text_slot, "SELECT text, size FROM chapters WHERE book=? AND link=?",
                              "read a chapter");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  bind_text(s, 2, link);
  const int rc = sqlite3_step(s);
  std::optional<Text> out;
  if (rc == SQLITE_ROW)
    out = inflate_text(column_text(s, 0), static_cast<std::size_t>(sqlite3_column_int64(s, 1)));
  else if (rc != SQLITE_DONE)
    fail("reading a chapter", rc);
  sqlite3_reset(s);
  return out;
}

// Chapters the writer waits for before a commit, at most 2 ms.
constexpr std::size_t batch_size = 50;

// The recorder: tasks queue up; the writer takes all that wait and runs them in one transaction.
struct LibraryRecorder::Pending {
  Task task;
  bool done = false, ok = false;
  bool urgent = false;  // its caller waits for it alone: the writer does not wait for a batch
  // Its own: a commit wakes the workers whose chapters it held, not all hundred.
  std::condition_variable committed;
};

LibraryRecorder::LibraryRecorder(fs::path file) {
  writer_ = std::thread([this, file = std::move(file)] { serve(file); });
}

LibraryRecorder::~LibraryRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  writer_.join();
}

void LibraryRecorder::serve(fs::path file) {
  std::string why;
  std::unique_ptr<Library> library = Library::open(file, &why);
  std::int64_t book = 0;
  std::unique_lock lock(mutex_);
  if (!library) {
    open_ = false;
    error_ = why;
  }
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    // A commit costs about as much as the chapters in it: a moment's wait for the workers that
    // are about to hand theirs makes far fewer of them.
    queued_.wait_for(lock, std::chrono::milliseconds(2), [&] {
      return stopping_ || queue_.size() >= batch_size || queue_.back()->urgent;
    });
    // Every chapter that came while the last batch was written goes into this one.
    std::deque<std::shared_ptr<Pending>> batch;
    batch.swap(queue_);
    bool ok = open_;
    if (ok) {
      lock.unlock();
      const std::int64_t book_before = book;
      ok = library->write([&] {
        for (const auto& pending : batch)
          if (!pending->task(*library, book)) return false;
        return true;
      });
      if (!ok) book = book_before;
      lock.lock();
      if (!ok && error_.empty()) error_ = library->error();
    }
    for (const auto& pending : batch) {
      pending->done = true;
      pending->ok = ok;
      pending->committed.notify_one();
    }
  }
}

LibraryRecorder::Ticket LibraryRecorder::hand(Task task, bool urgent) {
  auto pending = std::make_shared<Pending>();
  pending->task = std::move(task);
  pending->urgent = urgent;
  std::lock_guard lock(mutex_);
  if (!open_ || stopping_) {
    pending->done = true;
    return pending;
  }
  queue_.push_back(pending);
  // The writer wakes for the first of a batch, a full batch, or one a caller waits for alone.
  if (queue_.size() == 1 || queue_.size() >= batch_size || urgent) queued_.notify_one();
  return pending;
}

bool LibraryRecorder::wait(const Ticket& ticket) {
  if (!ticket) return false;
  std::unique_lock lock(mutex_);
  ticket->committed.wait(lock, [&] { return ticket->done; });
  return ticket->ok;
}

bool LibraryRecorder::run(Task task) {
  return wait(hand(std::move(task), true));
}

bool LibraryRecorder::begin_book(const LibraryBook& book) {
  return run([book](Library& library, std::int64_t& id) {
    id = library.record_book(book);
    return id != 0;
  });
}

bool LibraryRecorder::set_title(const Text& title, const std::string& book_path,
                                const std::string& epub_path) {
  return run([=](Library& library, std::int64_t& id) {
    return id != 0 && library.set_title(id, title, book_path, epub_path);
  });
}

LibraryRecorder::Ticket LibraryRecorder::hand(FetchedChapter chapter, bool* changed) {
  return hand(std::move(chapter), changed, false);
}

LibraryRecorder::Ticket LibraryRecorder::hand(FetchedChapter chapter, bool* changed, bool urgent) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return nullptr;
  }
  if (changed) *changed = false;
  // Deflated here, on the worker's thread: the writer only writes.
  auto packed = std::make_shared<Library::Packed>(Library::pack(chapter.text));
  return hand(
      [chapter = std::move(chapter), packed, changed](Library& library, std::int64_t& id) {
        return id != 0 && library.store(id, chapter, *packed, changed);
      },
      urgent);
}

bool LibraryRecorder::record(FetchedChapter chapter, bool* changed) {
  // Its caller has nothing else to do meanwhile: the writer does not wait for a batch.
  return wait(hand(std::move(chapter), changed, true));
}

bool LibraryRecorder::finish_book(std::vector<LibraryRow> rows) {
  return run([rows = std::move(rows)](Library& library, std::int64_t& id) {
    return id != 0 && library.arrange(id, rows, false) && library.mark_updated(id);
  });
}

std::string LibraryRecorder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace lumetra
