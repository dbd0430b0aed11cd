// A job against sites that limit their visitors, as a web server's request limiter does: the
// downloads follow what the site says, and every chapter arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/collect/job_fixture.h"

namespace lumetra {
namespace {

using testing::book_of;
using testing::Job;
using testing::RateLimit;
using testing::SiteServer;
using namespace std::chrono_literals;

const std::string catalog = testing::catalog_path(1);

// Waits up to a minute for `done`; false when it never came.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 12000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

void expect_whole(Job& job, const std::vector<testing::SampleChapter>& chapters,
                  const std::string& file) {
  EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
  EXPECT_EQ(testing::read_file(job.downloads() / file), book_of(chapters));
  const auto rows = job.rows();
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(),
                          [](const auto& row) { return row[1] == gbk<"下载完成">(); }));
}

TEST(BusySite, EveryChapterArrivesThroughTheLimit) {
  struct Case {
    const char* what;
    RateLimit limit;
  };
  const std::array cases{
      Case{"503 alone", {.per_second = 200, .burst = 20}},
      Case{"503 with Retry-After", {.per_second = 60, .burst = 60, .retry_after = 1}},
  };
  for (const auto& [what, limit] : cases) {
    SCOPED_TRACE(what);
    SiteServer server;
    Job job(server);
    const auto chapters = testing::plain_chapters(150, 30);
    server.put_book(1, gbk<"限流">(), chapters);
    server.http().set_rate_limit(limit);
    job.start(1, server.url(catalog));
    ASSERT_TRUE(job.finished());
    expect_whole(job, chapters, "限流.txt");
    EXPECT_GT(server.http().limited_count(), 0);  // the site did say it was busy
    EXPECT_EQ(job.collector->state().downloaded_count, 150);
  }
}

TEST(BusySite, RequestsInFlightHalveOnBusyAnswersAndComeBackWhenTheyStop) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(1200, 30);
  server.put_book(1, gbk<"起伏">(), chapters, 100ms);
  // The first hundred pass; then twenty a second, two per answer's time.
  server.http().set_rate_limit({.per_second = 20, .burst = 100});
  job.start(1, server.url(catalog));
  ASSERT_TRUE(eventually([&] { return server.http().limited_count() > 0; }));
  // Once the requests sent before the first busy answer are over, at most half are in flight.
  std::this_thread::sleep_for(300ms);
  server.http().reset_counts();
  std::this_thread::sleep_for(500ms);
  const int while_busy = server.http().max_concurrent();
  const int busy_answers = server.http().limited_count();
  EXPECT_LE(while_busy, 50);
  EXPECT_GE(while_busy, 1);
  // And the site is asked at about its pace, not hammered: it lets ten through in that time.
  EXPECT_LE(busy_answers, 25);

  // The site stops saying so: the requests in flight grow back to the hundred. Its answers now
  // take longer, so that what the server sees at once is the job's window rather than how fast
  // a slowed-down (sanitized, loaded) client sends.
  server.put_book(1, gbk<"起伏">(), chapters, 300ms);
  server.http().set_rate_limit({});
  server.http().reset_counts();
  ASSERT_TRUE(job.finished());
  const int after = server.http().max_concurrent();
  EXPECT_GE(after, 90);
  expect_whole(job, chapters, "起伏.txt");
  RecordProperty("in flight while busy", while_busy);
  RecordProperty("busy answers in half a second", busy_answers);
  RecordProperty("in flight after", after);
}

TEST(BusySite, ARetryAfterHoldsEveryRequestToTheSite) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(150, 30);
  server.put_book(1, gbk<"稍候">(), chapters, 500ms);
  // The catalog and sixty of the first hundred chapters pass; the rest are told to come back in
  // a second. The sixty are answered half a second after the last of them came, so the first
  // busy answer has gone out before any row from 100 on can start, and half a second before the
  // second it names is over.
  server.http().set_rate_limit({.per_second = 60, .burst = 61, .retry_after = 1});
  server.gather(60, catalog);
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished());
  expect_whole(job, chapters, "稍候.txt");
  const auto limited = server.http().limited_times();
  ASSERT_FALSE(limited.empty());
  // Rows 100 on were never answered busy before they started, and still waited the second the
  // site asked for.
  for (std::size_t row = 100; row < chapters.size(); ++row) {
    const auto hits = server.hit_times(testing::chapter_path(1, chapters[row]));
    ASSERT_FALSE(hits.empty()) << row;
    EXPECT_GE(hits.front() - limited.front(), 1s) << row;
  }
}

TEST(BusySite, ASiteThatIsDownFailsItsChaptersAfterAWhile) {
  // Busy answers and nothing else, for longer than the collector waits for a busy site (3 s
  // here): the site is down, and its chapters fail as their attempts run out.
  SiteServer server;
  Job job(server);
  auto chapters = testing::plain_chapters(5, 30);
  server.put_book(1, gbk<"停机">(), chapters);
  for (const auto& c : chapters)
    server.put(testing::chapter_path(1, c), testing::chapter_page(1, c.raw), 1000);
  const auto began = std::chrono::steady_clock::now();
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"小说下载完成！">() + "\n" + gbk<"5 章下载失败">()});
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);  // it was waited for first
  for (const auto& c : chapters) EXPECT_LT(server.hits(testing::chapter_path(1, c)), 30);
}

}  // namespace
}  // namespace lumetra
