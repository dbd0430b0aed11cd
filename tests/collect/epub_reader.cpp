/*
 * Reads an EPUB back the way a reader would. read_epub opens the archive with libzip and keeps
 * each entry's checked bytes, raw bytes and recorded CRC, then follows container.xml to the
 * package, the package's items and spine to the chapter documents, and the nav and NCX documents
 * to their labels and targets. A substring scanner (elements, first_text, unescape) takes the
 * place of an XML parser. chapters_in_book works out the expected chapters from the plain book
 * file, and crc32_of gives a checksum made apart from libzip.
 */
#include "tests/collect/epub_reader.h"

#include <zip.h>

#include <map>
#include <string_view>

#include "text/gbk.h"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

// Resolves only the five predefined entities in one left-to-right pass, so "&amp;lt;" becomes
// "&lt;" because replaced text is not scanned again; numeric references stay as they are.
std::string unescape(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, text] : named)
      if (s.substr(i).starts_with(entity)) {
        out += text;
        i += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) out += s[i++];
  }
  return out;
}

struct Element {
  std::map<std::string, std::string, std::less<>> attributes;
  std::string inner;
  std::string attribute(std::string_view name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  }
};

// Every element `name` of `xml` in document order, with its attributes and its content.
std::vector<Element> elements(std::string_view xml, std::string_view name) {
  std::vector<Element> out;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  // Each match must be followed by whitespace, '/' or '>' (checked below), so for name "p" the tag
  // "<pre>" is skipped.
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= xml.size() ||
        std::string_view(" \r\n\t/>").find(xml[after]) == std::string_view::npos)
      continue;
    const std::size_t end = xml.find('>', after);
    if (end == std::string_view::npos) break;
    std::string_view attrs = xml.substr(after, end - after);
    // A self-closing tag such as "<meta .../>" gets no inner text.
    const bool empty = attrs.ends_with('/');
    Element e;
    while (true) {
      // Each round takes the key before the next '=', with its leading whitespace removed; the
      // character after '=' is the quote, and the value runs to the next copy of it. For ` id="c1"
      // href='a.xhtml'`, the key " id" becomes "id", the value is "c1", and the prefix is cut
      // after the closing quote.
      const std::size_t eq = attrs.find('=');
      if (eq == std::string_view::npos || eq + 1 >= attrs.size()) break;
      std::string_view key = attrs.substr(0, eq);
      while (!key.empty() &&
             std::string_view(" \r\n\t").find(key.front()) != std::string_view::npos)
        key.remove_prefix(1);
      const char quote = attrs[eq + 1];
      const std::size_t value_end = attrs.find(quote, eq + 2);
      if (value_end == std::string_view::npos) break;
      e.attributes[std::string(key)] = unescape(attrs.substr(eq + 2, value_end - eq - 2));
      attrs.remove_prefix(value_end + 1);
    }
    if (!empty) {
      // Inner text runs to the first matching close tag after the start tag; with no close tag it
      // is empty.
      const std::size_t stop = xml.find(close, end);
      e.inner =
          std::string(xml.substr(end + 1, stop == std::string_view::npos ? 0 : stop - end - 1));
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string first_text(std::string_view xml, std::string_view name) {
  const auto found = elements(xml, name);
  return found.empty() ? std::string() : unescape(found[0].inner);
}

// A line or title as the reader must show it.
std::string shown(std::string_view gbk) {
  std::string u = gbk_to_utf8(gbk);
  // Drops C0 controls except tab, and DEL.
  std::erase_if(u, [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
  const std::string space = " ", ideographic = "\xE3\x80\x80";
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (const std::string& s : {space, ideographic}) {
      if (u.starts_with(s)) u.erase(0, s.size()), trimmed = true;
      if (u.ends_with(s)) u.erase(u.size() - s.size()), trimmed = true;
    }
  }
  return u;
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
  // Reflected CRC-32: all-ones start, polynomial 0xEDB88320, final complement. "0u - (crc & 1u)"
  // is all ones only when the low bit is set, so the polynomial is XORed without a branch. Empty
  // input gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<ReadChapter> chapters_in_book(const std::string& book,
                                          const std::vector<std::pair<Text, bool>>& rows) {
  std::vector<ReadChapter> out;
  // Cursor into book, advanced past each row's title and text in row order.
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [title, failed] = rows[i];
    ReadChapter chapter;
    chapter.heading = shown(title).empty() ? "（无标题）" : shown(title);
    // The book holds the title, then the text up to the next row's title.
    if (book.compare(at, title.size(), title) != 0) chapter.heading = "(not in the book file)";
    // Advances by the title's size even when the title did not match, so later rows stay aligned
    // by byte count.
    at += title.size();
    // The chapter's text ends where the next row's title is found, clamped to book.size(); the
    // last row takes the rest of the file.
    const std::size_t next = i + 1 < rows.size()
                                 ? std::min(find_text(book, rows[i + 1].first, at), book.size())
                                 : book.size();
    const std::string_view text = std::string_view(book).substr(at, next - at);
    at = next;
    if (failed) {
      chapter.paragraphs = {"本章下载失败"};
      // Text under a failed row adds a second paragraph, so a comparison with the EPUB's single
      // placeholder fails.
      if (!text.empty()) chapter.paragraphs.push_back("(a failed row with text in the book file)");
    } else {
      // CR LF is replaced before lone CR; done the other way, each CR LF would become two breaks.
      // Lines that are empty once shown are dropped.
      for (const Text& line : split(replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n"), "\n"))
        if (std::string p = shown(line); !p.empty()) chapter.paragraphs.push_back(p);
    }
    out.push_back(std::move(chapter));
  }
  return out;
}

ReadEpub read_epub(const fs::path& path) {
  ReadEpub book;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // A file libzip cannot open gives an empty ReadEpub.
  if (zip == nullptr) return book;
  std::map<std::string, std::string> files;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // Both buffers are sized from the stat, uncompressed and compressed, before reading.
    ZipEntry entry{st.name, st.comp_method == ZIP_CM_STORE, std::string(st.size, '\0'), st.crc,
                   std::string(st.comp_size, '\0')};
    // Read to its end, libzip checks the bytes against the checksum: a wrong one reads as
    // nothing.
    auto read = [&](std::string& bytes, zip_flags_t flags) {
      if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), flags)) {
        bytes.push_back('\0');  // the read that finds the end is the one that checks
        const zip_int64_t n = zip_fread(file, bytes.data(), bytes.size());
        // The byte added past the expected size is trimmed when the read returns the real size; a
        // negative count leaves nothing.
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        if (zip_fclose(file) != 0) bytes.clear();
      }
    };
    read(entry.bytes, 0);
    // Raw compressed bytes, so tests can compare them with a draft's bytes.
    read(entry.compressed, ZIP_FL_COMPRESSED);
    // Decompressed bytes by name, used for lookups below; a later duplicate name overwrites an
    // earlier one.
    files[entry.name] = entry.bytes;
    book.entries.push_back(std::move(entry));
  }
  zip_close(zip);

  // The container names the package; the package's hrefs are relative to its folder.
  const auto roots = elements(files["META-INF/container.xml"], "rootfile");
  if (roots.empty()) return book;
  const std::string package_path = roots[0].attribute("full-path");
  // "OEBPS/content.opf" gives "OEBPS/"; with no slash, npos + 1 wraps to 0 and base is "".
  const std::string base = package_path.substr(0, package_path.rfind('/') + 1);
  // operator[] inserts an empty string for a missing name, so absent documents yield no elements
  // instead of failing.
  const std::string& package = files[package_path];
  book.title = first_text(package, "dc:title");
  book.language = first_text(package, "dc:language");
  book.identifier = first_text(package, "dc:identifier");
  // When several meta elements match, the last one wins.
  for (const Element& meta : elements(package, "meta"))
    if (meta.attribute("property") == "dcterms:modified") book.modified = unescape(meta.inner);

  std::map<std::string, std::string> hrefs;
  std::string nav_href, ncx_href;
  for (const Element& item : elements(package, "item")) {
    hrefs[item.attribute("id")] = item.attribute("href");
    if (item.attribute("properties") == "nav") nav_href = item.attribute("href");
    if (item.attribute("media-type") == "application/x-dtbncx+xml")
      ncx_href = item.attribute("href");
  }
  for (const Element& ref : elements(package, "itemref")) {
    ReadChapter chapter;
    // An idref with no item gives an empty href, and the lookup below then reads files[base].
    chapter.href = hrefs[ref.attribute("idref")];
    const std::string& doc = files[base + chapter.href];
    chapter.heading = first_text(doc, "h1");
    for (const Element& p : elements(doc, "p")) chapter.paragraphs.push_back(unescape(p.inner));
    book.chapters.push_back(std::move(chapter));
  }
  for (const Element& a : elements(files[base + nav_href], "a")) {
    book.nav.push_back(unescape(a.inner));
    book.nav_targets.push_back(a.attribute("href"));
  }
  const std::string& ncx = files[base + ncx_href];
  for (const Element& point : elements(ncx, "navPoint")) {
    // Each label comes from the first text element inside the navPoint's inner text.
    book.ncx.push_back(first_text(point.inner, "text"));
    const auto content = elements(point.inner, "content");
    book.ncx_targets.push_back(content.empty() ? std::string() : content[0].attribute("src"));
  }
  for (const Element& meta : elements(ncx, "meta"))
    if (meta.attribute("name") == "dtb:uid") book.ncx_uid = meta.attribute("content");
  return book;
}

void keep_for_epubcheck(const fs::path& epub, const std::string& name) {
  const fs::path folder = LUMETRA_EPUBCHECK_FOLDER;
  // Errors are collected in ec and ignored, so a failed copy leaves the test running.
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(epub, folder / name, fs::copy_options::overwrite_existing, ec);
}

}  // namespace lumetra::testing
