/*
 * Lets a later start hand a file path to a copy already running on the same data folder, over a
 * session D-Bus name and a Unix socket both named from a hash of that folder. The running copy's
 * InstanceChannel sets up both at construction and emits received for each path that arrives
 * through the bus method Open or a socket frame. HandOffToRunningCopy, in the later start, tries
 * the bus and then the socket within one time budget, repeating while neither listens, and stops
 * at the first attempt that may have delivered the path so it is never sent twice.
 */
#include "platform/instancechannel.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/un.h>
#include <memory>
#include <string>

#include "platform/handoffframe.h"
#include "platform/pathcodec.h"

namespace platform {

namespace {

// The interface the bus call to Open is addressed to.
const QString kInterface = QStringLiteral("org.velmo.Velmo.Instance");

// Long enough that two data folders never share it, short enough for a bus name element.
QString FolderKey(const QString& dataFolder) {
  // The first 20 hex digits of the SHA-256 of the encoded folder path; both processes hash the
  // same bytes, so both derive the same names.
  return QString::fromLatin1(
      QCryptographicHash::hash(encodePath(dataFolder), QCryptographicHash::Sha256)
          .toHex()
          .left(20));
}

// A client that connects and then says nothing is dropped.
constexpr int kClientIdleMs = 2000;
// How often a later start looks again for a copy that holds the lock but does not listen yet
// (it is still starting).
constexpr int kRetryMs = 25;

}  // namespace

QString InstanceChannel::busName(const QString& dataFolder) {
  return QStringLiteral("org.velmo.Velmo.Folder_") + FolderKey(dataFolder);
}

QString InstanceChannel::socketPath(const QString& dataFolder) {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // An unset or relative runtime folder falls back to the data folder.
  if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/'))) folder = dataFolder;
  if (folder.isEmpty()) return {};
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QString path =
      folder + QStringLiteral("velmo-") + FolderKey(dataFolder) + QStringLiteral(".socket");
  // A socket's path has a fixed room in the kernel's address.
  if (static_cast<std::size_t>(encodePath(path).size()) >= sizeof(sockaddr_un::sun_path)) return {};
  return path;
}

// Each channel is set up on its own, so either can fail without the other; when both fail, nothing
// is ever received and no error is reported.
InstanceChannel::InstanceChannel(const QString& dataFolder, QObject* parent) : QObject(parent) {
  ListenOnBus(dataFolder);
  ListenOnSocket(dataFolder);
}

InstanceChannel::~InstanceChannel() {
  // Only what ListenOnBus completed is undone; the server is a child QObject and goes with this
  // object.
  if (onBus_) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kObjectPath);
    bus.unregisterService(busName_);
  }
}

void InstanceChannel::ListenOnBus(const QString& dataFolder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  busName_ = busName(dataFolder);
  // The object is registered before the name and withdrawn again if the name cannot be had, so no
  // half registration stays behind.
  if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return;
  if (!bus.registerService(busName_)) {
    bus.unregisterObject(kObjectPath);
    return;
  }
  onBus_ = true;
}

void InstanceChannel::ListenOnSocket(const QString& dataFolder) {
  const QString path = socketPath(dataFolder);
  if (path.isEmpty()) return;
  auto* server = new QLocalServer(this);
  // Restricts connections to the same user.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the data folder's lock, so a socket already there was left by a copy that died.
  QLocalServer::removeServer(path);
  // On failure server_ stays unset and no connection handler exists.
  if (!server->listen(path)) {
    delete server;
    return;
  }
  server_ = server;
  connect(server_, &QLocalServer::newConnection, this, [this] { AcceptClients(); });
}

void InstanceChannel::AcceptClients() {
  // One signal may stand for several waiting clients, so all are taken.
  while (QLocalSocket* client = server_->nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // The timer has the client as its context, so it is dropped with the client; a client still
    // mid-frame after 2000 ms is cut off.
    QTimer::singleShot(kClientIdleMs, client, [client] { client->abort(); });
    // A frame may arrive in pieces; this buffer lives as long as the handler and collects them.
    auto pending = std::make_shared<std::string>();
    connect(client, &QLocalSocket::readyRead, this, [this, client, pending] {
      const QByteArray bytes = client->readAll();
      pending->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      const HandOffFrame frame = DecodeHandOffFrame(*pending);
      if (frame.state == HandOffFrame::State::NeedMore) return;
      if (frame.state == HandOffFrame::State::Bad) {
        client->abort();
        return;
      }
      // The sender counts the hand-off as taken only on this single byte, which is written before
      // received is emitted; bytes after the frame are not looked at.
      client->write(&kHandOffTaken, 1);
      client->disconnectFromServer();
      Q_EMIT received(decodePath(frame.path));
    });
  }
}

// The bus entry: a path that IsHandOffPath rejects is dropped without a signal.
void InstanceChannel::Open(const QByteArray& path) {
  const std::string_view bytes(path.constData(), static_cast<std::size_t>(path.size()));
  if (!IsHandOffPath(bytes)) return;
  Q_EMIT received(decodePath(bytes));
}

namespace {

// Taken means delivered; NotAnswered means it may have been delivered, so no other way is tried;
// NotListening means surely not delivered.
enum class Attempt { Taken, NotAnswered, NotListening };

// What the last attempt of each way found, for the report of a hand-off that found no one.
struct Findings {
  QString bus;
  QString socket;
};

Attempt TryBus(const QString& dataFolder, const QByteArray& path, int ms, Findings& found) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    found.bus = QStringLiteral("no session bus");
    return Attempt::NotListening;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(InstanceChannel::busName(dataFolder),
                                                     InstanceChannel::kObjectPath, kInterface,
                                                     QStringLiteral("Open"));
  call << path;
  // Waits at most `ms` for the reply.
  const QDBusMessage reply = bus.call(call, QDBus::Block, ms);
  if (reply.type() == QDBusMessage::ReplyMessage) return Attempt::Taken;
  // Only an answer that says no one owns the name means nothing was delivered; after any other
  // error the running copy may still take the request late, and it must not get it twice.
  const QString error = reply.errorName();
  if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
    found.bus = QStringLiteral("no owner of %1 on the session bus")
                    .arg(InstanceChannel::busName(dataFolder));
    return Attempt::NotListening;
  }
  return Attempt::NotAnswered;
}

Attempt TrySocket(const QString& dataFolder, const QByteArray& path, int ms, Findings& found) {
  const QString socketPath = InstanceChannel::socketPath(dataFolder);
  if (socketPath.isEmpty()) {
    found.socket = QStringLiteral("no room for a socket");
    return Attempt::NotListening;
  }
  QElapsedTimer clock;
  clock.start();
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  // Each failure to connect is reported as no listener, with a text telling which kind it was.
  if (!socket.waitForConnected(ms)) {
    switch (socket.error()) {
      case QLocalSocket::ServerNotFoundError:
        found.socket = QStringLiteral("no socket %1").arg(socketPath);
        break;
      case QLocalSocket::ConnectionRefusedError:
        found.socket = QStringLiteral("nobody listens on %1").arg(socketPath);
        break;
      default:
        found.socket = QStringLiteral("%1: %2").arg(socketPath, socket.errorString());
        break;
    }
    return Attempt::NotListening;
  }
  const std::string frame = EncodeHandOffFrame(std::string_view(path.constData(), path.size()));
  socket.write(frame.data(), static_cast<qint64>(frame.size()));
  // The time left of this attempt's `ms`, never below 1.
  const auto left = [&] { return std::max<int>(1, ms - static_cast<int>(clock.elapsed())); };
  // A timeout while writing may leave part of the frame delivered, hence NotAnswered rather than
  // NotListening.
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(left())) return Attempt::NotAnswered;
  if (!socket.waitForReadyRead(left())) return Attempt::NotAnswered;
  char answer = 0;
  // Anything but the one agreed byte, including a closed socket, counts as not answered.
  return socket.read(&answer, 1) == 1 && answer == kHandOffTaken ? Attempt::Taken
                                                                 : Attempt::NotAnswered;
}

}  // namespace

// Every attempt gets the whole remaining budget. With a 1000 ms budget, no bus owner and no
// socket, rounds repeat about every 25 ms until at most 25 ms remain, then NoListener is returned.
HandOffResult HandOffToRunningCopy(const QString& dataFolder, const QString& path,
                                   std::chrono::milliseconds budget, QString* why) {
  QElapsedTimer clock;
  clock.start();
  const auto left = [&] {
    return std::max<int>(1, static_cast<int>(budget.count() - clock.elapsed()));
  };
  const QByteArray bytes = encodePath(path);
  Findings found;
  for (;;) {
    // The bus is tried first; the socket is tried in the same round only when the bus found no
    // listener.
    for (const auto attempt : {TryBus, TrySocket}) {
      switch (attempt(dataFolder, bytes, left(), found)) {
        case Attempt::Taken:
          return HandOffResult::Taken;
        case Attempt::NotAnswered:
          return HandOffResult::NotAnswered;
        case Attempt::NotListening:
          break;
      }
    }
    // `why` gets the latest findings of both ways, joined by "; ".
    if (left() <= kRetryMs) {
      if (why) *why = found.bus + QStringLiteral("; ") + found.socket;
      return HandOffResult::NoListener;
    }
    // Blocks the calling thread; a copy that holds the lock may still be starting and listen on
    // the next round.
    QThread::msleep(kRetryMs);
  }
}

}  // namespace platform
