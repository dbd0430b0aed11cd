// A desktop's notification service for the tests, on the bus at ADDRESS: it takes the name
// org.freedesktop.Notifications, answers each Notify and appends what it was given to FILE
// (app name, summary and body, each record ended by a record separator). READY is made once
// it answers.
//   notification_server ADDRESS FILE READY
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>

namespace {

class Notifications : public QDBusVirtualObject {
 public:
  explicit Notifications(QString file) : file_(std::move(file)) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    if (message.member() != QStringLiteral("Notify") || message.arguments().size() != 8)
      return false;
    const QList<QVariant> a = message.arguments();
    QFile out(file_);
    if (!out.open(QIODevice::Append)) return false;
    out.write((a[0].toString() + QChar(0x1f) + a[3].toString() + QChar(0x1f) + a[4].toString() +
               QChar(0x1e))
                  .toUtf8());
    out.close();
    bus.send(message.createReply(QVariant::fromValue(++id_)));
    return true;
  }

 private:
  QString file_;
  uint id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), QStringLiteral("notifications"));
  Notifications server{QString::fromUtf8(argv[2])};
  if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server)) {
    std::fprintf(stderr, "notification_server: %s\n",
                 bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  QFile ready(QString::fromUtf8(argv[3]));
  if (!ready.open(QIODevice::WriteOnly)) return 1;
  ready.close();
  return app.exec();
}
