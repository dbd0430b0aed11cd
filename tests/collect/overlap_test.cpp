// Nothing lost when jobs overlap, fail, or are cut short: a folder taken by another job, a book
// with holes beside a whole one, what dead jobs left, a stop once the book is in place, a chapter
// file that cannot be read, an answer with a large head, a site that is only busy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "collect/book_writer.h"
#include "collect/epub/epub.h"
#include "collect/files.h"
#include "collect/folder_lock.h"
#include "tests/collect/job_fixture.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::book_of;
using testing::expect_epub_beside;
using testing::Job;
using testing::scripted_answer;
using testing::SiteServer;
using namespace std::chrono_literals;

const std::string catalog = testing::catalog_path(1);

TEST(Overlap, AJobThatFindsItsFolderTakenSaysWhoHasItAndStartsNothing) {
  SiteServer server;
  testing::TempDir dir;
  const auto slow = testing::plain_chapters(6, 50), other = testing::plain_chapters(3, 70);
  server.put_book(1, gbk<"先来">(), slow, 400ms);
  server.put("/other/", testing::catalog_page(1, gbk<"后到">(), other, ""));
  for (const auto& c : other) server.put("/other/" + c.href, testing::chapter_page(1, c.raw));
  Job first(server, dir.path()), second(server, dir.path());

  first.start(1, server.url(catalog));
  for (int i = 0; i < 2000 && first.rows().size() < slow.size(); ++i)
    std::this_thread::sleep_for(5ms);
  second.start(1, server.url("/other/"));
  ASSERT_TRUE(second.finished());
  EXPECT_EQ(
      second.toolkit.messages(),
      std::vector<Text>{gbk<"下载文件夹正被另一个任务使用，\n请等它结束后再开始采集。">() + "\n" +
                        gbk<"使用者：进程 ">() + std::to_string(::getpid()) + gbk<"（窗口）">()});
  EXPECT_TRUE(second.collector->outcome().folder_busy);
  EXPECT_EQ(server.hits("/other/"), 0);
  EXPECT_TRUE(second.rows().empty());

  // The first goes on undisturbed; once it is over, the folder is free again.
  ASSERT_TRUE(first.finished());
  EXPECT_EQ(first.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
  EXPECT_EQ(testing::read_file(first.downloads() / "先来.txt"), book_of(slow));
  EXPECT_FALSE(fs::exists(first.downloads() / FolderLock::lock_file_name));
  second.start(1, server.url("/other/"));
  ASSERT_TRUE(second.finished(2));
  EXPECT_EQ(second.toolkit.messages()[1], gbk<"小说下载完成！">());
  EXPECT_EQ(testing::read_file(second.downloads() / "后到.txt"), book_of(other));
  EXPECT_EQ(testing::read_file(first.downloads() / "先来.txt"), book_of(slow));

  // A terminal's job holds it: its command line, too long for the box, is cut short.
  FolderLock terminal = FolderLock::try_acquire(
      first.downloads(), "lumetra --site 1 --folder /home/读者 http://127.0.0.1:8000/html/1/1001/");
  ASSERT_TRUE(terminal.held());
  second.start(1, server.url("/other/"));
  ASSERT_TRUE(second.finished(3));
  EXPECT_EQ(second.toolkit.messages()[2],
            gbk<"下载文件夹正被另一个任务使用，\n请等它结束后再开始采集。">() + "\n" +
                gbk<"使用者：进程 ">() + std::to_string(::getpid()) + "\n" +
                gbk<"lumetra --site 1 --folder /hom…">());
  EXPECT_EQ(second.rows().size(), other.size());  // the last job's rows stay
}

TEST(Overlap, ABookWithFailedChaptersGoesBesideAWholeOneOfItsTitle) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(30, 40);
  server.put_book(1, gbk<"整本">(), chapters);
  const fs::path book = job.downloads() / "整本.txt", epub = job.downloads() / "整本.epub";
  const fs::path holes = job.downloads() / "整本（不完整）.txt",
                 holes_epub = job.downloads() / "整本（不完整）.epub";
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished(1));
  const std::string whole = testing::read_file(book), whole_epub = testing::read_file(epub);
  ASSERT_EQ(whole, book_of(chapters));

  // The same catalog while the site fails every chapter: the whole book and its EPUB stay.
  for (const auto& c : chapters)
    server.put(testing::chapter_path(1, c), "<html>no delimiters</html>");
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished(2));
  EXPECT_EQ(job.toolkit.messages()[1], gbk<"小说下载完成！">() + "\n" + gbk<"30 章下载失败">() +
                                           "\n" + gbk<"原有的同名书籍不变，这次的书另存为：">() +
                                           gbk<"整本（不完整）.txt">());
  EXPECT_EQ(testing::read_file(book), whole);
  EXPECT_TRUE(testing::read_file(epub) == whole_epub);
  Text titles;
  for (const auto& c : chapters) titles += c.title;
  EXPECT_EQ(testing::read_file(holes), titles);
  expect_epub_beside(holes, job.rows());
  const JobOutcome outcome = job.collector->outcome();
  EXPECT_EQ(outcome.book, holes);
  EXPECT_TRUE(outcome.beside_earlier);
  EXPECT_EQ(outcome.epub, holes_epub);

  // A whole job again replaces the book, and the one with holes goes.
  server.put_book(1, gbk<"整本">(), chapters);
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished(3));
  EXPECT_EQ(job.toolkit.messages()[2], gbk<"小说下载完成！">());
  EXPECT_EQ(testing::read_file(book), whole);
  EXPECT_FALSE(fs::exists(holes));
  EXPECT_FALSE(fs::exists(holes_epub));
  EXPECT_EQ(job.beside_temp().size(), 2u);
}

// What a job killed half-way leaves beside its books: the temporary files of the text book and
// of the EPUB, made by their own writers in a child process that ends in the middle of them, as
// SIGKILL would end it (no destructor runs).
void leave_what_a_killed_job_leaves(const fs::path& downloads) {
  const pid_t child = ::fork();
  if (child == 0) {
    AtomicFile text(downloads / "书.txt");
    text.write("half a book");
    EpubBook epub{.title = gbk<"书">(), .catalog_address = "http://x/", .rows = {{"1"}, {"2"}}};
    epub.chapter_text = [](std::size_t row) -> Text {
      if (row == 1) ::_exit(0);
      return "text";
    };
    write_epub(downloads / "书.epub", epub);
    ::_exit(1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST(Overlap, TheTemporariesOfKilledJobsGoAndAReadersHiddenFilesStay) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(2, 10);
  server.put_book(1, gbk<"书">(), chapters);
  fs::create_directories(job.downloads());
  leave_what_a_killed_job_leaves(job.downloads());
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(job.downloads())) left.push_back(e.path());
  ASSERT_EQ(left.size(), 2u);  // the text book's and the EPUB's
  // A reader's hidden files, whatever they look like (the first two once went with a job).
  const std::vector<std::string> kept = {".示例书.txt.backup",
                                         ".notes.txt.old123",
                                         ".书.txt.Ab3xYz",
                                         ".书.epub.0a1b2c3d",
                                         ".书.txt",
                                         "书.txt.Ab3xYz",
                                         ".bashrc"};
  for (const auto& name : kept) testing::write_file(job.downloads() / name, "a person's");
  fs::create_directory(job.downloads() / ".lumetra-tmp-folder");  // a folder is never one of ours
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished());
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& name : kept)
    EXPECT_EQ(testing::read_file(job.downloads() / name), "a person's") << name;
  EXPECT_TRUE(fs::is_directory(job.downloads() / ".lumetra-tmp-folder"));
  EXPECT_EQ(testing::read_file(job.downloads() / "书.txt"), book_of(chapters));
}

// Row files of a book written by hand into a prepared temp folder, as the workers write them.
struct ChapterFiles {
  explicit ChapterFiles(int count) : folders(dir.path()) {
    EXPECT_TRUE(folders.prepare());
    for (int row = 0; row < count; ++row) {
      const Text title = "c" + std::to_string(row);
      const Text text(3000 + row, static_cast<char>('a' + row % 26));
      EXPECT_TRUE(write_whole_file(folders.chapter_file(row), title, text));
      rows.push_back({title, false});
      book += title + text;
    }
  }
  testing::TempDir dir;
  JobFolders folders;
  std::vector<BookChapter> rows;
  Text book;
};

TEST(Overlap, AStopOnceTheTextBookIsInPlaceStillFinishesItsEpub) {
  ChapterFiles files(100);
  const fs::path book = files.folders.book_file("b"),
                 epub = fs::path(book).replace_extension(".epub");
  testing::write_file(book, "earlier book");
  testing::write_file(epub, "earlier epub");
  // The stop comes the moment the new text book is at its name.
  const auto stop = [&] { return testing::read_file(book) != "earlier book"; };
  const BookResult result = write_book(book, {"b", "http://x/"}, files.rows, files.folders, stop);
  EXPECT_TRUE(result.written);
  EXPECT_FALSE(result.stopped);
  EXPECT_TRUE(result.epub_written);
  EXPECT_EQ(testing::read_file(book), files.book);
  std::vector<std::vector<Text>> rows;
  for (const auto& r : files.rows) rows.push_back({r.title, gbk<"下载完成">()});
  expect_epub_beside(book, rows);

  // An EPUB that cannot be written (a book of no rows has none) takes the earlier one with it:
  // never a story other than the book's.
  testing::write_file(epub, "earlier epub");
  const BookResult empty =
      write_book(book, {"b", "http://x/"}, {}, files.folders, [] { return false; });
  EXPECT_TRUE(empty.written);
  EXPECT_FALSE(empty.epub_written);
  EXPECT_FALSE(fs::exists(epub));
  EXPECT_EQ(testing::read_file(book), "");
}

TEST(Overlap, AChapterFileThatCannotBeReadFailsTheBookInsteadOfShorteningIt) {
  ChapterFiles files(5);
  const fs::path book = files.folders.book_file("b");
  testing::write_file(book, "earlier book");
  // Row 3's file is there but gives no bytes: a folder in its place (the read fails).
  fs::remove(files.folders.chapter_file(3));
  fs::create_directory(files.folders.chapter_file(3));
  const BookResult result =
      write_book(book, {"b", "http://x/"}, files.rows, files.folders, [] { return false; });
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.error, EISDIR);
  EXPECT_EQ(testing::read_file(book), "earlier book");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(book.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);  // the book and the temp folder: no temporary file left

  // A missing file is a gap, as it always was.
  fs::remove(files.folders.chapter_file(3));
  const BookResult gap =
      write_book(book, {"b", "http://x/"}, files.rows, files.folders, [] { return false; });
  EXPECT_TRUE(gap.written);
  Text expected;
  for (int row = 0; row < 5; ++row)
    if (row != 3) expected += testing::read_file(files.folders.chapter_file(row));
  EXPECT_EQ(testing::read_file(book), expected);
}

TEST(Overlap, AnAnswerWithALargeHeadIsTakenByItsStatus) {
  // Each scripted answer's head is past 5,000 bytes (a long security policy, many cookies): its
  // text is not handed back, but its status and body are read as any other answer's.
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(3, 30);
  server.put_book(1, gbk<"长头">(), chapters);
  const auto long_head = [&](int status, const Text& body) {
    testing::HttpResponse r = scripted_answer(status, body);
    r.headers.push_back({"X-Padding", std::string(6000, 'p')});
    return r;
  };
  const auto path = [&](int i) { return testing::chapter_path(1, chapters[i]); };
  // The catalog, as every attempt would get it, and the first chapter: taken at once.
  const testing::HttpResponse listed =
      long_head(200, testing::catalog_page(1, gbk<"长头">(), chapters, ""));
  server.script(catalog, {listed, listed, listed});
  server.script(path(0), {long_head(200, testing::chapter_page(1, chapters[0].raw))});
  // Busy three times, each with a large head: the site is waited for, as for any busy answer,
  // and the chapter is not given up after its three attempts.
  const testing::HttpResponse busy = long_head(503, gbk<"请稍后再试">());
  server.script(path(1), {busy, busy, busy});
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"小说下载完成！">()});
  EXPECT_EQ(testing::read_file(job.downloads() / "长头.txt"), book_of(chapters));
  EXPECT_EQ(server.hits(catalog), 1);
  EXPECT_EQ(server.hits(path(0)), 1);
  EXPECT_EQ(server.hits(path(1)), 4);
}

TEST(Overlap, ASiteThatAnswersOnlyBusyEndsTheJobWhateverItsSize) {
  // 250 chapters, every request after the catalog answered 503 with "Retry-After: 30" (waited
  // 1.5 s at most here, and the site counts as down after 3 s of nothing but busy answers): the
  // job ends within about the patience plus one Retry-After, every row failed.
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(250, 20);
  server.put_book(1, gbk<"只忙">(), chapters);
  server.http().set_rate_limit({.per_second = 0.001, .burst = 1, .retry_after = 30});
  job.start(1, server.url(catalog));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"小说下载完成！">() + "\n" + gbk<"250 章下载失败">()});
  const auto rows = job.rows();
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(),
                          [](const auto& row) { return row[1] == gbk<"下载失败">(); }));
}

}  // namespace
}  // namespace lumetra
