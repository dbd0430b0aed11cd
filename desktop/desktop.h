// The desktop around the program: a notification through the desktop's notification service,
// and the systemd user timer that updates the library every night.
//
// Usage: `notify_desktop` sends one notification, or says why it could not (no session bus, no
// notification service, no answer within the time-out); never waits longer. The timer: its two
// unit files in `user_unit_folder()`, written by `enable_update_timer` (then enabled and started
// through `systemctl --user`), stopped and removed by `disable_update_timer`; `update_timer_state`
// asks systemd what it is now, or says why there is no systemd user session to ask.
// `systemctl` is found on PATH, or is the program `$SYSTEMCTL` names.
//
// Threads: any; each call waits for what it asks (a bus call, a child process), so the window
// calls them off its own thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra {

// Sends a notification from "Lumetra" (texts UTF-8); false with `why` when none was shown.
bool notify_desktop(const std::string& summary, const std::string& body,
                    std::chrono::milliseconds timeout, std::string* why);

// The notification for the books that gained chapters (their names, UTF-8, in library order):
// the summary "3 本书有新章节：书名, 书名, …" (at most a few names, then "…").
std::string new_chapters_summary(const std::vector<std::string>& books);

// `$XDG_CONFIG_HOME/systemd/user`, by default `~/.config/systemd/user`.
std::filesystem::path user_unit_folder();
inline constexpr const char* update_timer_name = "lumetra-update.timer";
inline constexpr const char* update_service_name = "lumetra-update.service";

// The unit files' texts, as the README shows them; the service runs `program --update-all
// --notify`.
std::string update_service_text(const std::filesystem::path& program);
std::string update_timer_text();

struct TimerState {
  bool available = false;  // a systemd user session answers
  std::string why;         // when not available: the reason (UTF-8), for a tooltip
  bool enabled = false;    // `systemctl --user is-enabled`
  bool active = false;     // `systemctl --user is-active`
};
TimerState update_timer_state();

// Writes the unit files (each atomically), reloads systemd and enables and starts the timer.
bool enable_update_timer(const std::filesystem::path& program, std::string* why);
// Disables and stops the timer and removes the unit files; true also when there were none.
bool disable_update_timer(std::string* why);

}  // namespace lumetra
