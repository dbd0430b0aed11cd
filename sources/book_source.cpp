// Reading a collection of book sources: the JSON into `BookSource`s, and what makes a source one
// that is skipped.
#include "sources/book_source.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace lumetra {
namespace {

using json = nlohmann::json;

// nlohmann's parser recurses once a level: a text of a million "[" would run the stack out before
// we could look at it. Collections nest five levels; sources' option objects a few more.
constexpr int max_json_nesting = 64;

// Whether the text nests its arrays and objects deeper than `limit`, strings skipped.
bool nested_past(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Collections are written by hand and by several apps: a number or a boolean stands where a text
// was meant often enough ("bookSourceType": "0", "enabled": "false").
std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

std::string field(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it == object.end() ? std::string() : text_of(*it);
}

// The reading apps read option objects leniently: single quotes and bare keys are common in
// published sources ({'method': 'POST'}). This turns such a text into JSON for the parser.
std::string lenient_to_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {  // a JSON string as it stands
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      out.append(text.substr(start, std::min(i, text.size() - 1) - start + 1));
    } else if (c == '\'') {
      out += '"';
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else if (text[i] == '"') {
          out += "\\\"";
        } else {
          out += text[i];
        }
      }
      out += '"';
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t end = i;
      while (end < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
      const std::string_view word = text.substr(i, end - i);
      std::size_t next = end;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      if (next < text.size() && text[next] == ':')
        out += '"' + std::string(word) + '"';
      else
        out.append(word);
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<json> parse_lenient(std::string_view text) {
  if (nested_past(text, max_json_nesting)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (!value.is_discarded()) return value;
  const std::string fixed = lenient_to_json(text);
  if (nested_past(fixed, max_json_nesting)) return std::nullopt;
  value = json::parse(fixed, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string s = lower(trim(value.get<std::string>()));
    return !s.empty() && s != "false" && s != "0";
  }
  return !value.is_null();
}

// An address's host, lower case, with its port when that is not the scheme's default; empty
// when it is not an http or https address.
std::string host_of(std::string_view url) {
  url = trim(url);
  const std::string scheme = lower(url.substr(0, url.find("://")));
  if (url.find("://") == std::string_view::npos || (scheme != "http" && scheme != "https"))
    return {};
  url.remove_prefix(scheme.size() + 3);
  std::string host = lower(url.substr(0, url.find_first_of("/?#")));
  if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (const auto colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty())
      host.erase(colon);
  }
  if (host.empty() || host.find_first_of(" \t\r\n\\") != std::string::npos) return {};
  return host;
}

// Why a rule (or address) cannot be read by Lumetra; empty when it can. Reasons are the names
// the import counts them under.
std::string unreadable(std::string_view rule) {
  const std::string low = lower(rule);
  if (low.find("@js:") != std::string::npos || low.find("<js>") != std::string::npos ||
      low.find("java.") != std::string::npos)
    return std::string(skip_reason::javascript);
  // {{key}} and {{page}} are the reader's words and the page; anything else between the braces
  // is evaluated: a JSONPath or, most often, a script.
  for (std::size_t open = low.find("{{"); open != std::string::npos;
       open = low.find("{{", open + 2)) {
    const std::size_t close = low.find("}}", open + 2);
    if (close == std::string::npos) break;
    const std::string_view inside = trim(std::string_view(low).substr(open + 2, close - open - 2));
    if (inside == "key" || inside == "page") continue;
    if (inside.starts_with("$.") || inside.starts_with("$[") || inside.starts_with("@json:"))
      return std::string(skip_reason::jsonpath);
    return std::string(skip_reason::javascript);
  }
  if (const auto at = low.find("webview"); at != std::string::npos) {
    // An option object's "webView": true, in an address or a rule that yields one.
    std::size_t i = at + 7;
    while (i < low.size() &&
           (low[i] == '"' || low[i] == '\'' || std::isspace((unsigned char)low[i])))
      ++i;
    if (i < low.size() && low[i] == ':') {
      ++i;
      while (i < low.size() &&
             (low[i] == '"' || low[i] == '\'' || std::isspace((unsigned char)low[i])))
        ++i;
      const std::string_view value = std::string_view(low).substr(i);
      if (!value.starts_with("false") && !value.starts_with("0") && !value.starts_with("null") &&
          !value.starts_with(",") && !value.starts_with("}"))
        return std::string(skip_reason::webview);
    }
  }
  if (low.find("@json:") != std::string::npos) return std::string(skip_reason::jsonpath);
  // Each alternative or joined part of a rule may be JSONPath on its own.
  std::string_view rest = trim(low);
  for (;;) {
    if (rest.starts_with("$.") || rest.starts_with("$[") || rest.starts_with("-$."))
      return std::string(skip_reason::jsonpath);
    std::size_t next = std::string_view::npos;
    for (std::string_view separator : {"&&", "||", "%%"})
      next = std::min(next, rest.find(separator));
    if (next == std::string_view::npos) break;
    rest = trim(rest.substr(next + 2));
  }
  if (trim(rule).starts_with(':')) return std::string(skip_reason::regex_list);
  return {};
}

struct Rule {
  const char* key;  // as a reader finds it in the file: "ruleToc.chapterList"
  std::string text;
};

// The first rule of `rules` that cannot be read, as a skipped source's reason and detail.
std::optional<std::pair<std::string, std::string>> first_unreadable(
    const std::vector<Rule>& rules) {
  for (const Rule& rule : rules)
    if (std::string why = unreadable(rule.text); !why.empty()) return {{why, rule.key}};
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> headers_of(const json& object) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : object.items()) out.emplace_back(name, text_of(value));
  return out;
}

bool header_safe(const std::vector<std::pair<std::string, std::string>>& headers) {
  return std::all_of(headers.begin(), headers.end(), [](const auto& h) {
    return !h.first.empty() && h.first.find_first_of("\r\n:") == std::string::npos &&
           h.second.find_first_of("\r\n") == std::string::npos;
  });
}

// `url,{options}`: the address, and its option object after the first comma that a brace follows.
// None, with `why`, when the options cannot be read.
std::optional<SourceUrl> read_source_url(std::string_view text, std::string* why) {
  SourceUrl out;
  std::size_t comma = std::string_view::npos;
  for (std::size_t i = text.find(','); i != std::string_view::npos; i = text.find(',', i + 1)) {
    const std::string_view after = trim(text.substr(i + 1));
    if (after.starts_with('{') && !after.starts_with("{{")) {
      comma = i;
      break;
    }
  }
  out.url = std::string(trim(text.substr(0, comma)));
  if (comma == std::string_view::npos) return out;
  const std::optional<json> options = parse_lenient(trim(text.substr(comma + 1)));
  if (!options || !options->is_object()) {
    *why = "网址选项无法读取 / the address's options are not JSON";
    return std::nullopt;
  }
  out.post = lower(field(*options, "method")) == "post";
  if (const auto body = options->find("body"); body != options->end()) out.body = text_of(*body);
  out.charset = trim(field(*options, "charset"));
  if (const auto headers = options->find("headers"); headers != options->end()) {
    std::optional<json> object = *headers;
    if (headers->is_string()) object = parse_lenient(headers->get<std::string>());
    if (!object || !object->is_object() || !header_safe(headers_of(*object))) {
      *why = "网址选项的 headers 无效 / the address's headers are not a JSON object of lines";
      return std::nullopt;
    }
    out.headers = headers_of(*object);
  }
  return out;
}

void skip(BookSources& out, const std::string& name, std::string_view reason, std::string detail) {
  out.skipped.push_back({name, std::string(reason), std::move(detail)});
}

void read_source(const json& s, BookSources& out) {
  std::string name(trim(field(s, "bookSourceName")));
  const std::string url(trim(field(s, "bookSourceUrl")));
  const std::string host = host_of(url);
  if (name.empty()) name = host.empty() ? url : host;

  const std::string type(trim(field(s, "bookSourceType")));
  if (!type.empty() && type != "0")
    return skip(out, name, skip_reason::not_text, "bookSourceType " + type);
  if (host.empty()) return skip(out, name, skip_reason::bad_address, "bookSourceUrl");

  BookSource source;
  source.name = name;
  source.url = url;
  source.host = host;
  source.group = field(s, "bookSourceGroup");
  const json none = json::object();
  auto part = [&](const char* key) -> const json& {
    const auto it = s.find(key);
    return it != s.end() && it->is_object() ? *it : none;
  };
  const json &search = part("ruleSearch"), &info = part("ruleBookInfo"), &toc = part("ruleToc"),
             &content = part("ruleContent");
  source.search_rules = {field(search, "bookList"), field(search, "name"), field(search, "author"),
                         field(search, "bookUrl"), field(search, "lastChapter")};
  source.book_info = {field(info, "init"), field(info, "name"), field(info, "author"),
                      field(info, "tocUrl")};
  source.toc = {field(toc, "chapterList"), field(toc, "chapterName"), field(toc, "chapterUrl"),
                field(toc, "nextTocUrl")};
  source.content = {field(content, "content"), field(content, "nextContentUrl"),
                    field(content, "replaceRegex")};

  const std::string header = field(s, "header");
  // What every request of the source needs comes first: a rule that cannot be read there
  // leaves no book to read.
  const std::vector<Rule> book_rules = {
      {"header", header},
      {"ruleBookInfo.init", source.book_info.init},
      {"ruleBookInfo.name", source.book_info.name},
      {"ruleBookInfo.author", source.book_info.author},
      {"ruleBookInfo.tocUrl", source.book_info.toc_url},
      {"ruleToc.chapterList", source.toc.chapter_list},
      {"ruleToc.chapterName", source.toc.chapter_name},
      {"ruleToc.chapterUrl", source.toc.chapter_url},
      {"ruleToc.nextTocUrl", source.toc.next_toc_url},
      {"ruleContent.content", source.content.content},
      {"ruleContent.nextContentUrl", source.content.next_content_url},
      {"ruleContent.replaceRegex", source.content.replace_regex},
  };
  if (auto why = first_unreadable(book_rules)) return skip(out, name, why->first, why->second);
  if (!trim(field(s, "loginUrl")).empty() && !trim(field(s, "loginCheckJs")).empty())
    return skip(out, name, skip_reason::login, "loginUrl");
  if (trim(source.toc.chapter_list).empty())
    return skip(out, name, skip_reason::no_rules, "ruleToc.chapterList");
  if (trim(source.content.content).empty())
    return skip(out, name, skip_reason::no_rules, "ruleContent.content");

  if (!header.empty()) {
    const std::optional<json> object = parse_lenient(header);
    if (!object || !object->is_object()) return skip(out, name, skip_reason::unreadable, "header");
    source.headers = headers_of(*object);
    if (!header_safe(source.headers)) return skip(out, name, skip_reason::unreadable, "header");
  }
  if (const auto enabled = s.find("enabled"); enabled != s.end() && !truthy(*enabled))
    return skip(out, name, skip_reason::disabled, "enabled");

  // Search is the source's extra: one that needs what is not read leaves the source without it.
  const std::string search_url = field(s, "searchUrl");
  if (!trim(search_url).empty()) {
    const std::vector<Rule> search_rules = {
        {"searchUrl", search_url},
        {"ruleSearch.bookList", source.search_rules.book_list},
        {"ruleSearch.name", source.search_rules.name},
        {"ruleSearch.author", source.search_rules.author},
        {"ruleSearch.bookUrl", source.search_rules.book_url},
        {"ruleSearch.lastChapter", source.search_rules.last_chapter},
    };
    std::string why;
    if (auto unread = first_unreadable(search_rules))
      source.search_skipped = unread->first + " (" + unread->second + ")";
    else if (trim(source.search_rules.book_list).empty() ||
             trim(source.search_rules.book_url).empty())
      source.search_skipped = "缺少 ruleSearch.bookList 或 bookUrl / no result rule";
    else if (auto url = read_source_url(search_url, &why))
      source.search = std::move(*url);
    else
      source.search_skipped = why;
  }
  out.sources.push_back(std::move(source));
}

}  // namespace

std::optional<BookSources> read_book_sources(std::string_view text, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<BookSources> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (nested_past(text, max_json_nesting))
    return refuse("JSON 嵌套过深 / the JSON nests deeper than " + std::to_string(max_json_nesting) +
                  " levels");
  // A byte-order mark, as some editors write, is no part of the JSON.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  json collection;
  try {
    collection = json::parse(text);
  } catch (const json::parse_error& e) {
    return refuse("不是 JSON / not JSON: " + std::string(e.what()));
  }
  if (collection.is_object()) collection = json::array({std::move(collection)});
  if (!collection.is_array())
    return refuse(
        "不是书源：应为书源的数组或一个书源对象 / not book sources: an array of "
        "sources or one source object was expected");

  auto is_source = [](const json& s) {
    return s.is_object() && (s.contains("bookSourceUrl") || s.contains("bookSourceName"));
  };
  if (std::none_of(collection.begin(), collection.end(), is_source)) {
    const bool rss = std::any_of(collection.begin(), collection.end(), [](const json& s) {
      return s.is_object() && s.contains("sourceUrl");
    });
    return refuse(rss ? "是订阅源（RSS），不是书源 / RSS sources, not book sources"
                      : "不是书源：没有 bookSourceUrl / not book sources: no bookSourceUrl");
  }
  BookSources out;
  for (const json& s : collection) {
    if (is_source(s))
      read_source(s, out);
    else
      skip(out, {}, skip_reason::not_source, s.is_object() ? "no bookSourceUrl" : s.type_name());
  }
  return out;
}

}  // namespace lumetra
