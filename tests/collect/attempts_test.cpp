// Attempts that fail: a catalog or chapter cut off, error pages, a site that says it is busy, a
// site that trickles.
#include <gtest/gtest.h>

#include "tests/collect/job_fixture.h"
#include "web/web.h"

namespace lumetra {
namespace {

using testing::book_of;
using testing::cut_off;
using testing::expect_epub_beside;
using testing::Job;
using testing::scripted_answer;
using testing::SiteServer;
using namespace std::chrono_literals;

TEST(Job, ACatalogThatIsNotWholeIsTriedAgainLikeAChapter) {
  const auto chapters = testing::plain_chapters(200, 20);
  const Text title = gbk<"整本">();
  SiteServer server;
  const Text page = testing::catalog_page(1, title, chapters, "");
  struct Case {
    const char* what;
    std::vector<testing::HttpResponse> first;  // the catalog's answers before a whole one
  };
  const std::array cases{
      Case{"cut off", {cut_off(page)}},
      Case{"cut off, then an error page", {cut_off(page), scripted_answer(500, page)}},
      Case{"busy, come back in a second", {scripted_answer(503, page, "1")}},
  };
  for (const auto& [what, first] : cases) {
    SCOPED_TRACE(what);
    Job job(server);
    server.put_book(1, title, chapters);
    server.script(testing::catalog_path(1), first);
    job.start(1, server.url(testing::catalog_path(1)));
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
    EXPECT_EQ(server.hits(testing::catalog_path(1)), static_cast<int>(first.size()) + 1);
    EXPECT_EQ(job.rows().size(), chapters.size());
    EXPECT_EQ(testing::read_file(job.downloads() / "整本.txt"), book_of(chapters));
    EXPECT_EQ(job.text("透明标签3"), gbk<"总章节：">() + "200");
  }
  const auto times = server.hit_times(testing::catalog_path(1));
  EXPECT_GE(times.back() - times[times.size() - 2], 1s);  // the site's word was kept

  // Never whole: after the last attempt the body pane says why, and nothing is collected.
  Job job(server);
  const int before = server.hits(testing::catalog_path(1));
  server.script(testing::catalog_path(1), std::vector(3, cut_off(page)));
  job.start(1, server.url(testing::catalog_path(1)));
  job.settle();
  EXPECT_EQ(server.hits(testing::catalog_path(1)), before + 3);
  EXPECT_TRUE(job.rows().empty());
  EXPECT_EQ(job.text("透明标签3"), gbk<"总章节：">() + "0");
  EXPECT_EQ(job.text("编辑框_正文"), gbk<"目录页无法获取：服务器断开了连接">());
  EXPECT_TRUE(job.toolkit.messages().empty());
}

TEST(Job, RetriesChaptersAndReportsTheOnesThatStillFail) {
  SiteServer server;
  Job job(server);
  auto chapters = testing::sample_chapters(0, server.host());
  server.put_book(0, gbk<"断章">(), chapters);
  server.put("/1_1/1.html", testing::chapter_page(0, chapters[0].raw), 2);  // fails twice
  server.put("/1_1/2.html", "<html>no delimiters</html>");
  // The third chapter's link is not served at all: every try gets a 404 page.
  chapters.push_back({gbk<"第三章 无门">(), "/1_1/3.html", "", ""});
  server.put(testing::catalog_path(0), testing::catalog_page(0, gbk<"断章">(), chapters, ""));
  job.start(0, server.url(testing::catalog_path(0)));
  ASSERT_TRUE(job.finished());

  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"小说下载完成！">() + "\n" + gbk<"2 章下载失败">()});
  EXPECT_EQ(server.hits("/1_1/1.html"), 3);
  EXPECT_EQ(server.hits("/1_1/2.html"), 3);
  const auto rows = job.rows();
  EXPECT_EQ(rows[0][1], gbk<"下载完成">());
  EXPECT_EQ(rows[1][1], gbk<"下载失败">());
  EXPECT_EQ(rows[2][1], gbk<"下载失败">());
  EXPECT_EQ(job.collector->state().downloaded_count, 1);
  EXPECT_EQ(job.text("透明标签4"), gbk<"已下载章节：">() + "1");
  // A failed chapter's file still holds its title, so the book shows where the gap is.
  EXPECT_EQ(testing::read_file(job.collector->chapter_file(1)), chapters[1].title);
  EXPECT_EQ(testing::read_file(job.downloads() / "断章.txt"),
            chapters[0].title + chapters[0].clean + chapters[1].title + chapters[2].title);
  // Where the text file simply has nothing, the EPUB says that the chapter failed.
  expect_epub_beside(job.downloads() / "断章.txt", rows, "failed-chapters.epub");
  const auto epub = testing::read_epub(job.downloads() / "断章.epub");
  ASSERT_EQ(epub.chapters.size(), 3u);
  EXPECT_EQ(epub.chapters[2].heading, "第三章 无门");
  EXPECT_EQ(epub.chapters[2].paragraphs, std::vector<std::string>{"本章下载失败"});
}

TEST(Job, ErrorPagesAreFailedAttemptsThatWaitWhenTheSiteSaysSo) {
  SiteServer server;
  Job job(server);
  auto chapters = testing::sample_chapters(1, server.host());
  chapters.push_back({gbk<"第四章 无门">(), "4.html", "gone", ""});
  server.put_book(1, gbk<"忙站">(), chapters);
  // Every error page holds the site's delimiters around text that must never be saved.
  const Text busy = testing::chapter_page(1, gbk<"服务器繁忙">());
  const auto path = [&](int i) { return testing::chapter_path(1, chapters[i]); };
  server.script(path(0), {scripted_answer(503, busy), scripted_answer(500, busy)});
  server.script(path(1), {scripted_answer(429, busy, "1")});
  server.script(path(2), {scripted_answer(503, busy, "3600")});  // waited only up to the limit
  server.script(path(3), std::vector(3, scripted_answer(404, busy)));
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished());

  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"小说下载完成！">() + "\n" + gbk<"1 章下载失败">()});
  const auto rows = job.rows();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i][1], gbk<"下载完成">()) << i;
    EXPECT_EQ(testing::read_file(job.collector->chapter_file(i)),
              chapters[i].title + chapters[i].clean);
  }
  EXPECT_EQ(rows[3][1], gbk<"下载失败">());
  EXPECT_EQ(testing::read_file(job.collector->chapter_file(3)), chapters[3].title);
  EXPECT_EQ(server.hits(path(0)), 3);
  EXPECT_EQ(server.hits(path(3)), 3);
  // The site's word was kept: a second between the tries, and no more than the limit.
  for (int i : {1, 2}) {
    const auto times = server.hit_times(path(i));
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 1s) << i;
  }
  EXPECT_EQ(job.collector->state().downloaded_count, 3);
}

TEST(Job, ATricklingSiteDoesNotHoldTheJob) {
  set_web_settings({.transfer_timeout = 500ms});
  SiteServer server;
  Job job(server);
  const auto chapters = testing::sample_chapters(0, server.host());
  server.put_book(0, gbk<"细流">(), chapters);
  testing::HttpResponse trickle;
  trickle.body = testing::chapter_page(0, chapters[0].raw);
  trickle.trickle = 50ms;  // a byte now and then, never silent for long
  const std::string first = testing::chapter_path(0, chapters[0]);
  server.script(first, std::vector(3, trickle));
  job.start(0, server.url(testing::catalog_path(0)));
  const bool finished = job.finished();
  set_web_settings({});
  ASSERT_TRUE(finished);
  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"小说下载完成！">() + "\n" + gbk<"1 章下载失败">()});
  EXPECT_EQ(server.hits(first), 3);
}

}  // namespace
}  // namespace lumetra
