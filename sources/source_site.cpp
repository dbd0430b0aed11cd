#include "sources/source_site.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "collect/catalog.h"
#include "collect/page_rules.h"
#include "html/html.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

// `replaceRegex`: "##regex##replacement", "###" at the end for the first match only; a Java
// expression run by PCRE2 over UTF-8, `$n` in the replacement as Java reads it.
class TextReplacement {
 public:
  static std::optional<TextReplacement> parse(std::string_view text, std::string* why) {
    TextReplacement out;
    if (text.empty()) return out;
    if (text.substr(0, 2) != "##") {
      *why = "不是 ##正则##替换 / not ##regex##replacement";
      return std::nullopt;
    }
    text.remove_prefix(2);
    if (text.size() >= 3 && text.substr(text.size() - 3) == "###") {
      out.first_only_ = true;
      text.remove_suffix(3);
    }
    const std::size_t split = text.find("##");
    const std::string_view pattern = text.substr(0, split);
    if (split != std::string_view::npos) out.replacement_ = text.substr(split + 2);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF, &error, &offset, nullptr);
    if (!code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      *why = std::string("正则无法编译 / the expression does not compile: ") +
             reinterpret_cast<const char*>(message);
      return std::nullopt;
    }
    out.code_.reset(code, pcre2_code_free);
    return out;
  }

  bool active() const { return code_ != nullptr; }
  // `text` with the replacement made; unchanged when there is none, or PCRE2 gives up on it.
  std::string apply(const std::string& text) const {
    if (!code_) return text;
    std::string out(text.size() + 256, '\0');
    for (int tries = 0; tries < 2; ++tries) {
      PCRE2_SIZE size = out.size();
      const uint32_t options =
          PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | (first_only_ ? 0 : PCRE2_SUBSTITUTE_GLOBAL);
      const int rc = pcre2_substitute(
          code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, nullptr,
          nullptr, reinterpret_cast<PCRE2_SPTR>(replacement_.data()), replacement_.size(),
          reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
      if (rc >= 0) {
        out.resize(size);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) break;
      out.resize(size);
    }
    return text;
  }

 private:
  std::shared_ptr<pcre2_code> code_;
  std::string replacement_;
  bool first_only_ = false;
};

// The charset a page names: its Content-Type header's, else a <meta> near its start; empty.
std::string named_charset(const Response& answer) {
  auto after_charset = [](std::string_view text) -> std::string {
    const Text lower = lower_ascii(text);
    const std::size_t at = lower.find("charset=");
    if (at == Text::npos) return {};
    std::size_t from = at + 8;
    while (from < lower.size() && (lower[from] == '"' || lower[from] == '\'')) ++from;
    std::size_t to = from;
    while (to < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[to])) ||
                                 lower[to] == '-' || lower[to] == '_'))
      ++to;
    return lower.substr(from, to - from);
  };
  const Text lower_head = lower_ascii(answer.head);
  const std::size_t type = lower_head.find("\ncontent-type:");
  if (type != Text::npos) {
    const std::size_t end = lower_head.find('\n', type + 1);
    std::string named = after_charset(std::string_view(lower_head).substr(type, end - type));
    if (!named.empty()) return named;
  }
  const std::string_view start(answer.body.data(), std::min<std::size_t>(answer.body.size(), 4096));
  const std::size_t meta = lower_ascii(start).find("<meta");
  return meta == Text::npos ? std::string() : after_charset(start.substr(meta));
}

bool is_gb(std::string_view charset) {
  return charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "x-gbk";
}

// The rules' UTF-8 as the job's text, and back (ASCII, as links mostly are, is copied as it is).
Text job_text(const std::string& utf8) {
  return utf8_to_gb18030(utf8);
}
// What a source's page of UTF-8 begins with: the byte-order mark, which no GBK page does (one
// that came with it is UTF-8 whatever its header says, as a browser reads it).
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

std::string utf8_of(const Text& text) {
  return gb18030_to_utf8(text);
}

struct Parsed {
  std::string text;  // the page (as `page_text` made it) it was parsed from, and its address
  std::string address;
  std::shared_ptr<const html::Document> document;
};

class SourcePageRules final : public PageRules {
 public:
  struct Rules {
    html::Rule init, name, author, toc_url;
    html::Rule chapter_list, chapter_name, chapter_url, next_toc_url;
    html::Rule content, next_content_url;
    TextReplacement replace;
    html::Rule book_list, book_name, book_author, book_url, last_chapter;  // ruleSearch
  };
  explicit SourcePageRules(Rules rules) : rules_(std::move(rules)) {
    std::string why;
    page_title_ = *html::Rule::parse("tag.title.0@text", &why);
  }

  Text page_text(const Site&, Response& answer) const override {
    // GBK's bytes are GB18030's, which the job's texts of a UTF-8 book are. A UTF-8 page is
    // kept as it came, for the rules read UTF-8: no other part of a job reads a page, so it is
    // never converted.
    Text page = text_from_body(std::move(answer.body));
    if (is_gb(named_charset(answer)) || page.starts_with(utf8_mark)) return page;
    return page.insert(0, utf8_mark);
  }

  Text catalog_address(const Site&, const Text& page, const Text& address) const override {
    if (rules_.toc_url.empty()) return {};
    const auto document = parsed(page, address);
    const std::vector<std::string> links = rules_.toc_url.strings(book_info(*document));
    if (links.empty() || links[0].empty()) return {};
    const Text link = resolve_url(address, job_text(links[0]));
    return link == resolve_url(address, "") ? Text() : link;
  }

  RuleMiss catalog_rows(const Site&, const Text& page, const Text& page_address, const Text&,
                        Regex&, std::vector<CatalogRow>& rows, Text*) const override {
    const auto document = parsed(page, page_address);
    const std::vector<html::Node> items = rules_.chapter_list.elements(document->root());
    rows.reserve(rows.size() + items.size());
    for (const html::Node& item : items) {
      const std::vector<std::string> links = rules_.chapter_url.strings(item);
      // A row without a link cannot be fetched: it is a heading of the list, not a chapter.
      if (links.empty() || links[0].empty()) continue;
      rows.push_back({resolve_url(page_address, job_text(links[0])),
                      job_text(one_line(rules_.chapter_name.text(item)))});
    }
    return {};
  }

  RuleMiss catalog_next(const Site&, const Text& page, const Text& page_address, Regex&,
                        std::vector<Text>& next) const override {
    return links(rules_.next_toc_url, page, page_address, next);
  }

  RuleMiss title(const Site&, const Text& page, const Text& address, Regex&,
                 Text& title) const override {
    const auto document = parsed(page, address);
    std::string found = one_line(rules_.name.text(book_info(*document)));
    if (found.empty()) found = one_line(page_title_.text(document->root()));
    title = job_text(found);
    return {};
  }

  RuleMiss author(const Site&, const Text& page, const Text& address, Regex&,
                  Text& author) const override {
    const auto document = parsed(page, address);
    author = job_text(one_line(rules_.author.text(book_info(*document))));
    forget_page();
    return {};
  }

  Text chapter_cut(const Site&, const Text& page, const Text& address, const Text&,
                   const Text&) const override {
    // One line a paragraph, each after a line break: the pages of a chapter join as they are.
    const auto document = parsed(page, address);
    return job_text(rules_.content.paragraph_lines(document->root()));
  }

  bool chapter_pages(const Site&) const override { return !rules_.next_content_url.empty(); }

  RuleMiss search_results(const Site&, const Text& page, const Text& address, Regex&,
                          std::vector<FoundBook>& found) const override {
    const auto document = parsed(page, address);
    for (const html::Node& item : rules_.book_list.elements(document->root())) {
      const std::vector<std::string> links = rules_.book_url.strings(item);
      const std::string link = links.empty() ? std::string() : links[0];
      found.push_back({link.empty() ? Text() : resolve_url(address, job_text(link)),
                       job_text(one_line(rules_.book_name.text(item))),
                       job_text(one_line(rules_.book_author.text(item))),
                       job_text(one_line(rules_.last_chapter.text(item)))});
    }
    return {};
  }

  RuleMiss chapter_next(const Site&, const Text& page, const Text& address, Regex&,
                        std::vector<Text>& next) const override {
    return links(rules_.next_content_url, page, address, next);
  }

  Text chapter_joined(const Site&, Text joined) const override {
    forget_page();
    // The reader's replacements see the text as the source's app shows it, a line a
    // paragraph; a line they leave empty goes. Line breaks are single bytes in GB18030 too, so
    // a chapter without replacements is not converted at all.
    if (rules_.replace.active())
      joined = utf8_to_gb18030(rules_.replace.apply(gb18030_to_utf8(joined)));
    Text out;
    out.reserve(joined.size() + joined.size() / 16);
    const std::string_view all(joined);
    for (std::size_t from = 0; from < all.size();) {
      const void* found = std::memchr(all.data() + from, '\n', all.size() - from);
      const std::size_t end =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - all.data())
                : all.size();
      const std::string_view line = trimmed_spaces(all.substr(from, end - from));
      from = end + 1;
      if (!line.empty()) out.append("\r\n").append(line);
    }
    if (!out.empty()) out += "\r\n";
    return out;
  }

 private:
  // The page parsed once for all the rules a thread asks of it in a row.
  std::shared_ptr<const html::Document> parsed(const Text& page, const Text& address) const {
    Parsed& last = last_parsed();
    if (!last.document || last.text != page || last.address != address) {
      const std::string_view text(page);
      last.document = html::Document::parse(
          text.starts_with(utf8_mark) ? text.substr(utf8_mark.size()) : gb18030_to_utf8(text),
          utf8_of(address));
      last.text = page;
      last.address = address;
    }
    return last.document;
  }

  static Parsed& last_parsed() {
    thread_local Parsed last;
    return last;
  }
  // A job's reading of a page ends with its author or its chapter's text: what this thread
  // keeps of the page goes then, not with the thread (a hundred workers would hold theirs).
  static void forget_page() { last_parsed() = {}; }

  html::Node book_info(const html::Document& document) const {
    if (rules_.init.empty()) return document.root();
    const std::vector<html::Node> found = rules_.init.elements(document.root());
    return found.empty() ? document.root() : found[0];
  }

  RuleMiss links(const html::Rule& rule, const Text& page, const Text& address,
                 std::vector<Text>& next) const {
    next.clear();
    if (rule.empty()) return {};
    const auto document = parsed(page, address);
    for (const std::string& link : rule.strings(document->root()))
      if (!link.empty()) next.push_back(resolve_url(address, job_text(link)));
    return {};
  }

  static std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    const std::size_t begin = out.find_first_not_of(' ');
    return begin == std::string::npos ? std::string()
                                      : out.substr(begin, out.find_last_not_of(' ') + 1 - begin);
  }

  Rules rules_;
  html::Rule page_title_;
};

Charset words_charset(std::string_view charset) {
  const Text name = lower_ascii(charset);
  if (name == "gb18030") return Charset::gb18030;
  return is_gb(name) ? Charset::gbk : Charset::utf8;
}

// `{{key}}` and `{{page}}` (the first page) as the search's own `{key}`.
Text with_key(const std::string& text) {
  return utf8_to_gb18030(replace_all(replace_all(text, "{{key}}", "{key}"), "{{page}}", "1"));
}

SearchRule search_rule(const BookSource& source) {
  const SourceUrl& url = *source.search;
  SearchRule rule;
  rule.url = resolve_url(utf8_to_gb18030(source.url), with_key(url.url));
  rule.method = url.post ? 1 : 0;
  rule.body = with_key(url.body);
  rule.link_base = LinkBase::page;
  if (!url.charset.empty()) rule.words_charset = words_charset(url.charset);
  for (const auto& [name, value] : url.headers)
    rule.headers += (rule.headers.empty() ? "" : "\r\n") + utf8_to_gb18030(name + ": " + value);
  return rule;
}

}  // namespace

std::optional<Site> source_site(const BookSource& source, std::string* why) {
  SourcePageRules::Rules rules;
  std::string problem;
  auto parse = [&](const char* key, const std::string& text, html::Rule& rule) {
    if (!problem.empty()) return;
    std::string rule_why;
    std::optional<html::Rule> parsed = html::Rule::parse(text, &rule_why);
    if (parsed)
      rule = std::move(*parsed);
    else
      problem = std::string(key) + ": " + rule_why;
  };
  parse("ruleBookInfo.init", source.book_info.init, rules.init);
  parse("ruleBookInfo.name", source.book_info.name, rules.name);
  parse("ruleBookInfo.author", source.book_info.author, rules.author);
  parse("ruleBookInfo.tocUrl", source.book_info.toc_url, rules.toc_url);
  parse("ruleToc.chapterList", source.toc.chapter_list, rules.chapter_list);
  parse("ruleToc.chapterName", source.toc.chapter_name, rules.chapter_name);
  parse("ruleToc.chapterUrl", source.toc.chapter_url, rules.chapter_url);
  parse("ruleToc.nextTocUrl", source.toc.next_toc_url, rules.next_toc_url);
  parse("ruleContent.content", source.content.content, rules.content);
  parse("ruleContent.nextContentUrl", source.content.next_content_url, rules.next_content_url);
  if (problem.empty()) {
    std::string replace_why;
    if (auto replace = TextReplacement::parse(source.content.replace_regex, &replace_why))
      rules.replace = std::move(*replace);
    else
      problem = "ruleContent.replaceRegex: " + replace_why;
  }
  if (problem.empty() && (rules.chapter_list.empty() || rules.content.empty()))
    problem = "ruleToc.chapterList, ruleContent.content: 缺少规则 / missing";
  if (!problem.empty()) {
    if (why) *why = std::move(problem);
    return std::nullopt;
  }

  Site site;
  if (source.search) {
    // A search whose rules are not read leaves the source without one, not unread.
    std::string search_problem;
    std::swap(problem, search_problem);
    parse("ruleSearch.bookList", source.search_rules.book_list, rules.book_list);
    parse("ruleSearch.name", source.search_rules.name, rules.book_name);
    parse("ruleSearch.author", source.search_rules.author, rules.book_author);
    parse("ruleSearch.bookUrl", source.search_rules.book_url, rules.book_url);
    parse("ruleSearch.lastChapter", source.search_rules.last_chapter, rules.last_chapter);
    if (problem.empty() && !rules.book_list.empty()) site.search = search_rule(source);
  }
  site.name = utf8_to_gb18030(source.name);
  site.host = utf8_to_gb18030(source.host);
  site.link_base = LinkBase::page;
  site.charset = Charset::utf8;
  site.home_page = utf8_to_gb18030(source.url);
  for (const auto& [name, value] : source.headers)
    site.headers.emplace_back(utf8_to_gb18030(name), utf8_to_gb18030(value));
  site.rules = std::make_shared<SourcePageRules>(std::move(rules));
  return site;
}

}  // namespace lumetra
