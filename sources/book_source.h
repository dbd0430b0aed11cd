// The reading community's book sources: JSON files of the Android reading apps, each source a
// site described by rules over its pages' HTML rather than by regular expressions.
//
// Usage: `read_book_sources(json)` reads a collection (a JSON array of sources, or one source
// object) into the sources Lumetra can read and those it skips, each skipped one with why.
// A source's rules stay the texts the file gave; `sources/source_site.h` turns a source into a
// `Site` whose pages are read by those rules.
//
// Threads: none of its own; every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra {

// An address of a source with its option object (the JSON after the first comma): `{{key}}` and
// `{{page}}` stand for the reader's words and the page number; relative to `bookSourceUrl`.
struct SourceUrl {
  std::string url;
  bool post = false;    // "method": "POST"
  std::string body;     // POST only, with `{{key}}` and `{{page}}` as in `url`
  std::string charset;  // empty: UTF-8; else the words' encoding, and the page's
  std::vector<std::pair<std::string, std::string>> headers;
};

// One source as the file gives it (UTF-8). Empty texts are rules the source does not have.
struct BookSource {
  std::string name;   // bookSourceName
  std::string url;    // bookSourceUrl
  std::string host;   // bookSourceUrl's host, with a port that is not the scheme's default
  std::string group;  // bookSourceGroup
  std::vector<std::pair<std::string, std::string>> headers;  // `header`, a JSON object in a text

  // None when the source has no search or its search needs what is not read (then
  // `search_skipped` says why and the source is imported without search).
  std::optional<SourceUrl> search;
  std::string search_skipped;
  struct {
    std::string book_list, name, author, book_url, last_chapter;
  } search_rules;  // ruleSearch

  struct {
    std::string init, name, author, toc_url;
  } book_info;  // ruleBookInfo
  struct {
    std::string chapter_list, chapter_name, chapter_url, next_toc_url;
  } toc;  // ruleToc
  struct {
    std::string content, next_content_url, replace_regex;
  } content;  // ruleContent
};

// Why a source is not read: the short names the import counts skipped sources under (UTF-8).
namespace skip_reason {
inline constexpr std::string_view javascript = "JavaScript";  // @js:, <js>, {{...}}, java.
inline constexpr std::string_view webview = "WebView";        // an option's "webView": true
inline constexpr std::string_view jsonpath = "JSONPath";      // $. and @Json: rules
inline constexpr std::string_view regex_list = "正则列表";    // the ":" regular-expression list
inline constexpr std::string_view login = "需要登录";  // loginUrl with a check that it is logged in
inline constexpr std::string_view not_text = "非文本";       // bookSourceType other than 0
inline constexpr std::string_view disabled = "已停用";       // "enabled": false
inline constexpr std::string_view no_rules = "缺少规则";     // no chapter list or content rule
inline constexpr std::string_view bad_address = "网址无效";  // bookSourceUrl not http(s)
inline constexpr std::string_view unreadable = "无法读取";   // a header or rule that cannot be read
inline constexpr std::string_view not_source = "不是书源";   // an entry that is no source at all
}  // namespace skip_reason

// A source that is not read, and why (one of `skip_reason`), with a detail naming the key when
// there is one.
struct SkippedSource {
  std::string name;
  std::string reason;
  std::string detail;
};

struct BookSources {
  std::vector<BookSource> sources;
  std::vector<SkippedSource> skipped;
};

// A collection's text; nothing when it is not JSON, or not book sources (`why` says which, UTF-8).
// Names are the file's: two sources of one name are both kept (the site list tells them apart).
std::optional<BookSources> read_book_sources(std::string_view json, std::string* why);

}  // namespace lumetra
