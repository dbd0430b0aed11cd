// The library's file: where it lives, opening it, its tables and their versions, transactions.
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "library/internal.h"
#include "library/library.h"

namespace lumetra {
namespace fs = std::filesystem;
using namespace library_internal;

namespace {

// "LUMT": tells a Lumetra library from any other SQLite file.
constexpr int application_id = 0x4C554D54;
constexpr int schema_version = 7;
constexpr int busy_timeout_ms = 10000;

// Version 1 (2026-12): books keyed by site and catalog address; chapters keyed by link, their
// texts raw deflate, hashed with CRC-32 and Adler-32. Version 2 (2026-12): the same tables, each
// text packed again as `Library::pack` packs it (Zstandard, `text_hash`). Version 3 (2026-12):
// books gain `author`, which a rule site's `[catalog] author` fills; empty for the others.
// Version 4 (2026-12): each book's rows (link and title) in a table of their own, where a
// link may stand at two places; filled from the chapters' places (a file whose stamp is older
// than its tables keeps the rows it has).
// Version 5 (2026-12): books keyed by site, normal address and folder, with their EPUB
// identifier's name; chapter and row links as `chapter_key` makes them (see
// `key_books_by_folder`).
// Version 6 (2026-12): books gain `read_mark`, when their files were last written as the reader
// last opened them (books already kept: read as last written); the chapters' arrivals indexed,
// so the shelf counts each book's new chapters without reading its texts.
// Version 7 (2026-12): the chapters indexed by state too, so the shelf counts each book's failed
// chapters and placeholders from index ranges instead of stepping through every chapter.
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
  text BLOB NOT NULL,            -- the packed text (see the versions above)
  size INTEGER NOT NULL,         -- of the text before packing
  hash INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_fetched INTEGER NOT NULL,
  UNIQUE(book, link));
)";

constexpr const char* schema_4 = R"(
CREATE TABLE IF NOT EXISTS book_rows(
  book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  place INTEGER NOT NULL,
  link BLOB NOT NULL,
  title BLOB NOT NULL,           -- as this row lists it
  PRIMARY KEY(book, place));
CREATE INDEX IF NOT EXISTS book_rows_by_link ON book_rows(book, link);
INSERT OR IGNORE INTO book_rows(book, place, link, title)
  SELECT book, row_number() OVER (PARTITION BY book ORDER BY place, rowid) - 1, link, title
  FROM chapters;
)";

constexpr const char* schema_6 = R"(
UPDATE books SET read_mark=updated WHERE read_mark=0;
CREATE INDEX IF NOT EXISTS chapters_by_arrival ON chapters(book, first_seen, state, gone);
)";

constexpr const char* schema_7 = R"(
CREATE INDEX IF NOT EXISTS chapters_by_state ON chapters(book, state, gone);
)";

// The books keyed by folder. `address_key` is `normal_address(catalog_address)`, unless an older
// book of the same key took it (see `key_books_by_folder`).
constexpr const char* books_keyed = R"(
CREATE TABLE books_keyed(
  id INTEGER PRIMARY KEY,
  site_name BLOB NOT NULL,
  site_host BLOB NOT NULL,
  site_file TEXT NOT NULL DEFAULT '',
  catalog_address BLOB NOT NULL,  -- as typed at the first job
  address_key BLOB NOT NULL,
  folder TEXT NOT NULL DEFAULT '',
  epub_address BLOB NOT NULL,     -- the name of the EPUB's identifier
  title BLOB NOT NULL DEFAULT x'',
  book_path TEXT NOT NULL DEFAULT '',
  epub_path TEXT NOT NULL DEFAULT '',
  made INTEGER NOT NULL,
  updated INTEGER NOT NULL DEFAULT 0,
  author BLOB NOT NULL DEFAULT x'',
  read_mark INTEGER NOT NULL DEFAULT 0,  -- from version 6
  UNIQUE(site_name, address_key, folder));
)";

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
  // In one read transaction: read one by one, the three could come from before and after
  // another process's making of the tables, and tell of a file that is no library.
  if (!exec("BEGIN", "reading its version")) return false;
  const bool known = check(&version);
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (!known) return false;
  // WAL: readers never wait for the writer, and a commit needs no fsync of its own (NORMAL);
  // a killed process loses nothing that was committed.
  // A file another process is making the tables in is not turned over to WAL at once, and
  // SQLite does not wait for it there: this waits as its busy time-out would.
  int rc = SQLITE_BUSY;
  bool wal = false;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  while ((rc & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < give_up) {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    wal = rc == SQLITE_ROW && column_text(s, 0) == "wal";
    sqlite3_finalize(s);
    if ((rc & 0xff) == SQLITE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (rc != SQLITE_ROW) return fail("setting the journal mode", rc);
  if (!wal) {
    // SQLite keeps the old mode without an error (a file system without shared memory): its
    // message would say "not an error".
    error_ = "书库 library " + file_.string() +
             ": setting the journal mode: WAL is not possible for this file";
    return false;
  }
  // Foreign keys are enforced only once the steps are made: with them, a table made anew would
  // take every chapter with the old one.
  if (!exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF", "setting its pragmas"))
    return false;
  auto ladder = [&] {
    // Again under the write lock: another process may have made the tables meanwhile.
    if (!check(&version)) return false;
    // The ladder: each version's step from the one before, all in this one transaction.
    if (version < 1 && !exec(schema_1, "making its tables")) return false;
    if (version < 2 && !repack_chapters()) return false;
    // A file whose version was set back by hand may have the column already.
    auto add_column = [&](const char* name, const char* definition, const char* step) {
      int has = 0;
      const std::string ask =
          std::string("SELECT count(*) FROM pragma_table_info('books') WHERE name='") + name + "'";
      if (!read_int(ask.c_str(), &has)) return false;
      const std::string add =
          std::string("ALTER TABLE books ADD COLUMN ") + name + " " + definition;
      return has || exec(add.c_str(), step);
    };
    if (version < 3 && !add_column("author", "BLOB NOT NULL DEFAULT x''", "adding the authors"))
      return false;
    if (version < 4 && !exec(schema_4, "adding the books' rows")) return false;
    if (version < 5 && !key_books_by_folder()) return false;
    if (version < 6 &&
        (!add_column("read_mark", "INTEGER NOT NULL DEFAULT 0", "adding the read marks") ||
         !exec(schema_6, "adding the read marks")))
      return false;
    if (version < 7 && !exec(schema_7, "indexing the chapters' states")) return false;
    if (version == schema_version) return true;
    const std::string stamp = "PRAGMA application_id=" + std::to_string(application_id) +
                              "; PRAGMA user_version=" + std::to_string(schema_version);
    return exec(stamp.c_str(), "writing its version");
  };
  // A library of this version needs no step: opening it takes no write lock from anyone.
  const bool stepped = version == schema_version || write(ladder);
  return stepped && exec("PRAGMA foreign_keys=ON", "setting its pragmas");
}

bool Library::repack_chapters() {
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT rowid, text, size FROM chapters", -1, &read, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db_, "UPDATE chapters SET text=?, hash=? WHERE rowid=?", -1, &write,
                            nullptr);
  bool ok = rc == SQLITE_OK || fail("preparing to pack the chapters again", rc);
  while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW) {
    const std::optional<Text> text = inflate_first_version(
        column_text(read, 1), static_cast<std::size_t>(sqlite3_column_int64(read, 2)));
    const Packed packed = text ? pack(*text) : Packed{};
    if (!text || (packed.size > 0 && packed.compressed.empty())) {
      error_ = "书库 library " + file_.string() + ": a chapter's text is damaged";
      ok = false;
      break;
    }
    sqlite3_reset(write);
    sqlite3_bind_blob64(write, 1, packed.compressed.data(), packed.compressed.size(),
                        SQLITE_STATIC);
    sqlite3_bind_int64(write, 2, static_cast<sqlite3_int64>(packed.hash));
    sqlite3_bind_int64(write, 3, sqlite3_column_int64(read, 0));
    if ((rc = sqlite3_step(write)) != SQLITE_DONE) ok = fail("packing a chapter again", rc);
  }
  if (ok && rc != SQLITE_DONE) ok = fail("reading the chapters to pack them again", rc);
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  return ok;
}

bool Library::key_books_by_folder() {
  // Each book's key: its address made normal and the folder of its files. Books that now share
  // a key (one catalog typed two ways into one folder) stay apart: the one whose address was
  // typed normal, else the one written last, takes the key; the others keep their address as
  // typed, which no normal address equals. Each keeps the identifier its EPUB was written with.
  struct Old {
    std::int64_t id, updated, made;
    Text site, address;
    std::string folder;
  };
  std::vector<Old> books;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(
      db_, "SELECT id, site_name, catalog_address, book_path, updated, made FROM books", -1, &s,
      nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    const std::string path(column_text(s, 3));
    books.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 4),
                     sqlite3_column_int64(s, 5), Text(column_text(s, 1)), Text(column_text(s, 2)),
                     path.empty() ? std::string() : comparable_path(fs::path(path).parent_path())});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail("reading the books to key them by folder", rc);
  std::map<std::tuple<Text, Text, std::string>, const Old*> holder;
  for (const Old& b : books) {
    const Old*& taken = holder[{b.site, normal_address(b.address), b.folder}];
    auto rank = [](const Old& o) {
      return std::tuple(normal_address(o.address) == o.address, o.updated, o.made, o.id);
    };
    if (!taken || rank(b) > rank(*taken)) taken = &b;
  }
  if (!exec(books_keyed, "making a table of the books keyed by folder")) return false;
  // Every column the books have is copied by its name (but those this step fills, which a file
  // whose version was set back by hand has already); one the new table lacks would be lost, and
  // stops the step instead.
  std::string columns;
  rc =
      sqlite3_prepare_v2(db_,
                         "SELECT name, name IN (SELECT name FROM pragma_table_info('books_keyed')) "
                         "FROM pragma_table_info('books') "
                         "WHERE name NOT IN ('address_key', 'folder', 'epub_address')",
                         -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    const std::string name(column_text(s, 0));
    if (sqlite3_column_int(s, 1) == 0) {
      sqlite3_finalize(s);
      error_ = "书库 library " + file_.string() + ": keying the books by folder would lose " +
               "their column " + name;
      return false;
    }
    columns += (columns.empty() ? "\"" : ", \"") + name + "\"";
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail("reading the books' columns", rc);
  const std::string insert = "INSERT INTO books_keyed(address_key, folder, epub_address, " +
                             columns + ") SELECT ?, ?, catalog_address, " + columns +
                             " FROM books WHERE id=?";
  rc = sqlite3_prepare_v2(db_, insert.c_str(), -1, &s, nullptr);
  bool ok = rc == SQLITE_OK || fail("preparing to key the books by folder", rc);
  for (std::size_t i = 0; ok && i < books.size(); ++i) {
    const Old& b = books[i];
    const Text normal = normal_address(b.address);
    const bool holds = holder[{b.site, normal, b.folder}] == &b;
    sqlite3_reset(s);
    bind_text(s, 1, holds ? normal : b.address);
    sqlite3_bind_text(s, 2, b.folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, b.id);
    if ((rc = sqlite3_step(s)) != SQLITE_DONE) ok = fail("keying a book by folder", rc);
  }
  sqlite3_finalize(s);
  if (!ok || !exec("DROP TABLE books; ALTER TABLE books_keyed RENAME TO books",
                   "putting the books keyed by folder in place"))
    return false;
  // Chapter and row links as they are keyed from now on; a chapter the book holds already under
  // its key (a job of the catalog typed the other way) stays as it was.
  for (const char* table : {"chapters", "book_rows"}) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* rekey = nullptr;
    rc = sqlite3_prepare_v2(db_, (std::string("SELECT rowid, link FROM ") + table).c_str(), -1,
                            &read, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_prepare_v2(
          db_, (std::string("UPDATE OR IGNORE ") + table + " SET link=? WHERE rowid=?").c_str(), -1,
          &rekey, nullptr);
    ok = rc == SQLITE_OK || fail("preparing to key the links", rc);
    while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW) {
      const Text link(column_text(read, 1));
      const Text key = chapter_key(link);
      if (key == link) continue;
      sqlite3_reset(rekey);
      bind_text(rekey, 1, key);
      sqlite3_bind_int64(rekey, 2, sqlite3_column_int64(read, 0));
      if ((rc = sqlite3_step(rekey)) != SQLITE_DONE) ok = fail("keying a link", rc);
    }
    if (ok && rc != SQLITE_DONE) ok = fail("reading the links to key them", rc);
    sqlite3_finalize(read);
    sqlite3_finalize(rekey);
    if (!ok) return false;
  }
  return true;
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

}  // namespace lumetra
