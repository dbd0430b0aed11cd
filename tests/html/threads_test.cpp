#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "html/html.h"

namespace lumetra::html {
namespace {

using Strings = std::vector<std::string>;

// A page nested ten thousand deep is read without recursion: on a worker thread with a small stack
// every query still finishes.
TEST(Document, DeepNestingOnASmallStack) {
  std::string html = "<body>";
  for (int i = 0; i < 10000; ++i) html += "<div class=d>";
  html += "深<br>处";
  auto page = Document::parse(html, "http://h.test/");
  struct Results {
    std::shared_ptr<const Document> page;
    Strings text, xpath;
    std::size_t html_size = 0, paragraphs = 0, css = 0;
  } results{page, {}, {}, 0, 0, 0};
  auto run = [](void* arg) -> void* {
    auto* r = static_cast<Results*>(arg);
    std::string why;
    r->text = Rule::parse("tag.body@text", &why)->strings(r->page->root());
    std::string html = Rule::parse("tag.body@html", &why)->text(r->page->root());
    r->html_size = html.size();
    r->paragraphs = paragraphs(html).size();
    r->xpath = Rule::parse("//div[not(div)]/text()", &why)->strings(r->page->root());
    r->css = Rule::parse("@css:div.d > div.d", &why)->elements(r->page->root()).size();
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &results), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(results.text, Strings{"深 处"});
  EXPECT_GE(results.html_size, 10000u * 21);  // <div class="d"></div> each
  EXPECT_EQ(results.paragraphs, 2u);
  EXPECT_EQ(results.xpath, (Strings{"深", "处"}));
  EXPECT_EQ(results.css, 9999u);
}

// A document is read by many threads at once (its XPath tree is made once, by whichever is first).
TEST(Document, QueriedFromSeveralThreads) {
  std::string html = "<ul>";
  for (int i = 0; i < 500; ++i)
    html += "<li><a href='" + std::to_string(i) + ".html'>c" + std::to_string(i) + "</a></li>";
  auto page = Document::parse(html + "</ul>", "http://h.test/");
  std::string why;
  auto rule = Rule::parse("//li/a/@href", &why);
  ASSERT_TRUE(rule) << why;
  std::vector<std::size_t> counts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&, t] { counts[t] = rule->strings(page->root()).size(); });
  for (auto& t : threads) t.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 500u);
}

}  // namespace
}  // namespace lumetra::html
