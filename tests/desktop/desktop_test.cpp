// The desktop around the program: a notification sent over a real session bus to a real
// notification service (and none without them), and the systemd user timer's files and states,
// with a stand-in `systemctl` that keeps the timer's state in a folder, as systemd would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/desktop.h"
#include "tests/desktop/notification_bus.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Sets an environment variable for the test's time, back as it was after.
class Env {
 public:
  // An empty value unsets the variable rather than setting it empty; the cases below rely on this
  // to mean "no bus address" or "no runtime folder".
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // had_ is kept apart from old_ so that a variable that was set to an empty string is restored
    // as set, not removed.
    had_ = std::getenv(name) != nullptr;
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Desktop, ANotificationReachesTheServiceOnTheSessionBusAndNoBusIsNoWait) {
  TempDir dir;
  testing::NotificationBus bus(dir.path());
  ASSERT_TRUE(bus.ready()) << bus.why();
  {
    // notify_desktop finds the test's own daemon through this address.
    Env address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    std::string why;
    ASSERT_TRUE(notify_desktop("2 本书有新章节：甲, 乙", "甲：新增 3 章\n乙：新增 1 章", 5s, &why))
        << why;
    const auto got = bus.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app, "Lumetra");
    EXPECT_EQ(got[0].summary, "2 本书有新章节：甲, 乙");
    EXPECT_EQ(got[0].body, "甲：新增 3 章\n乙：新增 1 章");
  }
  {
    // A systemd user session's bus, where the session names none.
    Env address("DBUS_SESSION_BUS_ADDRESS", "");
    // The daemon's socket is dir/bus, which is the bus file under the runtime folder. Found that
    // way, the same service receives the message and the count reaches two.
    Env runtime("XDG_RUNTIME_DIR", dir.path().string());
    std::string why;
    ASSERT_TRUE(notify_desktop("1 本书有新章节：丙", "", 5s, &why)) << why;
    ASSERT_EQ(bus.received().size(), 2u);
    EXPECT_EQ(bus.received()[1].summary, "1 本书有新章节：丙");
  }
  struct Case {
    const char* what;
    std::string address, runtime_dir;
  };
  TempDir quiet;
  fs::create_directories(quiet.path() / "run");
  // This daemon runs without the notification service, so the bus answers but nobody owns the
  // notification name.
  testing::NotificationBus no_service(quiet.path(), false);
  ASSERT_TRUE(no_service.ready()) << no_service.why();
  // Cases, in order: nothing to connect to; a runtime folder with no bus file; a socket path with
  // no listener; a live bus that lacks the service.
  const Case cases[] = {
      {"no session bus at all", "", ""},
      {"a runtime folder without a bus", "", (quiet.path() / "run").string()},
      {"a bus address where nothing listens", "unix:path=" + (dir.path() / "nobody").string(), ""},
      {"a bus without a notification service", no_service.address(), ""},
  };
  for (const Case& c : cases) {
    Env address("DBUS_SESSION_BUS_ADDRESS", c.address);
    Env runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(notify_desktop("s", "b", 3s, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    // Each failure must come back within a second of the 3 s limit, so a missing bus or service
    // never stalls the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.what;
  }
  // None of the failing cases reached the real service, so it still holds only the two
  // notifications from above.
  EXPECT_EQ(bus.received().size(), 2u);
}

TEST(Desktop, TheSummaryNamesTheFirstBooks) {
  // At most five titles are named, then an ellipsis: seven books list 一 to 五 followed by "…",
  // while the count still says 7.
  EXPECT_EQ(new_chapters_summary({"书名"}), "1 本书有新章节：书名");
  EXPECT_EQ(new_chapters_summary({"一", "二", "三", "四", "五", "六", "七"}),
            "7 本书有新章节：一, 二, 三, 四, 五, …");
}

// systemd as `systemctl --user` shows it: a user manager (unless $FAKE/no-session), a timer
// enabled and active once enabled. Each call is logged.
constexpr const char* fake_systemctl = R"(#!/bin/sh
echo "$*" >> "$FAKE/log"
[ "$1" = --user ] || exit 2
shift
if [ -e "$FAKE/no-session" ]; then
  echo "Failed to connect to bus: No medium found" >&2
  exit 1
fi
case "$1" in
  is-system-running) echo degraded; exit 1 ;;
  daemon-reload) ;;
  enable) [ -e "$XDG_CONFIG_HOME/systemd/user/$3" ] && touch "$FAKE/on" ;;
  disable) rm -f "$FAKE/on" ;;
  is-enabled) if [ -e "$FAKE/on" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  is-active) if [ -e "$FAKE/on" ]; then echo active; else echo inactive; exit 3; fi ;;
  *) exit 1 ;;
esac
)";

TEST(Desktop, TheTimerIsWrittenEnabledAskedAndRemoved) {
  TempDir dir;
  const fs::path fake = dir.path() / "fake", config = dir.path() / "config";
  fs::create_directories(fake);
  const fs::path systemctl = dir.path() / "systemctl";
  testing::write_file(systemctl, fake_systemctl);
  // owner_all makes the script executable, and SYSTEMCTL below points the program at it instead of
  // the real systemctl.
  fs::permissions(systemctl, fs::perms::owner_all);
  Env fake_dir("FAKE", fake.string()), program("SYSTEMCTL", systemctl.string()),
      xdg("XDG_CONFIG_HOME", config.string());
  const fs::path units = config / "systemd" / "user";
  // The unit folder follows XDG_CONFIG_HOME.
  EXPECT_EQ(user_unit_folder(), units);

  TimerState state = update_timer_state();
  EXPECT_TRUE(state.available) << state.why;
  EXPECT_FALSE(state.enabled);

  // An earlier service file is replaced whole, by a new file: a link to the old one keeps it.
  fs::create_directories(units);
  testing::write_file(units / "lumetra-update.service", "old");
  fs::create_hard_link(units / "lumetra-update.service", dir.path() / "old-service");
  const fs::path lumetra = "/opt/my apps/lumetra";
  std::string why;
  ASSERT_TRUE(enable_update_timer(lumetra, &why)) << why;
  // A path containing a space is quoted in ExecStart.
  EXPECT_EQ(testing::read_file(units / "lumetra-update.service"),
            "[Unit]\nDescription=Update the books in Lumetra's library\n\n[Service]\n"
            "Type=oneshot\nExecStart=\"/opt/my apps/lumetra\" --update-all --notify\n");
  EXPECT_EQ(testing::read_file(units / "lumetra-update.timer"),
            "[Unit]\nDescription=Update Lumetra's books every night\n\n[Timer]\n"
            "OnCalendar=*-*-* 03:30\nRandomizedDelaySec=30min\nPersistent=true\n\n[Install]\n"
            "WantedBy=timers.target\n");
  EXPECT_EQ(testing::read_file(dir.path() / "old-service"), "old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(units))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the two units are left in the folder, with no temporary files from the replacement.
  EXPECT_EQ(names, (std::vector<std::string>{"lumetra-update.service", "lumetra-update.timer"}));
  state = update_timer_state();
  EXPECT_TRUE(state.available && state.enabled && state.active);

  // Disabling runs "disable --now" while the units still exist, then removes both files and
  // reloads.
  ASSERT_TRUE(disable_update_timer(&why)) << why;
  EXPECT_FALSE(fs::exists(units / "lumetra-update.service"));
  EXPECT_FALSE(fs::exists(units / "lumetra-update.timer"));
  state = update_timer_state();
  EXPECT_TRUE(state.available);
  EXPECT_FALSE(state.enabled || state.active);
  // Nothing left to disable is no error, and asks systemd nothing.
  const std::string log = testing::read_file(fake / "log");
  ASSERT_TRUE(disable_update_timer(&why)) << why;
  EXPECT_EQ(testing::read_file(fake / "log"), log);
  // Each state query is is-system-running, is-enabled, is-active. Enable is daemon-reload then
  // "enable --now"; disable is "disable --now" then daemon-reload. The second disable adds
  // nothing.
  EXPECT_EQ(log,
            "--user is-system-running\n--user is-enabled lumetra-update.timer\n"
            "--user is-active lumetra-update.timer\n--user daemon-reload\n"
            "--user enable --now lumetra-update.timer\n--user is-system-running\n"
            "--user is-enabled lumetra-update.timer\n--user is-active lumetra-update.timer\n"
            "--user disable --now lumetra-update.timer\n--user daemon-reload\n"
            "--user is-system-running\n--user is-enabled lumetra-update.timer\n"
            "--user is-active lumetra-update.timer\n");

  // Without a user session, or without systemctl: unavailable, and why.
  testing::write_file(fake / "no-session", "");
  state = update_timer_state();
  EXPECT_FALSE(state.available);
  EXPECT_NE(state.why.find("No medium found"), std::string::npos) << state.why;
  EXPECT_FALSE(enable_update_timer(lumetra, &why));
  EXPECT_NE(why.find("No medium found"), std::string::npos) << why;
  // A SYSTEMCTL path that does not exist: the reason must name that path.
  Env missing("SYSTEMCTL", (dir.path() / "no-systemctl").string());
  state = update_timer_state();
  EXPECT_FALSE(state.available);
  EXPECT_NE(state.why.find("no-systemctl"), std::string::npos) << state.why;
}

}  // namespace
}  // namespace lumetra
