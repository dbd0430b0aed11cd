#include "collect/epub/epub.h"

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collect/epub/archive_file.h"
#include "collect/epub/deflated.h"
#include "collect/epub/documents.h"
#include "text/hash.h"

namespace lumetra {
namespace fs = std::filesystem;
using namespace epub_parts;
namespace {

// ---- Identifier and time -------------------------------------------------------------------

// The name-based (version 5, SHA-1) UUID of `name` in the URL namespace, so the same catalog
// address always names the same book and a reader's library replaces it instead of adding it.
std::string url_uuid(std::string_view name) {
  static constexpr unsigned char url_namespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad,
                                                      0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0,
                                                      0x4f, 0xd4, 0x30, 0xc8};
  std::string input(reinterpret_cast<const char*>(url_namespace), sizeof url_namespace);
  input += name;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) || size < 16)
    throw std::runtime_error("SHA-1 is not available");
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string out;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

std::string utc_stamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// ---- The documents -------------------------------------------------------------------------

// Readable CJK text at the reader's own font and size: indented paragraphs, centred headings,
// and no font of ours.
constexpr std::string_view style_sheet =
    "body { margin: 0 4%; line-height: 1.8; text-align: justify; }\n"
    "h1 { margin: 1.5em 0 1.2em; font-size: 1.4em; font-weight: bold; line-height: 1.4; "
    "text-align: center; }\n"
    "p { margin: 0 0 0.5em; text-indent: 2em; }\n"
    "p.failed { text-indent: 0; text-align: center; color: #888888; }\n"
    "nav ol { margin: 0; padding: 0; list-style-type: none; }\n"
    "nav li { margin: 0.4em 0; }\n"
    "nav a { text-decoration: none; }\n";

enum class Part { mimetype, container, package, ncx, nav, style };

// What a row's document is made from, in a word; a failed row's text is not shown.
std::uint64_t row_key(std::string_view title, bool failed, std::uint64_t text_hash) {
  constexpr std::uint64_t failed_row = 0x9e3779b97f4a7c15ull;
  return titled_hash(title, failed ? failed_row : text_hash);
}

class Writer {
 public:
  explicit Writer(const EpubBook& book)
      : book_(book),
        title_(xml_text(book.title, "未命名")),
        identifier_("urn:uuid:" + url_uuid(book.catalog_address)),
        mtime_(std::chrono::system_clock::to_time_t(book.modified)) {}

  // `earlier`: the archive at the path, whose entries the record says may be copied.
  bool write(ArchiveFile& file, zip_t* earlier);
  // Each row's key, as made, copied or drafted.
  std::vector<std::uint64_t> take_keys() { return std::move(keys_); }
  bool cancelled() const { return book_.cancelled && book_.cancelled(); }
  const EpubDraft* draft() const { return book_.draft; }
  std::time_t mtime() const { return mtime_; }
  // A document is made of pieces, appended one after the other: the contents (package, NCX,
  // navigation) a piece per row, so that a book of 10,000 chapters never holds them whole; any
  // other document is one piece.
  std::size_t pieces(Part part) const;
  void append_piece(Part part, std::size_t piece, std::string& out) const;
  zip_error_t& error() { return error_; }
  // The row's chapter made and deflated (`made`), unless it is the one made last; false, with
  // the error set, when it cannot be made.
  bool make_chapter(std::uint32_t row);
  const ChapterDocument& made() const { return made_; }

 private:
  // The row's number from 1, five digits at least; by hand, as the contents name every row four
  // times and formatting them was a tenth of rewriting a book whose chapters are copied.
  static std::string numbered(std::string_view before, std::size_t row, std::string_view after) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    for (std::size_t n = row + 1; n > 0 || end - at < 5; n /= 10)
      *--at = static_cast<char>('0' + n % 10);
    std::string out;
    out.reserve(before.size() + static_cast<std::size_t>(end - at) + after.size());
    out.append(before).append(at, end).append(after);
    return out;
  }
  static std::string chapter_name(std::size_t row) { return numbered("text/", row, ".xhtml"); }
  static std::string chapter_id(std::size_t row) { return numbered("c", row, ""); }
  std::size_t rows() const { return book_.rows.size(); }
  // A row's title as the reader shows it; made anew where it is used (three times), as a book of
  // 10,000 chapters would otherwise keep them all.
  std::string title(std::size_t row) const { return chapter_title(book_.rows[row].title); }
  void package(std::size_t piece, std::string& out) const;
  void ncx(std::size_t piece, std::string& out) const;
  void nav(std::size_t piece, std::string& out) const;

  const EpubBook& book_;
  const std::string title_;
  const std::string identifier_;
  const std::time_t mtime_;
  mutable std::vector<std::uint64_t> keys_;  // by row, filled as each document is had
  // libzip reads one entry at a time: the chapter it reads, and its row.
  ChapterDocument made_;
  std::optional<std::uint32_t> made_row_;
  // libzip asks a source why it failed right after the failure, and one document is written at
  // a time: one error serves them all.
  zip_error_t error_;
};

std::size_t Writer::pieces(Part part) const {
  const std::size_t n = rows();
  switch (part) {
    case Part::package:
      return 2 * n + 3;  // head, manifest items, spine's start, spine items, end
    case Part::ncx:
    case Part::nav:
      return n + 2;  // head, an entry per row, end
    default:
      return 1;
  }
}

void Writer::append_piece(Part part, std::size_t piece, std::string& out) const {
  switch (part) {
    case Part::mimetype:
      out += "application/epub+zip";
      return;
    case Part::container:
      out += xml_declaration;
      out +=
          "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
          "<rootfiles>\n"
          "<rootfile full-path=\"OEBPS/content.opf\" "
          "media-type=\"application/oebps-package+xml\"/>\n"
          "</rootfiles>\n"
          "</container>\n";
      return;
    case Part::package:
      return package(piece, out);
    case Part::ncx:
      return ncx(piece, out);
    case Part::nav:
      return nav(piece, out);
    case Part::style:
      out += style_sheet;
      return;
  }
}

void Writer::package(std::size_t piece, std::string& out) const {
  const std::size_t n = rows();
  if (piece == 0) {
    out += xml_declaration;
    out +=
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
        "unique-identifier=\"book-id\" xml:lang=\"zh-CN\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"book-id\">" +
        identifier_ + "</dc:identifier>\n<dc:title>" + title_ +
        "</dc:title>\n<dc:language>zh-CN</dc:language>\n";
    if (const std::string author = xml_text(book_.author, ""); !author.empty())
      out += "<dc:creator>" + author + "</dc:creator>\n";
    if (const std::string source = xml_text(book_.catalog_address, ""); !source.empty())
      out += "<dc:source>" + source + "</dc:source>\n";
    out += "<meta property=\"dcterms:modified\">" + utc_stamp(mtime_) +
           "</meta>\n</metadata>\n<manifest>\n"
           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
           "properties=\"nav\"/>\n"
           "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
           "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n";
  } else if (piece <= n) {
    out += "<item id=\"" + chapter_id(piece - 1) + "\" href=\"" + chapter_name(piece - 1) +
           "\" media-type=\"application/xhtml+xml\"/>\n";
  } else if (piece == n + 1) {
    out += "</manifest>\n<spine toc=\"ncx\">\n";
  } else if (piece <= 2 * n + 1) {
    out += "<itemref idref=\"" + chapter_id(piece - n - 2) + "\"/>\n";
  } else {
    out += "</spine>\n</package>\n";
  }
}

void Writer::ncx(std::size_t piece, std::string& out) const {
  if (piece == 0) {
    out += xml_declaration;
    out +=
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" "
        "xml:lang=\"zh-CN\">\n<head>\n<meta name=\"dtb:uid\" content=\"" +
        identifier_ +
        "\"/>\n<meta name=\"dtb:depth\" content=\"1\"/>\n"
        "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
        "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n<docTitle><text>" +
        title_ + "</text></docTitle>\n<navMap>\n";
  } else if (piece <= rows()) {
    const std::size_t i = piece - 1;
    const std::string order = std::to_string(i + 1);
    out += "<navPoint id=\"p" + order + "\" playOrder=\"" + order + "\"><navLabel><text>" +
           title(i) + "</text></navLabel><content src=\"" + chapter_name(i) + "\"/></navPoint>\n";
  } else {
    out += "</navMap>\n</ncx>\n";
  }
}

void Writer::nav(std::size_t piece, std::string& out) const {
  if (piece == 0) {
    out += xml_declaration;
    out +=
        "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh-CN\" lang=\"zh-CN\">\n";
    append_head(out, title_, "style.css");
    out += "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n";
  } else if (piece <= rows()) {
    out += "<li><a href=\"" + chapter_name(piece - 1) + "\">" + title(piece - 1) + "</a></li>\n";
  } else {
    out += "</ol>\n</nav>\n</body>\n</html>\n";
  }
}

bool Writer::make_chapter(std::uint32_t row) {
  if (made_row_ == row) return true;
  made_row_.reset();
  if (cancelled()) {
    zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
    return false;
  }
  const EpubRow& r = book_.rows[row];
  const Text text = r.failed || !book_.chapter_text ? Text() : book_.chapter_text(row);
  keys_[row] = row_key(r.title, r.failed, text_hash(text));
  if (!made_.make(r.title, r.failed, text)) {
    zip_error_set(&error_, ZIP_ER_MEMORY, 0);
    return false;
  }
  made_row_ = row;
  return true;
}

// ---- The archive ---------------------------------------------------------------------------

// Copies the next bytes of a document already made (`copied` of them are read) into libzip's
// buffer; the count.
template <typename Count>
zip_int64_t read_on(std::string_view bytes, void* data, zip_uint64_t length, Count& copied) {
  const std::size_t n = std::min<std::size_t>(length, bytes.size() - copied);
  std::memcpy(data, bytes.data() + copied, n);
  copied += static_cast<Count>(n);
  return static_cast<zip_int64_t>(n);
}

// One file of the archive that libzip deflates itself (the mimetype, stored; the container and
// the style sheet): a few bytes, made when libzip asks for the size and again when it opens the
// file, and released once read.
struct Document {
  Writer* writer;
  Part part;
  std::string bytes{};
  std::uint64_t copied = 0;

  // False when the book was cancelled.
  bool make() {
    if (writer->cancelled()) {
      zip_error_set(&writer->error(), ZIP_ER_CANCELLED, 0);
      return false;
    }
    bytes.clear();
    copied = 0;
    writer->append_piece(part, 0, bytes);
    return true;
  }
};

// libzip's callback for a document. Nothing may be thrown through libzip.
zip_int64_t serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Document& d = *static_cast<Document*>(state);
  zip_error_t& error = d.writer->error();
  try {
    switch (command) {
      case ZIP_SOURCE_STAT: {
        // The size up front keeps every entry a plain (not ZIP64) one, which older readers need.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (st == nullptr || !d.make()) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = d.bytes.size();
        st->mtime = d.writer->mtime();
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        return d.make() ? 0 : -1;
      case ZIP_SOURCE_READ:
        return read_on(d.bytes, data, length, d.copied);
      case ZIP_SOURCE_CLOSE:
        std::string().swap(d.bytes);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
      case ZIP_SOURCE_FREE:
        return 0;  // the documents belong to `Writer::write`
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const std::bad_alloc&) {
    zip_error_set(&error, ZIP_ER_MEMORY, 0);
  } catch (...) {
    zip_error_set(&error, ZIP_ER_INTERNAL, 0);
  }
  return -1;
}

// A chapter deflated before libzip reads it, drafted as it came or made whole when libzip first
// asks for it: its deflated bytes copied as they are, with the sizes, checksum and flags that
// libzip would have worked out itself, so that it neither deflates nor checks them. Only the row
// is kept here, as a book may have 10,000 of them: the draft or the writer knows the rest.
struct DeflatedRow {
  Writer* writer;
  std::uint32_t row;
  std::uint32_t copied = 0;
};

// A chapter the draft holds.
zip_int64_t copy_drafted(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  DeflatedRow& d = *static_cast<DeflatedRow*>(state);
  zip_error_t& error = d.writer->error();
  const EpubDraft& draft = *d.writer->draft();
  std::optional<EpubDraft::Document> document;
  // A row the draft let go of while the book was written (against its contract) fails the book.
  auto look_up = [&] {
    document = draft.document(d.row);
    if (!document) zip_error_set(&error, ZIP_ER_INTERNAL, 0);
    return document.has_value();
  };
  switch (command) {
    case ZIP_SOURCE_STAT:
      if (!look_up()) return -1;
      return stat_deflated(data, length, error, document->size, document->compressed_size,
                           document->crc, d.writer->mtime());
    case ZIP_SOURCE_OPEN:
      if (d.writer->cancelled()) {
        zip_error_set(&error, ZIP_ER_CANCELLED, 0);
        return -1;
      }
      d.copied = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (!look_up()) return -1;
      const auto n = static_cast<std::uint32_t>(
          std::min<zip_uint64_t>(length, document->compressed_size - d.copied));
      if (n > 0 && !draft.read(document->offset + d.copied, static_cast<char*>(data), n)) {
        zip_error_set(&error, ZIP_ER_READ, EIO);
        return -1;
      }
      d.copied += n;
      return n;
    }
    default:
      return deflated_command(data, length, command, error);
  }
}

// A chapter neither drafted nor copied from the earlier file: made with the bytes a draft of it
// would hold.
zip_int64_t copy_made(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  DeflatedRow& m = *static_cast<DeflatedRow*>(state);
  zip_error_t& error = m.writer->error();
  try {
    switch (command) {
      case ZIP_SOURCE_STAT: {
        if (!m.writer->make_chapter(m.row)) return -1;
        const ChapterDocument& made = m.writer->made();
        return stat_deflated(data, length, error, made.xhtml.size(), made.deflated.size(), made.crc,
                             m.writer->mtime());
      }
      case ZIP_SOURCE_OPEN:
        m.copied = 0;
        return 0;
      case ZIP_SOURCE_READ:
        if (!m.writer->make_chapter(m.row)) return -1;
        return read_on(m.writer->made().deflated, data, length, m.copied);
      default:
        return deflated_command(data, length, command, error);
    }
  } catch (const std::bad_alloc&) {
    zip_error_set(&error, ZIP_ER_MEMORY, 0);
  } catch (...) {
    zip_error_set(&error, ZIP_ER_INTERNAL, 0);
  }
  return -1;
}

// The contents (package, NCX and navigation) made and deflated on a thread of their own, waited
// for when libzip first asks for one of them. The book's `cancelled` is the writing thread's
// to ask: this thread stops early only when the writer gives up without the contents.
class ContentsMaker {
 public:
  static constexpr std::pair<Part, const char*> parts[] = {{Part::package, "OEBPS/content.opf"},
                                                           {Part::ncx, "OEBPS/toc.ncx"},
                                                           {Part::nav, "OEBPS/nav.xhtml"}};
  // A book of a few chapters has its contents made when they are wanted: a thread would cost
  // more than it saves.
  explicit ContentsMaker(const Writer& writer) : writer_(writer) {
    if (writer.pieces(Part::ncx) > 200) thread_ = std::thread([this] { make(); });
  }
  ~ContentsMaker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether they were made; on the thread that writes the archive.
  bool wait() {
    if (thread_.joinable())
      thread_.join();
    else if (!tried_)
      make();
    return made_;
  }
  const Deflated& document(std::size_t i) const { return documents_[i]; }

 private:
  void make() {
    const Writer& writer = writer_;
    tried_ = true;
    made_ = true;
    for (std::size_t i = 0; i < std::size(parts) && made_; ++i) {
      const Part part = parts[i].first;
      std::size_t piece = 0;
      made_ = deflate_document(
          [&](std::string& out) {
            if (piece == writer.pieces(part)) return false;
            writer.append_piece(part, piece++, out);
            return true;
          },
          [&] { return !stop_; }, documents_[i]);
    }
  }
  const Writer& writer_;
  Deflated documents_[std::size(parts)];
  bool tried_ = false, made_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;  // started once the rest is in place
};

struct Contents {
  Writer* writer;
  ContentsMaker* maker;
  std::size_t index;
  std::uint64_t copied = 0;
};

zip_int64_t copy_contents(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Contents& c = *static_cast<Contents*>(state);
  zip_error_t& error = c.writer->error();
  const Deflated& d = c.maker->document(c.index);
  switch (command) {
    case ZIP_SOURCE_STAT:
      if (!c.maker->wait()) {
        zip_error_set(&error, c.writer->cancelled() ? ZIP_ER_CANCELLED : ZIP_ER_MEMORY, 0);
        return -1;
      }
      return stat_deflated(data, length, error, d.size, d.bytes.size(), d.crc, c.writer->mtime());
    case ZIP_SOURCE_OPEN:
      if (!c.maker->wait()) return -1;
      c.copied = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return read_on(d.bytes, data, length, c.copied);
    default:
      return deflated_command(data, length, command, error);
  }
}

bool Writer::write(ArchiveFile& file, zip_t* earlier) {
  // The contents name every row: a book's largest documents after its chapters, made while the
  // chapters go into the archive and written after them.
  ContentsMaker contents(*this);
  // `mimetype` first, as the format requires.
  const std::pair<Part, const char*> fixed[] = {{Part::mimetype, "mimetype"},
                                                {Part::container, "META-INF/container.xml"},
                                                {Part::style, "OEBPS/style.css"}};
  std::vector<Document> documents;
  documents.reserve(std::size(fixed));
  for (const auto& [part, name] : fixed) documents.push_back({this, part});
  // A row the draft holds as the row is (failed or not) is copied from it; else one the earlier
  // file holds as made from the same row, from that file; any other is made.
  std::vector<DeflatedRow> drafted, made;
  enum class From : std::uint8_t { draft, earlier, made };
  struct RowSource {
    From from;
    std::uint32_t index;  // into `drafted` or `made`, or the earlier archive's entry
  };
  std::vector<RowSource> sources;
  sources.reserve(rows());
  keys_.assign(rows(), 0);
  const EpubRecord* record = earlier != nullptr ? book_.earlier : nullptr;
  const bool hashed = book_.text_hashes.size() == rows();
  for (std::size_t i = 0; i < rows(); ++i) {
    const EpubRow& row = book_.rows[i];
    const auto document = book_.draft ? book_.draft->document(i) : std::nullopt;
    if (document && document->failed == row.failed) {
      keys_[i] = row_key(row.title, row.failed, document->text_hash);
      sources.push_back({From::draft, static_cast<std::uint32_t>(drafted.size())});
      drafted.push_back({this, static_cast<std::uint32_t>(i)});
      continue;
    }
    if (record && (hashed || row.failed) && i < record->rows.size()) {
      const std::uint64_t key = row_key(row.title, row.failed, hashed ? book_.text_hashes[i] : 0);
      const zip_int64_t entry =
          key == record->rows[i]
              ? zip_name_locate(earlier, ("OEBPS/" + chapter_name(i)).c_str(), ZIP_FL_ENC_RAW)
              : -1;
      zip_stat_t st;
      if (entry >= 0 && zip_stat_index(earlier, static_cast<zip_uint64_t>(entry), 0, &st) == 0 &&
          (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
          (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE) {
        keys_[i] = key;
        sources.push_back({From::earlier, static_cast<std::uint32_t>(entry)});
        continue;
      }
    }
    sources.push_back({From::made, static_cast<std::uint32_t>(made.size())});
    made.push_back({this, static_cast<std::uint32_t>(i)});
  }
  zip_error_init(&error_);
  struct Errors {
    zip_error_t& error;
    ~Errors() { zip_error_fini(&error); }
  } errors{error_};

  zip_source_t* output = file.source(&error_);
  zip_t* zip = output ? zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error_) : nullptr;
  if (zip == nullptr) {
    if (output) zip_source_free(output);
    return false;
  }
  // Adds an entry; `method` none: as the source says (a drafted chapter, deflated already).
  auto add = [&](const std::string& name, zip_source_callback callback, void* state,
                 std::optional<zip_int32_t> method) {
    zip_source_t* source = zip_source_function(zip, callback, state);
    const zip_int64_t index =  // libzip keeps a copy of the name
        source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 && source) zip_source_free(source);
    return index >= 0 && (!method || zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                                              *method, deflate_level) == 0);
  };
  bool added = true;
  for (std::size_t i = 0; i < std::size(fixed) && added; ++i)
    added = add(fixed[i].second, serve, &documents[i],
                fixed[i].first == Part::mimetype ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
  // An entry of the earlier file, its deflated bytes as they lie, with its time made this
  // book's as every other entry's.
  auto copy_earlier = [&](const std::string& name, std::uint32_t entry) {
    zip_source_t* source = zip_source_zip(zip, earlier, entry, 0, 0, -1);
    const zip_int64_t index =
        source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 && source) zip_source_free(source);
    return index >= 0 && zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), mtime_, 0) == 0;
  };
  for (std::size_t i = 0; i < rows() && added; ++i) {
    const std::string name = "OEBPS/" + chapter_name(i);
    const RowSource source = sources[i];
    switch (source.from) {
      case From::draft:
        added = add(name, copy_drafted, &drafted[source.index], std::nullopt);
        break;
      case From::earlier:
        added = copy_earlier(name, source.index);
        break;
      case From::made:
        added = add(name, copy_made, &made[source.index], std::nullopt);
        break;
    }
  }
  Contents contents_sources[std::size(ContentsMaker::parts)];
  for (std::size_t i = 0; i < std::size(ContentsMaker::parts) && added; ++i) {
    contents_sources[i] = {this, &contents, i};
    added = add(ContentsMaker::parts[i].second, copy_contents, &contents_sources[i], std::nullopt);
  }
  if (!added) {
    zip_discard(zip);
    return false;
  }
  // When writing fails (or a document is cancelled) the file goes with `file`.
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace

bool write_epub(const fs::path& path, const EpubBook& book, EpubRecord* record) {
  if (record) *record = EpubRecord{};
  if (book.rows.empty()) return false;
  zip_t* earlier = book.earlier ? open_earlier(path, *book.earlier) : nullptr;
  struct Earlier {
    zip_t* zip;
    ~Earlier() {
      if (zip) zip_discard(zip);
    }
  } earlier_held{earlier};
  try {
    ArchiveFile file(path);
    Writer writer(book);
    if (!(file.made() && writer.write(file, earlier) && !writer.cancelled() && file.sync() &&
          !writer.cancelled() && file.rename_into_place()))
      return false;
    if (record) {
      record->rows = writer.take_keys();
      stamp(path, *record);
    }
    return true;
  } catch (...) {
    return false;  // the temporary file went with `file`
  }
}

}  // namespace lumetra
