// One whole job, headless, in a process of its own, for the tests that kill a job: starts the
// job as a person would, waits for its final message and prints it (in UTF-8).
//
// Usage: job_child PROGRAM_DIR SITE ADDRESS
#include <cstdio>
#include <cstdlib>

#include "collect/collector.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"

using namespace lumetra;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: job_child PROGRAM_DIR SITE ADDRESS\n");
    return 2;
  }
  ui::HeadlessToolkit toolkit;
  Regex regex;
  auto main = ui::make_main_form(built_in_sites().entries());
  ui::Form& form = *main;
  Collector collector(toolkit, form, built_in_sites(), argv[1], regex);
  collector.bind();
  toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  toolkit.choose(form, "组合框1", std::atoi(argv[2]));
  toolkit.set_text(form, "编辑框_链接", argv[3]);
  toolkit.click(form, "超级按钮_采集");
  if (!toolkit.wait_for_messages(1, std::chrono::minutes(2))) return 1;
  std::printf("%s\n", gbk_to_utf8(toolkit.messages().front()).c_str());
  return 0;
}
