// The book file: written whole or not at all, at every instant, whatever stops the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "collect/book_writer.h"
#include "collect/files.h"
#include "tests/collect/job_fixture.h"

extern char** environ;

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::book_of;
using testing::Job;
using testing::SiteServer;
using namespace std::chrono_literals;

TEST(Book, ABookThatCannotBeWrittenIsNoSuccessAndSaysWhy) {
  SiteServer server;
  Job job(server);
  server.put_book(1, gbk<"挡住">(), testing::sample_chapters(1, server.host()));
  fs::create_directories(job.downloads() / "挡住.txt" / "inside");  // a folder of the book's name
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished());
  EXPECT_EQ(job.toolkit.messages(), std::vector<Text>{gbk<"书籍文件无法写入：挡住.txt">() + "\n" +
                                                      gbk<"已有同名的文件夹">()});
  EXPECT_TRUE(fs::is_directory(job.downloads() / "挡住.txt" / "inside"));
  EXPECT_EQ(job.beside_temp(), std::vector<std::string>{"挡住.txt"});  // no temporary file left
}

// A job's program folder on a disk of 1 MiB, where the machine lets the test mount one.
class BookOnASmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
  }
  testing::TempDir dir;
  testing::SmallDisk disk{dir.path(), "1m"};
  SiteServer server;
};

TEST_F(BookOnASmallDisk, AFullDiskKeepsTheEarlierBookAndSaysWhy) {
  // The chapter files fit on the disk (60 of 12 KiB), the book beside them does not.
  const auto chapters = testing::plain_chapters(60, 10000);
  server.put_book(1, gbk<"满">(), chapters);
  {
    Job job(server, dir.path());
    fs::create_directories(job.downloads());
    testing::write_file(job.downloads() / "满.txt", "earlier book");
    job.start(1, server.url(testing::catalog_path(1)));
    ASSERT_TRUE(job.finished());
    EXPECT_EQ(job.toolkit.messages(),
              std::vector<Text>{gbk<"书籍文件无法写入：满.txt">() + "\n" + gbk<"磁盘空间不足">()});
    EXPECT_EQ(testing::read_file(job.downloads() / "满.txt"), "earlier book");
    EXPECT_EQ(job.beside_temp(), std::vector<std::string>{"满.txt"});
  }
}

TEST_F(BookOnASmallDisk, TheBooksDraftNeverCostsAChapterItsFile) {
  // The book is drafted beside the chapter files while they come; on a disk that holds the files
  // but not the files and the draft, the draft gives way. One worker, so that the draft has
  // taken its share before each next chapter file is written.
  const auto chapters = testing::plain_chapters(8, 100000);
  server.put_book(1, gbk<"让路">(), chapters);
  Job job(server, dir.path());
  job.collector =
      std::make_unique<Collector>(job.toolkit, *job.form, testing::sites_at(server), dir.path(),
                                  job.regex, CollectorOptions{.worker_limit = 1});
  job.collector->bind();
  job.start(1, server.url(testing::catalog_path(1)));
  ASSERT_TRUE(job.finished());
  // Every chapter has its file; only the book, which would need as much again, is refused.
  EXPECT_EQ(job.toolkit.messages(),
            std::vector<Text>{gbk<"书籍文件无法写入：让路.txt">() + "\n" + gbk<"磁盘空间不足">()});
  for (const auto& row : job.rows()) EXPECT_EQ(row[1], gbk<"下载完成">());
  EXPECT_EQ(job.collector->outcome().failed, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(testing::read_file(job.collector->chapter_file(i)),
              chapters[i].title + chapters[i].clean);
}

TEST_F(BookOnASmallDisk, AnEpubDraftThatFillsTheDiskGivesWayToTheChaptersMadeAtTheEnd) {
  // Characters drawn at random hardly deflate: 30 chapters of 40 KB do not fit into 1 MiB.
  std::vector<Text> texts;
  std::uint32_t x = 1;
  for (int i = 0; i < 30; ++i) {
    Text text;
    while (text.size() < 40000) {
      x = x * 1664525u + 1013904223u;
      const unsigned k = (x >> 8) % 3755;
      text += static_cast<char>(0xB0 + k / 94);
      text += static_cast<char>(0xA1 + k % 94);
    }
    texts.push_back(text);
  }
  EpubBook book;
  book.title = gbk<"满">();
  for (int i = 0; i < 30; ++i) book.rows.push_back({"c" + std::to_string(i), false});
  book.chapter_text = [&](std::size_t i) { return texts[i]; };
  testing::TempDir elsewhere;
  ASSERT_TRUE(write_epub(elsewhere.path() / "made.epub", book));

  EpubDraft draft(dir.path(), 30);
  for (std::size_t i = 0; i < 30; ++i) draft.add(i, book.rows[i].title, false, texts[i]);
  EXPECT_FALSE(draft.give_up());  // it gave itself up
  for (std::size_t i = 0; i < 30; ++i) EXPECT_FALSE(draft.document(i)) << i;
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(fs::space(dir.path()).available, fs::space(dir.path()).capacity);  // its space is back
  book.draft = &draft;
  ASSERT_TRUE(write_epub(elsewhere.path() / "drafted.epub", book));
  EXPECT_TRUE(testing::read_file(elsewhere.path() / "drafted.epub") ==
              testing::read_file(elsewhere.path() / "made.epub"));
}

// Starts a job of `chapters` chapters of site 1 whose answers take a while, and holds the UI
// thread until they are all in, so that the assembly (started from the monitor there) begins
// only once `release` is set. False when they did not all come.
bool start_held(Job& job, const std::string& address, int chapters, std::promise<void>& release) {
  job.start(1, address);
  job.toolkit.post([held = release.get_future().share()] { held.wait(); });
  auto& state = job.collector->state();
  for (int i = 0; i < 6000 && (state.downloaded_count < chapters || state.running_workers > 0); ++i)
    std::this_thread::sleep_for(5ms);
  return state.downloaded_count == chapters;
}

TEST(Book, CancellingDuringTheAssemblyKeepsTheEarlierBookAndShowsNothing) {
  SiteServer server;
  Job job(server);
  const auto chapters = testing::plain_chapters(5, 100);
  server.put_book(1, gbk<"半途">(), chapters, 200ms);
  fs::create_directories(job.downloads());
  const fs::path book = job.downloads() / "半途.txt";
  testing::write_file(book, "earlier book");
  // The assembly begins only once the third chapter's file is a pipe that the test feeds.
  std::promise<void> release;
  ASSERT_TRUE(start_held(job, server.url(testing::catalog_path(1)), 5, release));
  const fs::path third = job.collector->chapter_file(2);
  fs::remove(third);
  ASSERT_EQ(::mkfifo(third.c_str(), 0600), 0);
  release.set_value();
  // The pipe opens for writing once the assembly has opened it for reading, after two chapters.
  int fd = -1;
  for (int i = 0; i < 6000 && fd < 0; ++i) {
    fd = ::open(third.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(fd, 0);
  job.collector->cancel();
  EXPECT_EQ(::write(fd, "c", 1), 1);
  ::close(fd);
  job.settle();
  EXPECT_TRUE(job.toolkit.messages().empty());
  EXPECT_EQ(testing::read_file(book), "earlier book");
  EXPECT_EQ(job.beside_temp(), std::vector<std::string>{"半途.txt"});
}

// The job has made its temp folder: it has begun, and the book's draft is about to.
bool job_began(int watch, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_CREATE) && event->len > 0 && std::strcmp(event->name, "temp") == 0)
        return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST(Book, AKilledJobLeavesTheEarlierBookOrTheWholeNewOne) {
  // The book is written while the chapters come (a draft in the temp folder) and renamed over
  // the earlier one at the end: kills from the job's first moment to after its end.
  SiteServer server;
  const auto chapters = testing::plain_chapters(400, 32 * 1024);
  server.put_book(1, gbk<"整书">(), chapters);
  const Text whole = book_of(chapters);
  const std::string address = server.url(testing::catalog_path(1));
  int earlier = 0;
  for (const auto after : {0ms, 1ms, 3ms, 10ms, 30ms, 60ms, 100ms, 200ms, 400ms, 2000ms}) {
    SCOPED_TRACE(std::to_string(after.count()) + " ms into the job");
    testing::TempDir dir;
    const fs::path downloads = dir.path() / "小说下载", book = downloads / "整书.txt";
    fs::create_directories(downloads);
    testing::write_file(book, "earlier book");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ::inotify_add_watch(watch, downloads.c_str(), IN_CREATE);
    const std::string program = dir.path().string();
    const char* argv[] = {LUMETRA_JOB_CHILD, program.c_str(), "1", address.c_str(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const bool began = job_began(watch, 60s);
    std::this_thread::sleep_for(after);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(watch);
    ASSERT_TRUE(began);
    const Text now = testing::read_file(book);
    EXPECT_TRUE(now == "earlier book" || now == whole) << now.size() << " bytes";
    earlier += now == "earlier book";
  }
  EXPECT_GE(earlier, 1);  // the kills did land while the book was being made
}

TEST(Book, AChapterFileChangedOrDeletedBeforeTheAssemblyIsTakenAsItIsThen) {
  // The book is the chapter files as they are when it is made, even though it was drafted from
  // the chapters as they came.
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "changed");
    SiteServer server;
    Job job(server);
    auto chapters = testing::plain_chapters(5, 100);
    server.put_book(1, gbk<"改动">(), chapters, 200ms);
    // The assembly begins only once the test has changed a chapter file.
    std::promise<void> release;
    ASSERT_TRUE(start_held(job, server.url(testing::catalog_path(1)), 5, release));
    const fs::path third = job.collector->chapter_file(2);
    // Later than the file's own time by more than a clock tick, as a person's change would be.
    std::this_thread::sleep_for(20ms);
    const Text by_hand = chapters[2].title + Text(chapters[2].clean.size(), 'x');  // same size
    if (deleted)
      fs::remove(third);
    else
      testing::write_file(third, by_hand);
    release.set_value();
    ASSERT_TRUE(job.finished());
    Text expected;
    for (int i = 0; i < 5; ++i)
      if (i != 2)
        expected += chapters[i].title + chapters[i].clean;
      else if (!deleted)
        expected += by_hand;
    EXPECT_EQ(testing::read_file(job.downloads() / "改动.txt"), expected);
    // The EPUB, drafted as the chapters came, shows the changed chapter as the book does.
    if (!deleted) testing::expect_epub_beside(job.downloads() / "改动.txt", job.rows());
  }
}

TEST(Book, TheEpubCopiesTheChaptersDraftedFromFilesStillAsWritten) {
  // Each draft here differs from its chapter file on purpose (a worker's never does), so that
  // the books show which they were made from: the drafts while every file is as written, and a
  // changed file's chapter from the file.
  testing::TempDir dir;
  const JobFolders folders(dir.path());
  ASSERT_TRUE(folders.prepare());
  const std::vector<BookChapter> rows = {
      {gbk<"第一章">(), false}, {gbk<"第二章">(), false}, {gbk<"第三章">(), true}};
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the second file changed" : "every file as written");
    BookDraft draft(folders.temp_folder(), 3);
    for (int i = 0; i < 3; ++i) {
      const bool failed = rows[i].failed;
      const WrittenFile written = write_whole_file(folders.chapter_file(i), rows[i].title,
                                                   failed ? "" : "file " + std::to_string(i));
      ASSERT_TRUE(written);
      draft.add(i, rows[i].title, failed ? "" : "draft " + std::to_string(i), failed,
                written.stamp);
    }
    if (changed) {
      std::this_thread::sleep_for(20ms);  // a person's change comes a clock tick later
      testing::write_file(folders.chapter_file(1), rows[1].title + "by hand");
    }
    const fs::path book = folders.book_file(gbk<"草稿">());
    const BookResult result = write_book(
        book, {gbk<"草稿">(), "http://127.0.0.1/draft/"}, rows, folders, [] { return false; },
        &draft);
    ASSERT_TRUE(result.written);
    ASSERT_TRUE(result.epub_written);
    EXPECT_EQ(testing::read_file(book),
              changed
                  ? gbk<"第一章">() + "file 0" + gbk<"第二章">() + "by hand" + gbk<"第三章">()
                  : gbk<"第一章">() + "draft 0" + gbk<"第二章">() + "draft 1" + gbk<"第三章">());
    const auto epub = testing::read_epub(result.epub);
    ASSERT_EQ(epub.chapters.size(), 3u);
    EXPECT_EQ(epub.chapters[0].paragraphs, std::vector<std::string>{"draft 0"});
    EXPECT_EQ(epub.chapters[1].paragraphs,
              std::vector<std::string>{changed ? "by hand" : "draft 1"});
    EXPECT_EQ(epub.chapters[2].paragraphs, std::vector<std::string>{"本章下载失败"});
    for (const auto& entry : epub.entries) EXPECT_EQ(entry.crc, testing::crc32_of(entry.bytes));
  }
}

}  // namespace
}  // namespace lumetra
