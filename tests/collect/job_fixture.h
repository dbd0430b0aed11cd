// A main window on the headless toolkit with a collector bound to it, in a temporary program
// directory, what the book of served chapters holds, and what the EPUB beside a book must show.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/collector.h"
#include "tests/collect/epub_reader.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"

namespace lumetra::testing {

inline SiteTable sites_at(const SiteServer& server) {
  SiteTable t = built_in_sites();
  t.sites[0].host = server.host();
  t.sites[2].host = server.host();
  return t;
}

// The timer ticks fast so that a job's end is seen soon.
class Job {
 public:
  // `library`: the file each job records its book in; none when empty.
  explicit Job(const SiteServer& server, std::filesystem::path program_dir = {},
               std::filesystem::path library = {}) {
    using namespace std::chrono_literals;
    if (program_dir.empty()) program_dir = dir.path();
    auto main = ui::make_main_form(sites_at(server).entries());
    main->control("时钟1").interval_ms = 20;
    form = main.get();
    CollectorOptions options;
    options.retry_delay = 10ms;
    options.retry_after_limit = 1500ms;
    options.busy_patience = 3s;
    options.library = std::move(library);
    collector =
        std::make_unique<Collector>(toolkit, *form, sites_at(server), program_dir, regex, options);
    collector->bind();
    toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  }

  void start(int site, const std::string& address) {
    toolkit.choose(*form, "组合框1", site);
    toolkit.set_text(*form, "编辑框_链接", address);
    toolkit.click(*form, "超级按钮_采集");
  }
  bool finished(std::size_t messages = 1) {
    return toolkit.wait_for_messages(messages, std::chrono::seconds(30));
  }
  // Waits for a job that ends without an assembly, then for a few ticks in which none starts.
  void settle() {
    using namespace std::chrono_literals;
    collector->wait_for_job_end(30s);
    std::this_thread::sleep_for(150ms);
  }
  std::vector<std::vector<Text>> rows() const {
    return toolkit.snapshot(*form, "超级列表框_章节列表").rows;
  }
  Text text(const char* control) const { return toolkit.text(*form, control); }
  std::filesystem::path downloads() const { return collector->download_folder(); }
  // What the download folder holds besides the temp folder, by name.
  std::vector<std::string> beside_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads()))
      if (entry.path().filename() != "temp") names.push_back(entry.path().filename().string());
    return names;
  }

  ui::HeadlessToolkit toolkit;
  TempDir dir;
  Regex regex;
  ui::Form* form = nullptr;
  std::unique_ptr<Collector> collector;  // last: its threads end before the rest goes
};

// The EPUB beside a book file shows what the book file holds, chapter by chapter, with the rows'
// titles as its contents; kept for epubcheck as `keep_as` when given. Its identifier.
inline std::string expect_epub_beside(const std::filesystem::path& book,
                                      const std::vector<std::vector<Text>>& rows,
                                      const std::string& keep_as = {}) {
  const auto path = std::filesystem::path(book).replace_extension(".epub");
  const auto epub = read_epub(path);
  std::vector<std::pair<Text, bool>> titles;
  for (const auto& row : rows) titles.push_back({row[0], row[1] == gbk<"下载失败">()});
  const auto shown = chapters_in_book(read_file(book), titles);
  EXPECT_EQ(epub.chapters.size(), shown.size()) << path;
  std::vector<std::string> headings;
  for (std::size_t i = 0; i < shown.size() && i < epub.chapters.size(); ++i) {
    EXPECT_EQ(epub.chapters[i].heading, shown[i].heading) << i;
    EXPECT_EQ(epub.chapters[i].paragraphs, shown[i].paragraphs) << i;
    headings.push_back(shown[i].heading);
  }
  EXPECT_EQ(epub.nav, headings);
  // Every entry reads back whole (libzip checks it against its checksum on the way), and that
  // checksum is the one of its bytes.
  for (const auto& entry : epub.entries) {
    EXPECT_FALSE(entry.bytes.empty()) << entry.name;
    EXPECT_EQ(entry.crc, crc32_of(entry.bytes)) << entry.name;
  }
  if (!keep_as.empty()) keep_for_epubcheck(path, keep_as);
  return epub.identifier;
}

// A scripted answer of `status` with `body`, and with `Retry-After` when given.
inline HttpResponse scripted_answer(int status, const Text& body, const Text& retry_after = {}) {
  HttpResponse r;
  r.status = status;
  r.reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Busy";
  r.body = body;
  if (!retry_after.empty()) r.headers = {{"Retry-After", retry_after}};
  return r;
}

// A 200 answer that announces its whole length and closes after half of it.
inline HttpResponse cut_off(const Text& body) {
  HttpResponse r = scripted_answer(200, body);
  r.close_mid_body = true;
  return r;
}

inline Text book_of(const std::vector<SampleChapter>& chapters) {
  Text book;
  for (const auto& c : chapters) book += c.title + c.clean;
  return book;
}

// Site 1's chapters "第N章" of `bytes` plain letters each, which the cleaning leaves alone.
inline std::vector<SampleChapter> plain_chapters(int count, std::size_t bytes) {
  std::vector<SampleChapter> chapters;
  for (int i = 1; i <= count; ++i) {
    const Text text(bytes, static_cast<char>('a' + i % 26));
    chapters.push_back(
        {utf8_to_gbk("第" + std::to_string(i) + "章"), std::to_string(i) + ".html", text, text});
  }
  return chapters;
}

// The main window over the headless toolkit with a collector of `sites`, whose sites after the
// five are a reader's (rule files, sources); each job recording in `library` when given.
class TableJob {
 public:
  explicit TableJob(const SiteTable& sites, std::filesystem::path library = {}) {
    using namespace std::chrono_literals;
    std::vector<Text> entries = sites.entries();
    std::vector<Text> more(entries.begin() + site_count, entries.end());
    entries.resize(site_count);
    auto main = ui::make_main_form(entries, more);
    main->control("时钟1").interval_ms = 20;
    form = main.get();
    CollectorOptions options;
    options.retry_delay = 10ms;
    options.library = std::move(library);
    collector = std::make_unique<Collector>(toolkit, *form, sites, dir.path(), regex, options);
    collector->bind();
    toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  }
  // Runs a job to its final message; the rows.
  std::vector<std::vector<Text>> run(int site, const std::string& address) {
    toolkit.choose(*form, "组合框1", site);
    toolkit.set_text(*form, "编辑框_链接", address);
    toolkit.click(*form, "超级按钮_采集");
    EXPECT_TRUE(toolkit.wait_for_messages(++jobs, std::chrono::seconds(30)));
    return toolkit.snapshot(*form, "超级列表框_章节列表").rows;
  }
  Text book() const { return read_file(collector->book_file(collector->outcome().book_title)); }

  ui::HeadlessToolkit toolkit;
  TempDir dir;
  Regex regex;
  ui::Form* form = nullptr;
  std::size_t jobs = 0;
  std::unique_ptr<Collector> collector;  // last: its threads end before the rest goes
};

}  // namespace lumetra::testing
