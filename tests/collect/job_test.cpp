/*
 * Drives whole collection jobs through the headless main window against a local site server, and
 * checks what each job leaves behind: the chapter list's rows, the chapter files in the temp
 * folder, the book file and the EPUB beside it, the labels, and the messages shown at the end.
 * Most tests build a Job fixture, serve pages with SiteServer before pressing the collect button,
 * then wait for a message or for the job's end before looking. The messages one fixture shows add
 * up across its jobs, so a second job waits for two. The last two tests check the main window's
 * delimiter boxes and the cleaning of chapter text per site.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "tests/collect/job_fixture.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::book_of;
using testing::expect_epub_beside;
using testing::Job;
using testing::SampleChapter;
using testing::sites_at;
using testing::SiteServer;
using namespace std::chrono_literals;

// A fresh server and Job for each site, so no page, count or file of one site's job is seen by the
// next.
TEST(Job, CollectsEverySiteIntoItsBook) {
  for (int site = 0; site < site_count; ++site) {
    SCOPED_TRACE("site " + std::to_string(site));
    SiteServer server;
    Job job(server);
    const auto chapters = testing::sample_chapters(site, server.host());
    const Text title = testing::sample_title(site);
    server.put_book(site, title, chapters);
    const std::string address = server.url(testing::catalog_path(site));
    job.start(site, address);
    ASSERT_TRUE(job.finished());

    EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
    // Sites 2 and 4 fetch their catalog with POST, the others with GET.
    EXPECT_EQ(server.last_method(testing::catalog_path(site)),
              site == 2 || site == 4 ? "POST" : "GET");
    const auto rows = job.rows();
    ASSERT_EQ(rows.size(), chapters.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The expected link column is the chapter's href behind the host for sites 0 and 2, behind
      // the catalog address for sites 1 and 3, and bare for site 4.
      const Text base = site == 0 || site == 2 ? server.host() : site == 4 ? "" : address;
      EXPECT_EQ(rows[i],
                (std::vector<Text>{chapters[i].title, gbk<"下载完成">(), base + chapters[i].href}));
      // Each temp chapter file holds the title followed by the cleaned text, the same pieces
      // book_of joins in row order to make the whole book.
      EXPECT_EQ(testing::read_file(job.collector->chapter_file(static_cast<int>(i))),
                chapters[i].title + chapters[i].clean);
    }
    EXPECT_EQ(job.collector->outcome().book_title, title);
    // The book's file name is the title turned into UTF-8 plus ".txt", directly in the download
    // folder.
    const fs::path book = job.downloads() / (gbk_to_utf8(title) + ".txt");
    EXPECT_EQ(testing::read_file(book), book_of(chapters));
    // Only site 1's EPUB is kept for epubcheck; the other sites only get the content checks.
    expect_epub_beside(book, rows, site == 1 ? "whole-job.epub" : "");
    const std::string n = std::to_string(chapters.size());
    EXPECT_EQ(job.text("透明标签3"), gbk<"总章节：">() + n);
    EXPECT_EQ(job.text("透明标签4"), gbk<"已下载章节：">() + n);
    EXPECT_TRUE(job.toolkit.visible(*job.form, "透明标签3"));
    // At the end the job opens its download folder, and only that one.
    EXPECT_EQ(job.toolkit.opened(), std::vector<std::string>{job.downloads().string()});
    EXPECT_EQ(job.text("透明标签2"), gbk<"运行线程：">() + "0");
  }
}

// Each case starts a fresh Job and records every on_job_end call under a mutex, since the test
// reads the list on its own thread while the collector may still be calling it.
TEST(Job, TheEndOfAJobIsToldOnceWithWhatItCameTo) {
  SiteServer server;
  auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, gbk<"结局">(), chapters);
  auto with_a_gap = chapters;
  // The fourth entry's page is never put, so that job ends with chapters 4 and failed 1, and the
  // message gains the line counting the failed chapter.
  with_a_gap.push_back({gbk<"第四章 无门">(), "none.html", "", ""});  // never served
  server.put("/gap/", testing::catalog_page(1, gbk<"缺章">(), with_a_gap, ""));
  for (const auto& c : chapters) server.put("/gap/" + c.href, testing::chapter_page(1, c.raw));
  struct Case {
    const char* what;
    std::string path;
    std::function<void(Job&)> before;
    JobOutcome expected;
  };
  const Text done = gbk<"小说下载完成！">();
  // The program folder is made first so that a plain file can stand where the download folder
  // would be made.
  auto fail_folders = [](Job& job) {
    fs::create_directories(job.dir.path());
    testing::write_file(job.downloads(), "a file where the folder should be");
  };
  // A folder named like the book, with something inside, keeps the book file from being written.
  auto block_book = [](Job& job) { fs::create_directories(job.downloads() / "结局.txt" / "x"); };
  const std::array cases{
      Case{"whole",
           testing::catalog_path(1),
           {},
           {.chapters = 3, .book_title = gbk<"结局">(), .book_written = true, .message = done}},
      Case{"a chapter missing",
           "/gap/",
           {},
           {.chapters = 4,
            .failed = 1,
            .book_title = gbk<"缺章">(),
            .book_written = true,
            .message = done + "\n" + gbk<"1 章下载失败">()}},
      Case{"no catalog", "/none/", {}, {.catalog_problem = gbk<"目录页无法获取：HTTP 404">()}},
      Case{"no folder",
           testing::catalog_path(1),
           fail_folders,
           {.folders_failed = true, .message = gbk<"目录操作失败！">()}},
      Case{"no book",
           testing::catalog_path(1),
           block_book,
           {.chapters = 3,
            .book_title = gbk<"结局">(),
            .message = gbk<"书籍文件无法写入：结局.txt">() + "\n" + gbk<"已有同名的文件夹">()}},
  };
  // The binding copies each case's path, hook and expected outcome for one run.
  for (const auto& [what, path, before, expected] : cases) {
    SCOPED_TRACE(what);
    Job job(server);
    std::mutex mutex;
    std::vector<JobOutcome> told;
    job.collector->on_job_end([&](const JobOutcome& outcome) {
      std::lock_guard lock(mutex);
      told.push_back(outcome);
    });
    if (before) before(job);
    job.start(1, server.url(path));
    ASSERT_TRUE(job.collector->wait_for_job_end(30s));
    // settle waits for the job's end once more and then for a few ticks, so that a second end
    // notice would have arrived before the count is checked.
    job.settle();
    const JobOutcome outcome = job.collector->outcome();
    EXPECT_EQ(outcome.phase, JobPhase::finished);
    EXPECT_EQ(outcome.folders_failed, expected.folders_failed);
    EXPECT_EQ(outcome.catalog_problem, expected.catalog_problem);
    EXPECT_EQ(outcome.chapters, expected.chapters);
    EXPECT_EQ(outcome.failed, expected.failed);
    EXPECT_EQ(outcome.book_title, expected.book_title);
    EXPECT_EQ(outcome.book_written, expected.book_written);
    EXPECT_EQ(outcome.message, expected.message);
    if (expected.chapters > 0) {
      EXPECT_EQ(outcome.book, job.downloads() / (gbk_to_utf8(expected.book_title) + ".txt"));
    }
    const auto messages = job.toolkit.messages();
    // For the "no catalog" case the expected message is empty and no box is shown, so an empty
    // Text stands in for the missing last message.
    EXPECT_EQ(messages.empty() ? Text() : messages.back(), expected.message);
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].message, outcome.message);
    EXPECT_EQ(told[0].phase, JobPhase::finished);
  }
}

// 250 chapters, each answered after 20 ms, so a hundred workers overlap long enough for the server
// to see them all at once.
TEST(Job, RunsAHundredWorkersAtOnceAndNoMoreAndKeepsTheRowOrder) {
  SiteServer server;
  Job job(server);
  std::vector<SampleChapter> chapters;
  for (int i = 1; i <= 250; ++i)
    chapters.push_back({utf8_to_gbk("第" + std::to_string(i) + "章"), std::to_string(i) + ".html",
                        "t" + std::to_string(i) + "<br /><br />",
                        "t" + std::to_string(i) + "\r\n"});
  server.put_book(1, gbk<"长篇">(), chapters, 20ms);
  // A site that never says it is busy gets a hundred requests at once.
  server.gather(100, testing::catalog_path(1));
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(server.http().max_concurrent(), 100);
  // 251 requests: one for the catalog and exactly one for each chapter, none repeated.
  EXPECT_EQ(server.http().request_count(), 251);
  EXPECT_EQ(testing::read_file(job.downloads() / "长篇.txt"), book_of(chapters));
  // chapter_file(99) is the hundredth chapter: its raw "t100<br /><br />" comes out cleaned as
  // "t100\r\n".
  EXPECT_EQ(testing::read_file(job.collector->chapter_file(99)), chapters[99].title + "t100\r\n");
  // The temp files are numbered from 1, so the last chapter's is 250.txt.
  EXPECT_TRUE(fs::exists(job.collector->temp_folder() / "250.txt"));
  EXPECT_EQ(job.collector->state().downloaded_count, 250);
}

TEST(Job, ACatalogWithoutChaptersStartsNoWorkerAndNoBookAndSaysWhy) {
  const Text not_found = gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">();
  struct Case {
    int site;
    Text page;  // empty: the catalog address is not served at all
    Text why;
    int requests = 1;  // a page that is there is not asked for again
  };
  // Site 1's unserved catalog gets three requests, since each 404 counts as a failed attempt,
  // while a page that is there but holds no chapters is asked for only once.
  std::vector<Case> cases{
      {0, "<html><body>nothing here</body></html>", not_found},
      {1, {}, gbk<"目录页无法获取：HTTP 404">(), 3},  // an error page is a failed attempt
  };
  // Lines ended by a line feed alone: the patterns that end in a carriage return find nothing.
  const std::string elsewhere = "127.0.0.1:9";
  // Drops every carriage return from a page, so that patterns ending in "\r" cannot match and the
  // catalog yields no chapter.
  auto lf_only = [](Text page) {
    Text out;
    for (char c : page)
      if (c != '\r') out += c;
    return out;
  };
  cases.push_back({3,
                   lf_only(testing::catalog_page(3, testing::sample_title(3),
                                                 testing::sample_chapters(3, elsewhere), "")),
                   not_found});
  cases.push_back({4,
                   lf_only(testing::catalog_page(4, testing::sample_title(4),
                                                 testing::sample_chapters(4, elsewhere),
                                                 "http://" + elsewhere)),
                   not_found});
  for (const auto& [site, page, why, requests] : cases) {
    SCOPED_TRACE("site " + std::to_string(site));
    SiteServer server;
    Job job(server);
    if (!page.empty()) server.put("/book/", page);
    job.start(site, server.url("/book/"));
    job.settle();
    EXPECT_TRUE(job.rows().empty());
    EXPECT_TRUE(job.toolkit.visible(*job.form, "透明标签3"));
    EXPECT_EQ(job.text("透明标签3"), gbk<"总章节：">() + "0");
    EXPECT_EQ(job.text("编辑框_正文"), why);
    EXPECT_TRUE(job.toolkit.messages().empty());
    EXPECT_EQ(server.http().request_count(), requests);
    EXPECT_TRUE(fs::is_empty(job.collector->temp_folder()));
    // The download folder holds the temp folder and nothing else, so neither a book nor an EPUB
    // was started.
    EXPECT_EQ(std::distance(fs::directory_iterator(job.downloads()), {}), 1);  // temp alone
  }
  // Nobody listening at the address.
  int port = 0;
  {
    // The server is destroyed at the end of this block, leaving a port that was just in use and
    // now has no listener.
    SiteServer gone;
    port = gone.http().port();
  }
  SiteServer server;
  Job job(server);
  job.start(1, "http://127.0.0.1:" + std::to_string(port) + "/book/");
  job.settle();
  EXPECT_EQ(job.text("编辑框_正文"), gbk<"目录页无法获取：无法连接服务器">());
}

// The expected names show each slash becoming an underscore, a leading dot too, and an empty title
// becoming 未命名; inner dots stay as they are.
TEST(Job, ABookTitleNeverWritesOutsideTheDownloadFolder) {
  struct Case {
    Text title;
    const char* file;
  };
  const std::array cases{Case{"../../x", "_._.._x.txt"}, Case{"", "未命名.txt"},
                         Case{"a/../../b", "a_.._.._b.txt"}};
  for (const auto& [title, file] : cases) {
    SiteServer server;
    Job job(server);
    const auto chapters = testing::sample_chapters(4, server.host());
    server.put_book(4, title, chapters);
    job.start(4, server.url(testing::catalog_path(4)));
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(testing::read_file(job.downloads() / file), book_of(chapters)) << file;
    EXPECT_TRUE(fs::exists(job.downloads() / fs::path(file).replace_extension(".epub"))) << file;
    std::vector<fs::path> outside;
    // Every regular file under the program folder must sit directly in the download folder or in
    // the temp folder; anything deeper or elsewhere is collected.
    for (const auto& entry : fs::recursive_directory_iterator(job.dir.path()))
      if (entry.is_regular_file() && entry.path().parent_path() != job.downloads() &&
          entry.path().parent_path() != job.collector->temp_folder())
        outside.push_back(entry.path());
    EXPECT_TRUE(outside.empty()) << outside.front();
  }
}

// The first job serves site 1's three sample chapters; the second serves only the first of them
// under the same title.
TEST(Job, ASecondJobContinuesTheCountAndReplacesTheBook) {
  SiteServer server;
  Job job(server);
  auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, gbk<"同名">(), chapters);
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished(1));
  const std::string identifier = expect_epub_beside(job.downloads() / "同名.txt", job.rows());

  chapters.resize(1);
  server.put_book(1, gbk<"同名">(), chapters);
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished(2));
  // The downloaded count carries on across jobs of one collector: 3 from the first job plus 1 from
  // the second gives 4.
  EXPECT_EQ(job.collector->state().downloaded_count, 4);
  EXPECT_EQ(job.text("透明标签4"), gbk<"已下载章节：">() + "4");
  EXPECT_EQ(job.rows().size(), 1u);
  EXPECT_EQ(testing::read_file(job.downloads() / "同名.txt"), book_of(chapters));
  // The EPUB is replaced too, and keeps its identifier: the same catalog, the same book.
  EXPECT_EQ(expect_epub_beside(job.downloads() / "同名.txt", job.rows()), identifier);
  // Only chapter 0 exists after the second job, because the temp folder is emptied before each
  // job.
  EXPECT_FALSE(fs::exists(job.collector->chapter_file(1)));  // the temp folder was made anew
}

TEST(Job, TheEpubIsWrittenOnlyBesideAWrittenBookAndSaysWhenItCannotBe) {
  struct Case {
    const char* in_the_way;  // a folder where a file of the job should go
    Text says;
  };
  // No book: no headline, and no EPUB. A book without its EPUB keeps the headline.
  const std::array cases{
      Case{"书.txt", gbk<"书籍文件无法写入：书.txt">() + "\n" + gbk<"已有同名的文件夹">()},
      Case{"书.epub", gbk<"小说下载完成！">() + "\n" + gbk<"电子书文件无法写入：书.epub">()}};
  // A folder standing where the book goes means no book and no EPUB; a folder standing where the
  // EPUB goes leaves the book written and adds a second line to the headline.
  for (const auto& [in_the_way, says] : cases) {
    SCOPED_TRACE(in_the_way);
    SiteServer server;
    Job job(server);
    const auto chapters = testing::sample_chapters(1, server.host());
    server.put_book(1, gbk<"书">(), chapters);
    fs::create_directories(job.downloads() / in_the_way / "kept");
    job.start(1, server.url(testing::catalog_path(1)));
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{says});
    // The blocking folder and what it holds are left in place either way.
    EXPECT_TRUE(fs::is_directory(job.downloads() / in_the_way / "kept"));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(job.downloads()))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (std::string(in_the_way) == "书.txt") {
      EXPECT_EQ(files, (std::vector<std::string>{"temp", "书.txt"}));
    } else {
      EXPECT_EQ(files, (std::vector<std::string>{"temp", "书.epub", "书.txt"}));
      EXPECT_EQ(testing::read_file(job.downloads() / "书.txt"), book_of(chapters));
    }
  }
}

TEST(Job, PressingStartDuringAJobStartsNothing) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::sample_chapters(0, server.host());
  // Each chapter is answered after 300 ms, so the job is surely still running when the second
  // click comes.
  server.put_book(0, gbk<"慢">(), chapters, 300ms);
  job.start(0, server.url(testing::catalog_path(0)));
  // Polls for up to 2 s until the rows are filled, which shows the catalog was read before the
  // click.
  for (int i = 0; i < 400 && job.rows().size() < chapters.size(); ++i)
    std::this_thread::sleep_for(5ms);
  job.toolkit.click(*job.form, "超级按钮_采集");
  ASSERT_TRUE(job.finished());
  std::this_thread::sleep_for(100ms);
  // The catalog was fetched once and only one message was shown, so the mid-job click started no
  // second job.
  EXPECT_EQ(server.hits(testing::catalog_path(0)), 1);
  EXPECT_EQ(job.toolkit.messages().size(), 1u);
  EXPECT_EQ(job.rows().size(), chapters.size());
  EXPECT_EQ(testing::read_file(job.downloads() / "慢.txt"), book_of(chapters));
}

TEST(Job, EmptyingTheTempFolderNeverFollowsALink) {
  SiteServer server;
  testing::TempDir outside;
  testing::write_file(outside.path() / "keep.txt", "mine");
  // Two layouts: the temp folder is itself a link to the outside folder, or a real folder that
  // holds such a link and an old chapter file.
  for (bool link_is_temp : {false, true}) {
    Job job(server);
    fs::create_directories(job.collector->download_folder());
    if (link_is_temp) {
      fs::create_directory_symlink(outside.path(), job.collector->temp_folder());
    } else {
      fs::create_directory(job.collector->temp_folder());
      fs::create_directory_symlink(outside.path(), job.collector->temp_folder() / "link");
      testing::write_file(job.collector->temp_folder() / "1.txt", "old");
    }
    // The catalog address is not served, yet the temp folder is still emptied when the job starts.
    job.start(0, server.url("/none/"));
    job.settle();
    EXPECT_EQ(testing::read_file(outside.path() / "keep.txt"), "mine");
    // symlink_status does not follow links, so this holds only once a real folder has taken the
    // link's place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(job.collector->temp_folder())));
    EXPECT_TRUE(fs::is_empty(job.collector->temp_folder()));
  }
}

TEST(Job, AFolderThatCannotBeMadeIsReportedEveryTime) {
  SiteServer server;
  testing::TempDir dir;
  testing::write_file(dir.path() / "program", "a file where the program's folder should be");
  // The program folder's path is a plain file, so the download folder can never be made.
  Job job(server, dir.path() / "program");
  job.start(0, server.url("/"));
  job.toolkit.click(*job.form, "超级按钮_采集");
  // Both clicks end in a message, so the failure is shown again on the second press and not only
  // the first time.
  ASSERT_TRUE(job.finished(2));
  EXPECT_EQ(job.toolkit.messages()[1], gbk<"目录操作失败！">());
  EXPECT_EQ(server.http().request_count(), 0);
}

TEST(Job, ALinkedDownloadFolderIsRefusedAndNothingBehindItIsTouched) {
  SiteServer server;
  server.put_book(0, gbk<"链">(), testing::sample_chapters(0, server.host()));
  testing::TempDir outside;
  fs::create_directories(outside.path() / "temp");
  testing::write_file(outside.path() / "temp" / "1.txt", "someone else's");
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a folder");
    Job job(server);
    // Both a link to an existing folder and a dangling link must be refused before any request is
    // made.
    fs::create_directory_symlink(dangling ? outside.path() / "none" : outside.path(),
                                 job.downloads());
    job.start(0, server.url(testing::catalog_path(0)));
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"目录操作失败！">()});
    EXPECT_EQ(server.http().request_count(), 0);
    EXPECT_TRUE(fs::is_symlink(job.downloads()));
    EXPECT_EQ(testing::read_file(outside.path() / "temp" / "1.txt"), "someone else's");
    // The outside folder still holds only its temp folder, with the file in it unchanged.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 1);
  }
}

TEST(Job, TheJobMakesTheMissingFoldersAboveItsOwn) {
  // An installed program keeps its books in the user's download folder, which need not exist
  // before the first job.
  SiteServer server;
  testing::TempDir dir;
  // Two levels above the program folder are missing when the job starts; the download folder lies
  // one level below it, in 小说下载.
  const fs::path program = dir.path() / "home" / "Downloads";
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, gbk<"新家">(), chapters);
  Job job(server, program);
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
  EXPECT_EQ(testing::read_file(program / "小说下载" / "新家.txt"), book_of(chapters));
}

TEST(Job, BrokenCharactersLoseNoChapterAndNoTitle) {
  SiteServer server;
  Job job(server);
  auto chapters = testing::sample_chapters(4, server.host());
  // Titles that end in a lead byte without its second byte, right before "</a>" or "\"".
  chapters[0].title += "\x81";
  chapters[1].title += "\xFE";
  const Text title = "\xBB\xB5\x80\xFF\x81";  // 坏 and three bytes that decode to nothing
  // A text with bytes that are no character, an undefined pair and control bytes.
  const Text broken = "\x80\xFF\x01\xD7\xFA\x81\r\n";
  // The broken bytes open the raw page, and the cleaned text expected in the book carries them in
  // place of its first character.
  chapters[1].raw = broken + chapters[1].raw;
  chapters[1].clean = "\n" + broken + chapters[1].clean.substr(1);
  server.put_book(4, title, chapters);
  job.start(4, server.url(testing::catalog_path(4)));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.rows().size(), chapters.size());
  EXPECT_EQ(job.collector->outcome().book_title, title);
  // In the file name each of the title's three bytes that decode to nothing becomes an underscore.
  EXPECT_EQ(testing::read_file(job.downloads() / "坏___.txt"), book_of(chapters));
  expect_epub_beside(job.downloads() / "坏___.txt", job.rows(), "broken-gbk.epub");
  const auto epub = testing::read_epub(job.downloads() / "坏___.epub");
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD, one for each byte that is no character
  EXPECT_EQ(epub.title, "坏" + bad + bad + bad);
  ASSERT_EQ(epub.chapters.size(), 2u);
  ASSERT_FALSE(epub.chapters[1].paragraphs.empty());
  // The broken line, cut off at its "\r\n", reads back in the EPUB as five replacement characters.
  EXPECT_EQ(epub.chapters[1].paragraphs[0], bad + bad + bad + bad + bad);
}

TEST(Job, CancellingStopsRequestsWaitsAndTheBook) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, gbk<"取消">(), chapters);
  // One chapter is answered at once, one waits for a slow answer, one is told to come back.
  const auto path = [&](int i) { return testing::chapter_path(1, chapters[i]); };
  // Chapter 1 is answered only after ten minutes, so its worker is still waiting when the job is
  // cancelled.
  server.put(path(1), testing::chapter_page(1, chapters[1].raw), 0, 10min);
  testing::HttpResponse later = testing::scripted_answer(503, "busy", "1000");
  server.script(path(2), {later});
  // A fresh collector whose retry-after limit of ten minutes covers the 1000 s Retry-After, so
  // chapter 2's worker waits instead of giving up.
  job.collector =
      std::make_unique<Collector>(job.toolkit, *job.form, sites_at(server), job.dir.path(),
                                  job.regex, CollectorOptions{.retry_after_limit = 10min});
  job.collector->bind();
  job.start(1, server.url(testing::catalog_path(1)));
  // Polls until both slow chapters have been asked for and only their two workers are still
  // running, which means chapter 0 is done.
  for (int i = 0; i < 2000 && (server.hits(path(1)) == 0 || server.hits(path(2)) == 0 ||
                               job.collector->state().running_workers > 2);
       ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(job.collector->state().running_workers, 2);

  job.collector->cancel();
  // A second cancel changes nothing that the checks below can see.
  job.collector->cancel();
  for (int i = 0; i < 2000 && job.collector->state().running_workers > 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(job.collector->state().running_workers, 0);
  EXPECT_EQ(job.collector->state().phase(), JobPhase::cancelled);
  EXPECT_EQ(job.collector->outcome().phase, JobPhase::cancelled);
  job.settle();
  EXPECT_TRUE(job.toolkit.messages().empty());
  EXPECT_FALSE(fs::exists(job.downloads() / "取消.txt"));
  EXPECT_FALSE(fs::exists(job.downloads() / "取消.epub"));
  EXPECT_EQ(job.rows()[0][1], gbk<"下载完成">());
  // The chapter whose answer never came goes back to waiting instead of being marked as failed.
  EXPECT_EQ(job.rows()[1][1], gbk<"等待下载">());
  // Chapter 2 was asked for only once: the wait for its retry ended with the cancel.
  EXPECT_EQ(server.hits(path(2)), 1);
  // A cancelled collector starts nothing more.
  job.toolkit.click(*job.form, "超级按钮_采集");
  job.settle();
  // Pressing the button after the cancel does not fetch the catalog again.
  EXPECT_EQ(server.hits(testing::catalog_path(1)), 1);
}

TEST(Job, DestroyingTheCollectorMidJobEndsEveryThread) {
  SiteServer server;
  std::vector<SampleChapter> chapters;
  for (int i = 1; i <= 1000; ++i)
    chapters.push_back({"c" + std::to_string(i), std::to_string(i) + ".html", "t", "t"});
  // A thousand chapters, each answered only after ten minutes, so all hundred workers are still
  // blocked when the collector is destroyed.
  server.put_book(1, gbk<"千章">(), chapters, 10min);
  auto job = std::make_unique<Job>(server);
  job->start(1, server.url(testing::catalog_path(1)));
  for (int i = 0; i < 2000 && server.http().request_count() < 101; ++i)
    std::this_thread::sleep_for(5ms);
  // The count stops at 101 because no worker is free to take the next chapter.
  ASSERT_EQ(server.http().request_count(), 101);  // the catalog and a hundred chapters
  const fs::path downloads = job->downloads();
  job->collector.reset();  // returns only once every thread of the job has ended
  EXPECT_TRUE(job->toolkit.messages().empty());
  EXPECT_EQ(job->rows()[100][1], gbk<"等待下载">());
  job.reset();
  // Destroying the fixture as well sends no further request and writes neither a book nor an EPUB.
  EXPECT_EQ(server.http().request_count(), 101);
  EXPECT_FALSE(fs::exists(downloads / "千章.txt"));
  EXPECT_FALSE(fs::exists(downloads / "千章.epub"));
}

// A message box that, like a real one, runs the event loop while it is shown: the timer's
// handler runs meanwhile (here from a helper thread, so that a failure shows instead of
// hanging the test).
class NestedLoopToolkit : public ui::HeadlessToolkit {
 public:
  // Records the message and then, only on the UI thread with a form set, clears the thread label
  // and raises a timer tick from another thread while the box is still open.
  void message_box(const Text& text) override {
    HeadlessToolkit::message_box(text);
    if (!on_ui_thread() || !form) return;
    set_text(*form, "透明标签2", "");
    auto tick = std::async(std::launch::async, [this] { raise(*form, "时钟1", ui::Event::timer); });
    // If the open box held the UI up, the tick could not run and the future would still be pending
    // after 30 s.
    other_handler_ran = tick.wait_for(30s) == std::future_status::ready;
    // The timer's handler writes the running-thread count back into the label cleared above, which
    // shows it really ran.
    label_during_box = this->text(*form, "透明标签2");
    // The future is kept because the destructor of a std::async future waits for its task, which
    // would block here.
    pending = std::move(tick);
  }
  ui::Form* form = nullptr;
  bool other_handler_ran = false;
  Text label_during_box;
  std::future<void> pending;
};

TEST(Job, AHandlerWaitingInAMessageBoxHoldsUpNoOtherHandler) {
  SiteServer server;
  testing::TempDir dir;
  testing::write_file(dir.path() / "program", "a file where the program's folder should be");
  NestedLoopToolkit toolkit;
  Regex regex;
  auto main = ui::make_main_form(sites_at(server).entries());
  // With an interval of 0 the only timer tick is the one the message box raises.
  main->control("时钟1").interval_ms = 0;  // ticks come only from the box
  toolkit.form = main.get();
  // The program path is a plain file, so pressing the button fails at the folders and shows the
  // box on the UI thread.
  Collector collector(toolkit, *main, sites_at(server), dir.path() / "program", regex);
  collector.bind();
  ui::Form& form = *main;
  toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  toolkit.click(form, "超级按钮_采集");  // shows "目录操作失败！" on the UI thread
  ASSERT_TRUE(toolkit.wait_for_messages(1, 30s));
  toolkit.run_on_ui([] {});  // the click's handler has returned
  EXPECT_EQ(toolkit.messages(), std::vector<Text>{gbk<"目录操作失败！">()});
  EXPECT_TRUE(toolkit.other_handler_ran);
  EXPECT_EQ(toolkit.label_during_box, gbk<"运行线程：">() + "0");
}

TEST(MainWindow, StartsOnSiteZeroAndWritesEachSitesDelimiters) {
  SiteServer server;
  Job job(server);
  // Before any job, site 0 is selected, its delimiters fill the boxes, and the total-chapters
  // label is hidden.
  EXPECT_EQ(job.toolkit.selection(*job.form, "组合框1"), 0);
  EXPECT_EQ(job.text("编辑框_章节左侧"), "<div id=\"content\">");
  EXPECT_EQ(job.text("编辑框_章节右侧"), "<script>read3();</script><script>bdshare();</script>\r");
  EXPECT_FALSE(job.toolkit.visible(*job.form, "透明标签3"));
  EXPECT_EQ(job.collector->state().downloaded_count, 0);
  const std::array<std::pair<Text, Text>, 5> pairs{{
      {"<div id=\"content\">", "<script>read3();</script><script>bdshare();</script>\r"},
      {"<dd id=\"contents\">", "</dd>\r"},
      {"<div id=\"content\">\r", "</div>\r"},
      {"&nbsp;&nbsp;&nbsp;&nbsp;", "</div>\r"},
      {"<div class=\"txt fon_size\" id=\"readcon\">\r", gbk<"阅读悦,阅读悦精彩!">()},
  }};
  // Sites are chosen out of order, so a box that kept an earlier site's value would not pass.
  for (int site : {3, 1, 4, 2, 0}) {
    job.toolkit.choose(*job.form, "组合框1", site);
    EXPECT_EQ(job.text("编辑框_章节左侧"), pairs[site].first) << site;
    EXPECT_EQ(job.text("编辑框_章节右侧"), pairs[site].second) << site;
  }
}

TEST(Cleaning, FollowsTheSelectedSitesGroup) {
  SiteServer server;
  Job job(server);
  struct Case {
    int site;
    Text text, expected;
  };
  // Site 1 turns a double break into "\r\n" and keeps a single one, sites 0 and 2 drop their break
  // forms, site 3 keeps "<br>", and site 4 drops only the lowercase forms.
  const std::array cases{
      Case{1, "a<br /><br />b<br />c", "a\r\nb<br />c"},
      Case{0, "a<br /><br />b", "ab"},
      Case{4, "a<BR />b&NBSP;<br />", "a<BR />b&NBSP;"},  // other letter case stays
      Case{2, "x<br>y", "xy"},
      Case{3, "x<br>y", "x<br>y"},
      Case{1, "\xB5<p>", "\xB5"},           // "<" cannot follow a lead byte: the markup goes
      Case{1, "\xB5\x40p>", "\xB5\x40p>"},  // "@" can: "p>" alone is no markup
  };
  for (const auto& [site, text, expected] : cases) {
    job.toolkit.choose(*job.form, "组合框1", site);
    EXPECT_EQ(job.collector->clean_chapter_text(text), expected) << site << ": " << text;
  }
  // A delimiter box may spell a double quote as the marker.
  job.toolkit.set_text(*job.form, "编辑框_章节左侧",
                       "<div id=" + quote_marker() + "c" + quote_marker() + ">");
  job.toolkit.set_text(*job.form, "编辑框_章节右侧", "</div>\r");
  EXPECT_EQ(job.collector->extract_chapter_text("<div id=\"c\">text</div>\r\n"), "text");
  // Extracting also writes the text it finds into the body box.
  EXPECT_EQ(job.text("编辑框_正文"), "text");
}

}  // namespace
}  // namespace lumetra
