// Reading book-source collections: small JSON snippets and the sources (or skip reasons) they
// give; files that are no collection refused with why; the sources folder on a real disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sources/book_source.h"
#include "sources/source_folder.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

using testing::TempDir;

// A source that reads without JavaScript; `extra` adds or replaces keys (a JSON object's inside).
std::string source(const std::string& extra = {}, const std::string& name = "书源") {
  // The name and the fixed loopback bookSourceUrl, ruleToc and ruleContent come first, and `extra`
  // is spliced in after a comma just before the closing brace, so a key it repeats appears twice
  // in the object. The tests expect the later one to win: with source(R"("ruleToc":{})"), the text
  // ends in ...,"ruleToc":{}} and the source is skipped for having no chapterList.
  return R"({"bookSourceName":")" + name + R"(","bookSourceUrl":"http://127.0.0.1:8080/",)" +
         R"("ruleToc":{"chapterList":"id.list@tag.a","chapterName":"text","chapterUrl":"href"},)" +
         R"("ruleContent":{"content":"id.content@html"})" + (extra.empty() ? "" : "," + extra) +
         "}";
}

// Turns raw text into a quoted, escaped JSON string literal, so a search address holding quotes or
// backslashes can be spliced into source() as a value. For example, /s?a="x" becomes "/s?a=\"x\"".
std::string nlohmann_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

// Expects the text to read. On failure it reports the reason and the whole JSON, then returns an
// empty BookSources, so the caller's size assertion fails instead of dereferencing an empty
// optional.
BookSources read(const std::string& json) {
  std::string why;
  std::optional<BookSources> read = read_book_sources(json, &why);
  EXPECT_TRUE(read) << why << "\n" << json;
  return read.value_or(BookSources{});
}

TEST(BookSourceTest, ReadsTheFieldsOfASource) {
  // One source with nearly every field. Fields whose rules hold JavaScript but are not checked
  // here (coverUrl, intro, exploreUrl) do not make it skipped.
  const BookSources read_ = read(R"J([{
    "bookSourceName": " 笔趣阁 ", "bookSourceUrl": "https://WWW.Example.com:443/#2",
    "bookSourceGroup": "精品", "bookSourceType": 0, "enabled": true,
    "header": "{\"User-Agent\": \"Mozilla/5.0\", \"Referer\": \"https://www.example.com/\"}",
    "searchUrl": "/modules/search.php,{\"method\": \"POST\", \"body\": \"searchkey={{key}}&page={{page}}\", \"charset\": \"gbk\", \"headers\": {\"X-Requested-With\": \"XMLHttpRequest\"}}",
    "ruleSearch": {"bookList": "class.grid@tag.tr!0", "name": "tag.td.0@text", "author": "tag.td.2@text",
                   "bookUrl": "tag.a.0@href", "lastChapter": "tag.td.1@text", "coverUrl": "@js:1"},
    "ruleBookInfo": {"init": "@css:.info", "name": "h1@text", "author": "class.author@text",
                     "tocUrl": "//a[@class='toc']/@href", "intro": "<js>x</js>"},
    "ruleToc": {"chapterList": "-id.list@tag.dd", "chapterName": "a@text", "chapterUrl": "a@href",
                "nextTocUrl": "text.下一页@href"},
    "ruleContent": {"content": "id.content@html##<p>广告</p>", "nextContentUrl": "id.next@href",
                    "replaceRegex": "##本章未完"},
    "exploreUrl": "@js:java.ajax('x')", "ruleExplore": {"bookList": "$.data"}
  }])J");
  ASSERT_EQ(read_.sources.size(), 1u);
  EXPECT_TRUE(read_.skipped.empty());
  const BookSource& s = read_.sources[0];
  // The name is trimmed of its surrounding spaces, while the url is kept exactly as written, case,
  // port and fragment included.
  EXPECT_EQ(s.name, "笔趣阁");
  EXPECT_EQ(s.url, "https://WWW.Example.com:443/#2");
  EXPECT_EQ(s.host, "www.example.com");  // the scheme's own port left out
  EXPECT_EQ(s.group, "精品");
  // The header field is a JSON object inside a string. The expected pairs put Referer first
  // although User-Agent is written first.
  EXPECT_EQ(s.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Referer", "https://www.example.com/"}, {"User-Agent", "Mozilla/5.0"}}));
  ASSERT_TRUE(s.search) << s.search_skipped;
  // searchUrl is split at the comma that opens its options object: the part before it is the
  // address, and method, body, charset and headers come from the object.
  EXPECT_EQ(s.search->url, "/modules/search.php");
  EXPECT_TRUE(s.search->post);
  EXPECT_EQ(s.search->body, "searchkey={{key}}&page={{page}}");
  EXPECT_EQ(s.search->charset, "gbk");
  EXPECT_EQ(
      s.search->headers,
      (std::vector<std::pair<std::string, std::string>>{{"X-Requested-With", "XMLHttpRequest"}}));
  EXPECT_EQ(s.search_rules.book_list, "class.grid@tag.tr!0");
  EXPECT_EQ(s.search_rules.name, "tag.td.0@text");
  EXPECT_EQ(s.search_rules.author, "tag.td.2@text");
  EXPECT_EQ(s.search_rules.book_url, "tag.a.0@href");
  EXPECT_EQ(s.search_rules.last_chapter, "tag.td.1@text");
  EXPECT_EQ(s.book_info.init, "@css:.info");
  EXPECT_EQ(s.book_info.name, "h1@text");
  EXPECT_EQ(s.book_info.author, "class.author@text");
  EXPECT_EQ(s.book_info.toc_url, "//a[@class='toc']/@href");
  EXPECT_EQ(s.toc.chapter_list, "-id.list@tag.dd");
  EXPECT_EQ(s.toc.chapter_name, "a@text");
  EXPECT_EQ(s.toc.chapter_url, "a@href");
  EXPECT_EQ(s.toc.next_toc_url, "text.下一页@href");
  EXPECT_EQ(s.content.content, "id.content@html##<p>广告</p>");
  EXPECT_EQ(s.content.next_content_url, "id.next@href");
  EXPECT_EQ(s.content.replace_regex, "##本章未完");
}

TEST(BookSourceTest, SearchAddressesAndTheirOptions) {
  struct Case {
    std::string search_url;
    std::string url, body, charset;
    bool post;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Options start only at a comma that opens an object. In "/s?a=1,2,{...}" the url keeps "1,2", a
  // headers value written as a JSON string is read as pairs, and a body given as an object is kept
  // as compact JSON text.
  const Case cases[] = {
      {"/search?q={{key}}&p={{page}}", "/search?q={{key}}&p={{page}}", "", "", false, {}},
      // Options written as the apps read them: single quotes, bare keys, a body object.
      {"/s.php, {'method': 'post', 'body': 'k={{key}}', charset: 'GBK'}",
       "/s.php",
       "k={{key}}",
       "GBK",
       true,
       {}},
      {"https://h/api,{\"method\":\"POST\",\"body\":{\"kw\":\"{{key}}\"}}",
       "https://h/api",
       R"({"kw":"{{key}}"})",
       "",
       true,
       {}},
      {"/s?a=1,2,{\"headers\":\"{\\\"Cookie\\\":\\\"a=1\\\"}\"}",
       "/s?a=1,2",
       "",
       "",
       false,
       {{"Cookie", "a=1"}}},
      // The page pattern's commas are the address's own.
      {"/s/{{key}}/<,{{page}}>", "/s/{{key}}/<,{{page}}>", "", "", false, {}},
  };
  for (const Case& c : cases) {
    // Each case gets complete search rules, so the search is present or absent only because of its
    // address.
    const std::string json =
        source(R"("searchUrl":)" + nlohmann_string(c.search_url) +
               R"(,"ruleSearch":{"bookList":"class.item","name":"a@text","bookUrl":"a@href"})");
    const BookSources r = read(json);
    ASSERT_EQ(r.sources.size(), 1u) << c.search_url;
    const BookSource& s = r.sources[0];
    ASSERT_TRUE(s.search) << c.search_url << ": " << s.search_skipped;
    EXPECT_EQ(s.search->url, c.url) << c.search_url;
    EXPECT_EQ(s.search->body, c.body) << c.search_url;
    EXPECT_EQ(s.search->charset, c.charset) << c.search_url;
    EXPECT_EQ(s.search->post, c.post) << c.search_url;
    EXPECT_EQ(s.search->headers, c.headers) << c.search_url;
  }
}

TEST(BookSourceTest, SourcesThatAreSkippedAndWhy) {
  struct Case {
    std::string json;
    std::string_view reason;
    std::string detail;
  };
  // Each case breaks one key of an otherwise readable source. The reason is a skip_reason constant
  // and the detail names that key, or the type number for bookSourceType. A header value holding a
  // CR LF counts as unreadable, as does a header that is not JSON.
  const Case cases[] = {
      {source(R"J("ruleContent":{"content":"@js:result.replace(/a/g,'')"})J"),
       skip_reason::javascript, "ruleContent.content"},
      {source(R"("ruleToc":{"chapterList":"<js>java.ajax(baseUrl)</js>"})"),
       skip_reason::javascript, "ruleToc.chapterList"},
      {source(R"("ruleBookInfo":{"tocUrl":"{{baseUrl.replace('book','list')}}"})"),
       skip_reason::javascript, "ruleBookInfo.tocUrl"},
      {source(
           R"J("ruleToc":{"chapterList":"class.l@a","chapterUrl":"href@js:java.put('u',result)"})J"),
       skip_reason::javascript, "ruleToc.chapterUrl"},
      {source(R"J("header":"@js:JSON.stringify({'User-Agent':'x'})")J"), skip_reason::javascript,
       "header"},
      {source(R"("ruleBookInfo":{"tocUrl":"id.toc@href,{'webView': true}"})"), skip_reason::webview,
       "ruleBookInfo.tocUrl"},
      {source(R"("ruleToc":{"chapterList":"$.data.list[*]"})"), skip_reason::jsonpath,
       "ruleToc.chapterList"},
      {source(R"("ruleContent":{"content":"@Json:$.content"})"), skip_reason::jsonpath,
       "ruleContent.content"},
      {source(R"("ruleContent":{"content":"id.c@text||$.text"})"), skip_reason::jsonpath,
       "ruleContent.content"},
      {source(R"("ruleBookInfo":{"tocUrl":"/list/{{$.id}}.html"})"), skip_reason::jsonpath,
       "ruleBookInfo.tocUrl"},
      {source(R"("ruleToc":{"chapterList":":href=\"([^\"]+)\">([^<]+)<"})"),
       skip_reason::regex_list, "ruleToc.chapterList"},
      {source(
           R"J("loginUrl":"http://127.0.0.1/login","loginCheckJs":"if(!result.body())login()")J"),
       skip_reason::login, "loginUrl"},
      {source(R"("bookSourceType":1)"), skip_reason::not_text, "bookSourceType 1"},
      {source(R"("bookSourceType":"2")"), skip_reason::not_text, "bookSourceType 2"},
      {source(R"("enabled":false)"), skip_reason::disabled, "enabled"},
      {source(R"("enabled":"false")"), skip_reason::disabled, "enabled"},
      {source(R"("ruleToc":{})"), skip_reason::no_rules, "ruleToc.chapterList"},
      {source(R"("ruleContent":{"content":"  "})"), skip_reason::no_rules, "ruleContent.content"},
      {source(R"("bookSourceUrl":"ftp://127.0.0.1/")"), skip_reason::bad_address, "bookSourceUrl"},
      {source(R"("header":"{\"X\": \"a\\r\\nHost: evil\"}")"), skip_reason::unreadable, "header"},
      {source(R"("header":"not json")"), skip_reason::unreadable, "header"},
      {"[" + source() + R"(,{"sourceName":"rss"},3])", skip_reason::not_source, "no bookSourceUrl"},
  };
  for (const Case& c : cases) {
    // Each JSON here must still read as a collection: a skipped source is no refusal of the whole
    // text.
    const BookSources r = read(c.json);
    ASSERT_FALSE(r.skipped.empty()) << c.json;
    // The last skipped entry is checked. The single-source cases leave only one.
    const SkippedSource& s = r.skipped.back();
    EXPECT_EQ(s.reason, c.reason) << c.json;
    // The array case holds a good source, an object with no bookSourceUrl and the number 3. Both
    // non-sources are skipped, the number last, so the first entry carries the "no bookSourceUrl"
    // detail.
    if (c.reason == skip_reason::not_source) {
      EXPECT_EQ(r.sources.size(), 1u);  // the real source beside it is read
      EXPECT_EQ(r.skipped.size(), 2u);
      EXPECT_EQ(r.skipped[0].detail, c.detail);
    } else {
      EXPECT_EQ(s.detail, c.detail) << c.json;
      // A skipped source keeps its name, so the skip can be reported by it.
      EXPECT_EQ(s.name, "书源");
      EXPECT_TRUE(r.sources.empty()) << c.json;
    }
  }
}

TEST(BookSourceTest, ASearchThatNeedsWhatIsNotReadLeavesTheSourceWithoutSearch) {
  const std::string result_rules =
      R"("ruleSearch":{"bookList":"class.item","name":"a@text","bookUrl":"a@href"})";
  struct Case {
    std::string extra;
    std::string skipped;  // how search_skipped begins
  };
  // JavaScript inside a {{ }} template counts as JavaScript, while {{key}} and {{page}} do not. A
  // missing bookList and an options object that does not parse give the texts listed.
  const Case cases[] = {
      {R"J("searchUrl":"@js:java.ajax('/s?k='+key)",)J" + result_rules, "JavaScript (searchUrl)"},
      {R"("searchUrl":"/s?k={{java.encodeURI(key)}}",)" + result_rules, "JavaScript (searchUrl)"},
      {R"("searchUrl":"/s?k={{key}}","ruleSearch":{"bookList":"$.list","bookUrl":"$.url"})",
       "JSONPath (ruleSearch.bookList)"},
      {R"("searchUrl":"/s?k={{key}},{'webView':true}",)" + result_rules, "WebView (searchUrl)"},
      {R"("searchUrl":"/s?k={{key}}","ruleSearch":{"name":"a@text"})", "缺少 ruleSearch.bookList"},
      {R"("searchUrl":"/s?k={{key}},{'method': }",)" + result_rules, "网址选项无法读取"},
  };
  for (const Case& c : cases) {
    const BookSources r = read(source(c.extra));
    ASSERT_EQ(r.sources.size(), 1u) << c.extra;
    // The source itself is still read; only its search is dropped, with the reason and key in
    // search_skipped.
    EXPECT_FALSE(r.sources[0].search) << c.extra;
    // Only the beginning is fixed; the rest of search_skipped may add detail.
    EXPECT_TRUE(r.sources[0].search_skipped.starts_with(c.skipped))
        << c.extra << ": " << r.sources[0].search_skipped;
  }
  // No search at all is no reason to say anything.
  const BookSources plain = read(source());
  ASSERT_EQ(plain.sources.size(), 1u);
  EXPECT_FALSE(plain.sources[0].search);
  EXPECT_EQ(plain.sources[0].search_skipped, "");
}

TEST(BookSourceTest, OneObjectOrAnArrayAndSameNamesKept) {
  // A lone object counts as a collection of one, and a UTF-8 byte-order mark before the array is
  // accepted.
  EXPECT_EQ(read(source()).sources.size(), 1u);
  EXPECT_EQ(read("\xEF\xBB\xBF[" + source() + "]").sources.size(), 1u);  // a byte-order mark
  // Two sources with the same name are both kept; telling them apart is left to name_apart.
  const BookSources two = read("[" + source() + "," + source() + "]");
  ASSERT_EQ(two.sources.size(), 2u);
  EXPECT_EQ(two.sources[0].name, two.sources[1].name);
}

TEST(BookSourceTest, WhatIsNotACollectionIsRefusedWithWhy) {
  struct Case {
    std::string text;
    std::string why;  // a part of what it says
  };
  // Text that is not JSON, including an array cut short, gives one reason. Valid JSON holding no
  // book source gives another. An RSS collection, known by sourceName and sourceUrl, is named as
  // such, and 100000 opening brackets are refused for their nesting.
  const Case cases[] = {
      {"", "不是 JSON"},
      {"bookSourceUrl = 1", "不是 JSON"},
      {"[" + source(), "不是 JSON"},
      {"\"text\"", "不是书源"},
      {"[]", "不是书源"},
      {"[1, 2]", "不是书源"},
      {R"({"name": "a toml-ish object"})", "不是书源"},
      {R"([{"sourceName":"rss","sourceUrl":"http://127.0.0.1/"}])", "RSS"},
      {std::string(100000, '['), "嵌套"},
  };
  for (const Case& c : cases) {
    std::string why;
    // substr(0, 80) keeps the failure message of the 100000-bracket case short.
    EXPECT_FALSE(read_book_sources(c.text, &why)) << c.text.substr(0, 80);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text.substr(0, 80) << ": " << why;
  }
}

// Every cut of a real-shaped collection, and each byte of it flipped, is read or refused: a
// torn download or a damaged file never takes the reader down.
TEST(BookSourceTest, DamagedCollectionsAreReadOrRefused) {
  const std::string whole = testing::read_file(LUMETRA_SOURCE_FIXTURES "/collection.json");
  ASSERT_FALSE(whole.empty());
  std::string why;
  // The whole fixture must read, so any refusal below comes from the cut or the flipped byte.
  ASSERT_TRUE(read_book_sources(whole, &why)) << why;
  // Prefixes of length 0, 7, 14 and so on are tried; length 0 is the empty text. A prefix may
  // still read; only a refusal must carry a reason.
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    why.clear();
    if (!read_book_sources(std::string_view(whole).substr(0, cut), &why)) {
      EXPECT_FALSE(why.empty()) << cut;
    }
  }
  std::string flipped = whole;
  // Every 13th byte is set in turn to four structural characters, then restored to `kept`, so each
  // read differs from the fixture in one byte only.
  for (std::size_t i = 0; i < flipped.size(); i += 13) {
    const char kept = flipped[i];
    for (char c : {'"', '[', '\\', '}'}) {
      flipped[i] = c;
      why.clear();
      if (!read_book_sources(flipped, &why)) {
        EXPECT_FALSE(why.empty()) << i;
      }
    }
    flipped[i] = kept;
  }
}

TEST(SourceFolderTest, CollectionNames) {
  // The base name of a path or URL is kept, query and fragment dropped. A name not ending in .json
  // in any case gets .json appended, and leading dots and parent steps are dropped, so
  // "../.hidden" gives "hidden.json". A URL with no path uses host:port, and "/" and ".." give no
  // name at all.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a/shuyuan.json", "shuyuan.json"},
      {"书源.JSON", "书源.JSON"},
      {"sources.txt", "sources.txt.json"},
      {"https://127.0.0.1:8080/raw/main/y.json?token=1#x", "y.json"},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080.json"},
      {"http://127.0.0.1/a/b/", "b.json"},
      {"../.hidden", "hidden.json"},
      {"/", ""},
      {"..", ""},
  };
  for (const auto& [given, name] : cases) EXPECT_EQ(collection_file_name(given), name) << given;
}

TEST(SourceFolderTest, KeepsReadsAndNamesApart) {
  TempDir dir;
  const auto folder = dir.path() / "lumetra" / "sources";
  // A return of 0 means the file was kept. The folder does not exist beforehand, yet the load
  // below finds the files, so keeping creates it.
  EXPECT_EQ(keep_collection(folder, "b.json", "[" + source({}, "乙") + "]"), 0);
  EXPECT_EQ(keep_collection(folder, "a.json", "[" + source({}, "甲") + "]"), 0);
  EXPECT_EQ(keep_collection(folder, "a.json",
                            "[" + source({}, "甲") + "," + source({}, "甲") + "," +
                                source(R"("enabled":false)") + "]"),
            0);  // replaces
  // Each of these three files holds text that would not read as sources. Since problems ends up
  // with one entry, c.json, the .txt file and the dot-prefixed temporary name are not read at all.
  testing::write_file(folder / "c.json", "not json");
  testing::write_file(folder / "notes.txt", "[]");
  testing::write_file(folder / ".lumetra-tmp-x.json", "[]");

  FolderSources loaded = load_source_folder(folder);
  // Files are read in name order, a.json before b.json. a.json's two 甲 sources are indices 0 and
  // 1, and its disabled source is the one skipped, recorded with its file.
  ASSERT_EQ(loaded.sources.size(), 3u);
  EXPECT_EQ(loaded.sources[0].name, "甲");
  EXPECT_EQ(loaded.sources[2].name, "乙");
  EXPECT_EQ(loaded.file_of[0], folder / "a.json");
  EXPECT_EQ(loaded.file_of[2], folder / "b.json");
  ASSERT_EQ(loaded.skipped.size(), 1u);
  EXPECT_EQ(loaded.skipped_file_of[0], folder / "a.json");
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_EQ(loaded.problems[0].first, folder / "c.json");

  // The first 甲 keeps its name. The second 甲 gets its host appended, as does 乙 because `taken`
  // already holds that name; the host comes from source()'s bookSourceUrl.
  std::set<std::string> taken = {"乙"};
  name_apart(loaded.sources, taken);
  EXPECT_EQ(loaded.sources[0].name, "甲");
  EXPECT_EQ(loaded.sources[1].name, "甲 (127.0.0.1:8080)");
  EXPECT_EQ(loaded.sources[2].name, "乙 (127.0.0.1:8080)");
  // A folder that does not exist loads as no sources rather than failing.
  EXPECT_TRUE(load_source_folder(dir.path() / "none").sources.empty());
}

}  // namespace
}  // namespace lumetra
