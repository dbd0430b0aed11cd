// The notification through the freedesktop notification service, over Qt's D-Bus module (the
// toolkit the window already links; the core stays without Qt).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "desktop/desktop.h"

namespace lumetra {
namespace {

// The session bus's address: as the session says, else the systemd user session's socket. Never
// a bus started for the asking (D-Bus's autolaunch would start one and wait for it).
std::optional<QString> session_bus_address() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) return QString::fromUtf8(given);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
  std::error_code ec;
  if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
  return QStringLiteral("unix:path=") + QString::fromStdString(socket.string());
}

}  // namespace

std::string new_chapters_summary(const std::vector<std::string>& books) {
  constexpr std::size_t named = 5;
  std::string summary = std::to_string(books.size()) + " 本书有新章节：";
  for (std::size_t i = 0; i < books.size() && i < named; ++i) summary += (i ? ", " : "") + books[i];
  if (books.size() > named) summary += ", …";
  return summary;
}

bool notify_desktop(const std::string& summary, const std::string& body,
                    std::chrono::milliseconds timeout, std::string* why) {
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  const std::optional<QString> address = session_bus_address();
  if (!address) return fail("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  // Qt's D-Bus wants an application object; a terminal command has none.
  std::unique_ptr<QCoreApplication> app;
  static int argc = 1;
  static char name[] = "lumetra";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  const QString connection = QStringLiteral("lumetra-notify");
  bool sent = false;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(*address, connection);
    if (!bus.isConnected()) {
      const std::string reason = bus.lastError().message().toStdString();
      QDBusConnection::disconnectFromBus(connection);
      return fail("no session bus at " + address->toStdString() + ": " + reason);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Lumetra") << 0u << QStringLiteral("lumetra")
         << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList()
         << QVariantMap() << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    sent = reply.type() == QDBusMessage::ReplyMessage;
    if (!sent && why) *why = reply.errorMessage().toStdString();
  }
  QDBusConnection::disconnectFromBus(connection);
  return sent;
}

}  // namespace lumetra
