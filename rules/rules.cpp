/*
 * Turns site rule files written in TOML into Site records, and Site records back into such files.
 * A file's text is first bounded in size and nesting depth, then parsed by toml++. RuleReader then
 * walks the parsed tables, converts each text into the site's charset, checks that every pattern
 * compiles with enough groups, and notes every problem it finds instead of stopping at the first.
 * load_rule_folder reads a folder's .toml files in name order, and add_rule_sites appends the
 * readable ones to a SiteTable unless a name or host clashes. export_rule writes a site back as
 * TOML, with its texts turned into UTF-8.
 */
#include "rules/rules.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "collect/files.h"
#include "pattern/regex.h"
#include "rules/nesting.h"
#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;

namespace {

// The line where toml++ says the node begins; 0 for a missing node, which describe() then leaves
// out of the message.
int line_of(const toml::node* node) {
  return node ? static_cast<int>(node->source().begin.line) : 0;
}

// Two lines: the key and the pattern as written, and a caret under the pattern's character
// `offset` (from 0), for a terminal where East Asian characters take two columns. Control
// characters show as their pictures, one column each.
std::string caret_under(const std::string& key, const std::string& utf8, std::size_t offset) {
  // The caret row starts with as many blanks as the prefix has bytes, so that its columns line up
  // with the shown pattern.
  std::string shown = "    " + key + ": ", caret(shown.size(), ' ');
  std::size_t character = 0;
  // `character` counts decoded characters, one per pass, to compare with `offset`.
  for (std::size_t i = 0; i < utf8.size(); ++character) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The byte count comes from the lead byte: below 0x80 is one, below 0xE0 two, below 0xF0
    // three, and otherwise four; for example 0xE4 starts a three-byte character.
    const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // `0x7F >> size` keeps the payload bits of a multi-byte lead: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four.
    char32_t c = size == 1 ? lead : lead & (0x7F >> size);
    // Folds in six bits from each following byte, and stops at the string's end if it is cut
    // short; for example E4 B8 AD gives 0x04<<12 | 0x38<<6 | 0x2D = 0x4E2D.
    for (std::size_t k = 1; k < size && i + k < utf8.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    // U+2400 plus the code is encoded as E2 90 followed by 0x80+c, so a line break (0x0A) shows as
    // E2 90 8A, that is U+240A; every such code stays within one continuation byte.
    if (c < 0x20) {
      shown += "\xE2\x90";  // U+2400 and on: the control pictures
      shown += static_cast<char>(0x80 + c);
    } else {
      shown.append(utf8, i, size);
    }
    // These ranges are treated as two columns wide, and so is everything from U+1F300 up; all else
    // counts as one column.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F300;
    // Only the characters before `offset` move the caret on, so the "^" lands under character
    // `offset`. For example, with "中a(" and offset 2, the row gains "  " and then " ", which puts
    // the caret under "(".
    if (character < offset) caret += wide ? "  " : " ";
    i += size;
  }
  return shown + "\n" + caret + "^";
}

// A host as people compare them: letter case and a leading "www." do not make another site.
std::string bare(std::string host) {
  host = lower_ascii(host);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// Reads one file's keys into a site; every problem found is noted, so that a reader fixes them
// in one go instead of one a run.
class RuleReader {
 public:
  // `before_` records how many problems the shared list held at the start, so read() can tell
  // whether this file added any, even when earlier files already put problems there.
  RuleReader(const toml::table& root, const fs::path& file, std::vector<RuleProblem>& problems)
      : root_(root), file_(file), problems_(problems), before_(problems.size()) {}

  // The tables are looked up and their keys checked before any value is read. The charset is read
  // before any text, because text() converts by `charset_`.
  std::optional<Site> read() {
    Site site;
    site.file = file_;
    // table() notes a missing required table and gives null; each later step skips a null table,
    // so a missing table yields a single problem.
    const toml::table* catalog = table("catalog", true);
    const toml::table* chapter = table("chapter", true);
    const toml::table* request = table("request", false);
    const toml::table* search = table("search", false);
    // Unknown keys are checked here for the root and the three fixed sections; read_search checks
    // the keys of [search] itself.
    known(root_, "",
          {"name", "host", "home", "charset", "catalog", "chapter", "request", "search"});
    if (catalog)
      known(*catalog, "catalog.",
            {"method", "slice", "pattern", "link_base", "title", "author", "next", "reverse",
             "unique"});
    if (chapter)
      known(*chapter, "chapter.",
            {"start", "end", "next", "remove", "replace", "placeholder_below", "placeholder"});
    if (request) known(*request, "request.", {"headers", "max_in_flight"});

    // The charset first: every other text is written in it.
    if (auto charset = string(root_, "", "charset", false)) {
      // An unknown charset leaves `site.charset` as Site sets it and notes a problem.
      if (*charset == "gbk") {
        site.charset = Charset::gbk;
      } else if (*charset == "gb18030") {
        site.charset = Charset::gb18030;
      } else if (*charset == "utf-8" || *charset == "utf8") {
        site.charset = Charset::utf8;
      } else {
        problem(root_.get("charset"), "charset",
                "未知字符集 / unknown charset \"" + *charset + "\" (gbk, gb18030, utf-8)");
      }
    }
    charset_ = site.charset;

    // The name and host show in the GBK site list, whatever the site's pages are in.
    if (auto name = string(root_, "", "name", true)) {
      if (name->empty()) problem(root_.get("name"), "name", "为空 / is empty");
      // The name is always converted to GBK, whatever the charset, and a character GBK lacks is
      // noted.
      site.name = gbk_text(root_.get("name"), "name", *name);
    }
    if (auto host = string(root_, "", "host", true)) {
      if (host->empty() || host->find_first_of("/\\ \t\r\n\"") != std::string::npos ||
          host->find("://") != std::string::npos || host->find("..") != std::string::npos)
        problem(root_.get("host"), "host",
                "应为主机名，不带 http:// 和 / / a host name, without scheme or \"/\"");
      // The host is stored even when it failed the check; read() then drops the whole site anyway.
      site.host = *host;
    }
    site.home_page = "http://" + site.host + "/";
    if (auto home = string(root_, "", "home", false)) {
      if (!home->starts_with("http://") && !home->starts_with("https://"))
        problem(root_.get("home"), "home",
                "应以 http:// 或 https:// 开头 / must start with http(s)://");
      site.home_page = *home;
    }

    // The sections come after the charset, so every text in them is converted by the site's
    // charset.
    if (catalog) read_catalog(*catalog, site);
    if (chapter) read_chapter(*chapter, site);
    if (chapter) read_placeholder(*chapter, site);
    if (request) read_request(*request, site);
    if (search) read_search(*search, site);
    // Any problem from this file discards the site, so a partly read rule is never used.
    if (problems_.size() != before_) return std::nullopt;
    return site;
  }

 private:
  // GET stores 0 and POST stores 1; a missing method leaves the value as Site sets it.
  void read_catalog(const toml::table& t, Site& site) {
    if (auto method = string(t, "catalog.", "method", false)) {
      if (*method == "GET") {
        site.catalog_method = 0;
      } else if (*method == "POST") {
        site.catalog_method = 1;
      } else {
        problem(t.get("method"), "catalog.method", "应为 GET 或 POST / must be GET or POST");
      }
    }
    if (const toml::node* slice = t.get("slice")) {
      const toml::array* pair = slice->as_array();
      // The slice must be exactly two strings, and the second must not be empty; the first may be.
      if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string() ||
          (*pair)[1].as_string()->get().empty()) {
        problem(slice, "catalog.slice",
                "应为两个文本，第二个不为空 / must be two texts, the second not empty");
      } else {
        site.slice_left = text(slice, "catalog.slice", (*pair)[0].as_string()->get());
        site.slice_right = text(slice, "catalog.slice", (*pair)[1].as_string()->get());
      }
    }
    // The last argument is the least number of capture groups the pattern must have: the catalog
    // pattern needs 2, so a pattern with one group is noted as "needs 2 groups".
    site.catalog_pattern = pattern(t, "catalog.", "pattern", true, 2);
    site.title_pattern = pattern(t, "catalog.", "title", true, 1);
    site.catalog_next = pattern(t, "catalog.", "next", false, 1);
    site.author_pattern = pattern(t, "catalog.", "author", false, 1);
    // A missing link base falls back to page; an unknown one falls back too, and is also noted.
    site.link_base = link_base(t, "catalog.").value_or(LinkBase::page);
    site.reverse = boolean(t, "catalog.", "reverse", false);
    // `unique` defaults to true and `reverse` to false.
    site.unique_links = boolean(t, "catalog.", "unique", true);
  }

  // A list of texts, none empty, under `key`; none when the key is missing. What is not such a
  // text is a problem and left out.
  std::optional<std::vector<Text>> texts(const toml::table& t, const char* key, const char* name) {
    // A missing key gives none, so the caller keeps what Site already holds; a present key always
    // gives a list, which may be empty.
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    std::vector<Text> out;
    const toml::array* list = node->as_array();
    // For a value that is not an array, the loop below does not run and an empty list is returned
    // along with the problem.
    if (!list) problem(node, name, "应为文本列表 / must be a list of texts");
    for (std::size_t i = 0; list && i < list->size(); ++i) {
      const auto* s = (*list)[i].as_string();
      if (!s || s->get().empty()) {
        problem(&(*list)[i], name, "应为不空的文本 / must be a text, not empty");
        continue;
      }
      out.push_back(text(s, name, s->get()));
    }
    return out;
  }

  void read_chapter(const toml::table& t, Site& site) {
    // `start` is required but may be empty; `end` must not be empty.
    if (auto start = string(t, "chapter.", "start", true))
      site.left_delimiter = text(t.get("start"), "chapter.start", *start);
    if (auto end = string(t, "chapter.", "end", true)) {
      if (end->empty()) problem(t.get("end"), "chapter.end", "为空 / is empty");
      site.right_delimiter = text(t.get("end"), "chapter.end", *end);
    }
    site.chapter_next = pattern(t, "chapter.", "next", false, 1);
    // The file's remove texts are added after whatever the site already holds.
    if (auto remove = texts(t, "remove", "chapter.remove"))
      site.remove.insert(site.remove.end(), remove->begin(), remove->end());
    if (const toml::node* replace = t.get("replace")) {
      const toml::array* list = replace->as_array();
      if (!list)
        problem(replace, "chapter.replace",
                "应为 [模式, 替换] 的列表 / must be a list of [pattern, replacement]");
      // Each bad item is noted and skipped, so one file reports every bad pair at once.
      for (std::size_t i = 0; list && i < list->size(); ++i) {
        const toml::array* pair = (*list)[i].as_array();
        if (!pair || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) {
          problem(&(*list)[i], "chapter.replace",
                  "每项应为 [模式, 替换] / each item must be [pattern, replacement]");
          continue;
        }
        const std::string& written = (*pair)[0].as_string()->get();
        const Text find = text(pair, "chapter.replace", written);
        // The converted pattern is compiled, but the written UTF-8 is passed along too, so the
        // caret shows the pattern as the file has it. A find that does not compile is left out.
        if (!compiles(find, written, pair, "chapter.replace", 0)) continue;
        site.replace.push_back(
            {find, text(pair, "chapter.replace", (*pair)[1].as_string()->get())});
      }
    }
  }

  // What the site puts up before a chapter is written; an update fetches such a page again.
  void read_placeholder(const toml::table& t, Site& site) {
    if (const toml::node* below = t.get("placeholder_below")) {
      const auto* n = below->as_integer();
      // Accepts 0 through 1,000,000, both ends included.
      if (!n || n->get() < 0 || n->get() > 1'000'000) {
        problem(below, "chapter.placeholder_below",
                "应为 0 到 1000000 的整数 / must be a whole number 0-1000000");
      } else {
        site.placeholder_below = static_cast<std::size_t>(n->get());
      }
    }
    // The file's list stands for the defaults, so that a reader can also drop one of them.
    if (auto phrases = texts(t, "placeholder", "chapter.placeholder"))
      site.placeholder_phrases = std::move(*phrases);
  }

  void read_request(const toml::table& t, Site& site) {
    if (const toml::node* headers = t.get("headers")) {
      const toml::table* list = headers->as_table();
      if (!list) problem(headers, "request.headers", "应为表 / must be a table");
      // When `headers` is not a table, the iterator is default-built and `list &&` keeps the loop
      // from running.
      for (auto it = list ? list->begin() : toml::table::const_iterator{};
           list && it != list->end(); ++it) {
        const std::string name(it->first.str());
        const auto* value = it->second.as_string();
        // A line break or a colon in a name, or a break in a value, would add request lines of
        // the file's own making.
        const bool token =
            !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
              return c > 0x20 && c < 0x7F && c != ':';
            });
        if (!token || !value || value->get().find_first_of("\r\n") != std::string::npos) {
          problem(&it->second, "request.headers." + name,
                  "应为一行文本，名称不含空格和冒号 / must be one line, its name without blanks "
                  "or colons");
          continue;
        }
        site.headers.push_back(
            {name, gbk_text(&it->second, "request.headers." + name, value->get())});
      }
    }
    if (const toml::node* most = t.get("max_in_flight")) {
      const auto* n = most->as_integer();
      // Accepts 1 through 100.
      if (!n || n->get() < 1 || n->get() > 100) {
        problem(most, "request.max_in_flight",
                "应为 1 到 100 的整数 / must be a whole number 1-100");
      } else {
        site.max_in_flight = static_cast<int>(n->get());
      }
    }
  }

  void read_search(const toml::table& t, Site& site) {
    // The optional [search] table checks its own keys here, since read() checks only the root and
    // the other sections.
    known(t, "search.",
          {"url", "method", "body", "pattern", "link", "title", "latest", "author", "link_base",
           "none"});
    SearchRule& rule = site.search;
    if (auto url = string(t, "search.", "url", true)) {
      // The address goes into the request line as it stands: a blank or a break would end it.
      if ((!url->starts_with("http://") && !url->starts_with("https://")) ||
          std::any_of(url->begin(), url->end(), [](unsigned char c) { return c <= 0x20; }))
        problem(t.get("url"), "search.url",
                "应以 http:// 或 https:// 开头，不含空白 / must start with http(s)://, without "
                "blanks");
      rule.url = text(t.get("url"), "search.url", *url);
    }
    if (auto method = string(t, "search.", "method", false)) {
      if (*method == "POST") {
        // GET leaves `rule.method` as SearchRule sets it; any other word than GET or POST is
        // noted.
        rule.method = 1;
      } else if (*method != "GET") {
        problem(t.get("method"), "search.method", "应为 GET 或 POST / must be GET or POST");
      }
    }
    if (auto body = string(t, "search.", "body", false)) {
      // The method is read first, so a body given with GET is noted.
      if (rule.method != 1)
        problem(t.get("body"), "search.body", "只用于 POST / goes with method = \"POST\" only");
      rule.body = text(t.get("body"), "search.body", *body);
    }
    // "{key}" must appear in the url or the body. The problem is placed at the body for POST and
    // at the url otherwise.
    if (!contains(rule.url, "{key}") && !contains(rule.body, "{key}"))
      problem(t.get(rule.method == 1 ? "body" : "url"),
              rule.method == 1 ? "search.body" : "search.url",
              "缺少 {key}（读者的关键词） / {key} is missing (the reader's words)");
    // `link` and `title` are required, while `latest` and `author` are optional; each must be a
    // group number from 1 to 99.
    int* groups[] = {&rule.link, &rule.title, &rule.latest, &rule.author};
    const char* names[] = {"link", "title", "latest", "author"};
    // `most` is the highest group number asked for. With link = 1, title = 2 and latest = 4, the
    // pattern must have at least 4 groups.
    int most = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const toml::node* node = t.get(names[i]);
      if (!node) {
        if (i < 2) problem(&t, std::string("search.") + names[i], "缺少此键 / the key is missing");
        continue;
      }
      const auto* n = node->as_integer();
      if (!n || n->get() < 1 || n->get() > 99) {
        problem(node, std::string("search.") + names[i],
                "应为分组序号 1 到 99 / must be a group number 1-99");
        continue;
      }
      *groups[i] = static_cast<int>(n->get());
      most = std::max(most, *groups[i]);
    }
    // The pattern is read after the loop because its required group count comes from `most`.
    rule.pattern = pattern(t, "search.", "pattern", true, most);
    rule.link_base = link_base(t, "search.").value_or(LinkBase::page);
    if (auto none = string(t, "search.", "none", false)) {
      if (none->empty()) problem(t.get("none"), "search.none", "为空 / is empty");
      rule.none = text(t.get("none"), "search.none", *none);
    }
  }

  // Gives none for a missing key and for an unknown word; only the second is noted.
  std::optional<LinkBase> link_base(const toml::table& t, const std::string& prefix) {
    auto base = string(t, prefix, "link_base", false);
    if (!base) return std::nullopt;
    if (*base == "page") return LinkBase::page;
    if (*base == "host") return LinkBase::host;
    if (*base == "catalog") return LinkBase::catalog_address;
    if (*base == "none") return LinkBase::none;
    problem(t.get("link_base"), prefix + "link_base",
            "未知链接基准 / unknown link base \"" + *base + "\" (page, host, catalog, none)");
    return std::nullopt;
  }

  // A missing required table is noted without a line, since there is no node to point at.
  const toml::table* table(const char* key, bool required) {
    const toml::node* node = root_.get(key);
    if (!node) {
      if (required) problem(nullptr, key, "缺少此表 / the table is missing");
      return nullptr;
    }
    if (!node->is_table()) {
      problem(node, key, "应为表 / must be a table");
      return nullptr;
    }
    return node->as_table();
  }

  void known(const toml::table& t, const std::string& prefix,
             std::initializer_list<std::string_view> keys) {
    // A misspelt optional key would otherwise be left out without a word.
    for (const auto& [key, node] : t)
      if (std::find(keys.begin(), keys.end(), key.str()) == keys.end())
        problem(&node, prefix + std::string(key.str()), "未知的键 / unknown key");
  }

  std::optional<std::string> string(const toml::table& t, const std::string& prefix,
                                    const char* key, bool required) {
    const toml::node* node = t.get(key);
    if (!node) {
      // A missing required key is placed at the line of its enclosing table.
      if (required) problem(&t, prefix + key, "缺少此键 / the key is missing");
      return std::nullopt;
    }
    if (!node->is_string()) {
      problem(node, prefix + key, "应为文本 / must be a text");
      return std::nullopt;
    }
    return node->as_string()->get();
  }

  bool boolean(const toml::table& t, const std::string& prefix, const char* key, bool fallback) {
    const toml::node* node = t.get(key);
    if (!node) return fallback;
    // A value of the wrong type is noted, and the fallback is used.
    if (!node->is_boolean()) {
      problem(node, prefix + key, "应为 true 或 false / must be true or false");
      return fallback;
    }
    return node->as_boolean()->get();
  }

  Text pattern(const toml::table& t, const std::string& prefix, const char* key, bool required,
               int groups) {
    // Missing or empty gives an empty Text. An empty pattern is noted even when the key is
    // optional.
    auto value = string(t, prefix, key, required);
    if (!value) return {};
    if (value->empty()) {
      problem(t.get(key), prefix + key, "为空 / is empty");
      return {};
    }
    Text p = text(t.get(key), prefix + key, *value);
    // The Text is returned even when it does not compile; read() then drops the site because of
    // the noted problem.
    compiles(p, *value, t.get(key), prefix + key, groups);
    return p;
  }

  // `written`: the pattern as the file has it (UTF-8), shown with a caret where PCRE2 stopped.
  bool compiles(const Text& p, const std::string& written, const toml::node* node,
                const std::string& key, int groups) {
    // -1 means the pattern does not compile, and compile_error is then asked where and why.
    const int found = Regex::capture_count(p);
    if (found < 0) {
      const std::optional<Regex::CompileError> why = Regex::compile_error(p);
      std::string message = "正则表达式无法编译 / the pattern does not compile";
      if (why)
        message += ": " + why->message + " (at character " + std::to_string(why->offset + 1) + ")";
      problem(node, key, std::move(message));
      // The caret picture is put on the problem just pushed, which is always the last one in the
      // list.
      if (why) problems_.back().detail = caret_under(key, written, why->offset);
      return false;
    }
    // Having more groups than needed is fine; only having fewer is noted.
    if (found < groups) {
      problem(node, key,
              "正则表达式应有 " + std::to_string(groups) + " 个分组 / the pattern needs " +
                  std::to_string(groups) + (groups == 1 ? " group" : " groups"));
      return false;
    }
    return true;
  }

  // A text of the site's pages, in the site's charset.
  Text text(const toml::node* node, const std::string& key, const std::string& utf8) {
    // A GBK site's texts go through gbk_text, so a missing character is noted. GB18030 and UTF-8
    // sites are both stored in GB18030.
    if (charset_ == Charset::gbk) return gbk_text(node, key, utf8);
    return utf8_to_gb18030(utf8);
  }

  Text gbk_text(const toml::node* node, const std::string& key, const std::string& utf8) {
    try {
      // The conversion throws on a character GBK cannot write; this is caught, noted, and turned
      // into an empty text.
      return utf8_to_gbk(utf8);
    } catch (const std::exception&) {
      problem(node, key, "含有 GBK 无法表示的字符 / holds a character GBK cannot write");
      return {};
    }
  }

  void problem(const toml::node* node, const std::string& key, std::string message) {
    problems_.push_back({file_, line_of(node), key, std::move(message)});
  }

  // These references must outlive the reader; parse_rule_file builds and uses it within one
  // expression.
  const toml::table& root_;
  const fs::path& file_;
  std::vector<RuleProblem>& problems_;
  const std::size_t before_;
  Charset charset_ = Charset::gbk;
};

std::string too_large() {
  // Shifting by 10 gives KiB, rounded down.
  const std::string kib = std::to_string(max_rule_file_size >> 10);
  return "文件大于 " + kib + " KiB / the file is larger than " + kib + " KiB";
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view utf8) {
  // Bytes of 0x80 and up pass through as they are, so UTF-8 stays whole.
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned char>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A literal text as a pattern that matches exactly it, letter case included.
Text literal_pattern(const Text& text) {
  // Each "\E" in the text closes the quote, adds a literal backslash-E and reopens it, so "a\Eb"
  // becomes (?-i)\Qa\E\\E\Qb\E. "(?-i)" undoes the case-blind default of search.
  return "(?-i)\\Q" + replace_all(text, "\\E", "\\E\\\\E\\Q") + "\\E";
}

// Any value not named here is written as "page".
const char* link_base_name(LinkBase base) {
  return base == LinkBase::host              ? "host"
         : base == LinkBase::catalog_address ? "catalog"
         : base == LinkBase::none            ? "none"
                                             : "page";
}

std::string utf8_of(const Site& site, const Text& text) {
  // Decodes by the charset the texts were stored in: GBK for GBK sites, GB18030 for all others.
  return site.charset == Charset::gbk ? gbk_to_utf8(text) : gb18030_to_utf8(text);
}

}  // namespace

std::string RuleProblem::describe() const {
  // The result reads "file:line: key: message"; the line is left out when it is 0, and the key
  // when it is empty.
  std::string out = file.string();
  if (line > 0) out += ":" + std::to_string(line);
  out += ": ";
  if (!key.empty()) out += key + ": ";
  return out + message;
}

fs::path rule_folder() {
  return config_home() / "lumetra" / "sites";
}

std::optional<Site> parse_rule_file(std::string_view toml_text, const fs::path& file,
                                    std::vector<RuleProblem>& problems) {
  // What the TOML reader is given is bounded first: it must not take the program down with it.
  if (toml_text.size() > max_rule_file_size) {
    problems.push_back({file, 0, {}, too_large()});
    return std::nullopt;
  }
  // Gives the first line that nests too deep, or 0. This check comes before parsing, since toml++
  // recurses once per level.
  if (const int line = rule_parts::line_nested_past(toml_text, max_rule_nesting)) {
    problems.push_back({file,
                        line,
                        {},
                        "键或值嵌套超过 " + std::to_string(max_rule_nesting) +
                            " 层 / keys or values nested deeper than " +
                            std::to_string(max_rule_nesting) + " levels"});
    return std::nullopt;
  }
  toml::table root;
  try {
    // toml++ is given the file name, so its errors carry the source; only the line is kept here.
    root = toml::parse(toml_text, file.string());
  } catch (const toml::parse_error& e) {
    problems.push_back({file,
                        static_cast<int>(e.source().begin.line),
                        {},
                        "不是有效的 TOML / not TOML: " + std::string(e.description())});
    return std::nullopt;
  }
  // The reader is a temporary that holds references into `root`, `file` and `problems`, all of
  // which live through this call.
  return RuleReader(root, file, problems).read();
}

std::optional<Site> load_rule_file(const fs::path& file, std::vector<RuleProblem>& problems) {
  // Neither a device nor a pipe that would never end, nor a file of any size, is read.
  std::error_code ec;
  // Errors from the file system are kept in `ec` rather than thrown; a path that cannot be
  // inspected counts as not a regular file.
  if (!fs::is_regular_file(file, ec)) {
    problems.push_back({file, 0, {}, "不是普通文件 / not a regular file"});
    return std::nullopt;
  }
  // When the size cannot be read, this check is skipped; parse_rule_file checks the size of the
  // bytes again afterwards.
  if (const std::uintmax_t size = fs::file_size(file, ec); !ec && size > max_rule_file_size) {
    problems.push_back({file, 0, {}, too_large()});
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that failed to open leaves `in` false.
  if (!in) {
    problems.push_back({file, 0, {}, "无法读取 / cannot be read"});
    return std::nullopt;
  }
  return parse_rule_file(bytes.str(), file, problems);
}

RuleSites load_rule_folder(const fs::path& folder) {
  RuleSites out;
  std::error_code error;
  std::vector<fs::path> files;
  // A folder error ends the listing without a problem, so a missing folder yields no sites and no
  // problems.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".toml") files.push_back(it->path());
  // Sorting keeps the order of sites and problems the same on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files)
    if (auto site = load_rule_file(file, out.problems)) out.sites.push_back(std::move(*site));
  return out;
}

SiteTable add_rule_sites(SiteTable table, const RuleSites& rules,
                         std::vector<RuleProblem>& problems) {
  // Seeded with the table's own sites; an empty path in a clash stands for a site of the table, as
  // the message says.
  std::map<Text, fs::path> names;
  std::map<std::string, fs::path> hosts;
  for (const Site& site : table.sites) {
    names.emplace(site.name, site.file);
    hosts.emplace(bare(site.host), site.file);
  }
  std::vector<Site> added;
  for (const Site& site : rules.sites) {
    auto clash = [&](const fs::path& other, const char* what) {
      problems.push_back({site.file, 0, what,
                          other.empty() ? "与内置网站相同 / the same as a built-in site's"
                                        : "与 " + other.string() + " 相同 / the same as " +
                                              other.string() + "'s"});
    };
    if (auto it = names.find(site.name); it != names.end()) {
      clash(it->second, "name");
      continue;
    }
    if (auto it = hosts.find(bare(site.host)); it != hosts.end()) {
      clash(it->second, "host");
      continue;
    }
    // An accepted site joins the maps, so a later file that clashes with it is refused; the file
    // that sorts first wins.
    names.emplace(site.name, site.file);
    hosts.emplace(bare(site.host), site.file);
    added.push_back(site);
  }
  // By the name's GBK bytes: pinyin order for the common characters, as the list sorts the five.
  std::stable_sort(added.begin(), added.end(),
                   [](const Site& a, const Site& b) { return a.name < b.name; });
  table.sites.insert(table.sites.end(), added.begin(), added.end());
  return table;
}

std::string export_rule(const SiteTable& table, int index) {
  // at() throws on an index outside the table.
  const Site& site = table.sites.at(index);
  // Turns a site text into UTF-8 by the site's charset and quotes it as a TOML string.
  auto u = [&](const Text& text) { return toml_string(utf8_of(site, text)); };
  std::ostringstream out;
  // The name and header values are stored in GBK for every site, hence gbk_to_utf8 here.
  out << "name = " << toml_string(gbk_to_utf8(site.name)) << "\n";
  out << "host = " << toml_string(site.host) << "\n";
  out << "home = " << toml_string(site.home_page) << "\n";
  out << "charset = "
      << (site.charset == Charset::gbk       ? "\"gbk\""
          : site.charset == Charset::gb18030 ? "\"gb18030\""
                                             : "\"utf-8\"")
      << "\n\n[catalog]\n";
  out << "method = " << (site.catalog_method == 1 ? "\"POST\"" : "\"GET\"") << "\n";
  // The slice is written only when either side holds text.
  if (!site.slice_left.empty() || !site.slice_right.empty())
    out << "slice = [" << u(site.slice_left) << ", " << u(site.slice_right) << "]\n";
  out << "pattern = " << u(site.catalog_pattern) << "\n";
  out << "link_base = \"" << link_base_name(site.link_base) << "\"\n";
  out << "title = " << u(site.title_pattern) << "\n";
  if (!site.author_pattern.empty()) out << "author = " << u(site.author_pattern) << "\n";
  if (!site.catalog_next.empty()) out << "next = " << u(site.catalog_next) << "\n";
  out << "reverse = " << (site.reverse ? "true" : "false") << "\n";
  out << "unique = " << (site.unique_links ? "true" : "false") << "\n";

  out << "\n[chapter]\n";
  out << "start = " << u(site.left_delimiter) << "\n";
  out << "end = " << u(site.right_delimiter) << "\n";
  if (!site.chapter_next.empty()) out << "next = " << u(site.chapter_next) << "\n";
  if (!site.remove.empty()) {
    out << "remove = [";
    for (std::size_t i = 0; i < site.remove.size(); ++i)
      out << (i ? ", " : "") << u(site.remove[i]);
    out << "]\n";
  }
  // A built-in site's own steps, in their order, as patterns that match their bytes exactly.
  std::vector<std::pair<Text, Text>> replace = site.replace;
  // Sites below `site_count` keep their cleaning steps apart from `site.replace`; they are written
  // after it as literal patterns, in the steps' order.
  if (index < site_count)
    for (const CleaningStep& step : cleaning_steps(table))
      if (step.site == index) replace.push_back({literal_pattern(step.find), step.replacement});
  if (!replace.empty()) {
    out << "replace = [\n";
    for (const auto& [find, by] : replace) out << "  [" << u(find) << ", " << u(by) << "],\n";
    out << "]\n";
  }
  // The placeholder list is always written, even empty, because reading it back replaces the
  // defaults.
  out << "placeholder_below = " << site.placeholder_below << "\n";
  out << "placeholder = [";
  for (std::size_t i = 0; i < site.placeholder_phrases.size(); ++i)
    out << (i ? ", " : "") << u(site.placeholder_phrases[i]);
  out << "]\n";
  // A max_in_flight of 0 or less counts as unset, and the [request] table is left out when there
  // is nothing to put in it.
  if (!site.headers.empty() || site.max_in_flight > 0) {
    out << "\n[request]\n";
    if (!site.headers.empty()) {
      out << "headers = { ";
      for (std::size_t i = 0; i < site.headers.size(); ++i)
        out << (i ? ", " : "") << toml_string(site.headers[i].first) << " = "
            << toml_string(gbk_to_utf8(site.headers[i].second));
      out << " }\n";
    }
    if (site.max_in_flight > 0) out << "max_in_flight = " << site.max_in_flight << "\n";
  }
  // [search] is written only when the site has a search url; latest and author are written only
  // when set above 0.
  if (const SearchRule& search = site.search; !search.url.empty()) {
    out << "\n[search]\nurl = " << u(search.url) << "\n";
    out << "method = " << (search.method == 1 ? "\"POST\"" : "\"GET\"") << "\n";
    if (search.method == 1) out << "body = " << u(search.body) << "\n";
    out << "pattern = " << u(search.pattern) << "\n";
    out << "link = " << search.link << "\ntitle = " << search.title << "\n";
    if (search.latest > 0) out << "latest = " << search.latest << "\n";
    if (search.author > 0) out << "author = " << search.author << "\n";
    out << "link_base = \"" << link_base_name(search.link_base) << "\"\n";
    if (!search.none.empty()) out << "none = " << u(search.none) << "\n";
  }
  return out.str();
}

}  // namespace lumetra
