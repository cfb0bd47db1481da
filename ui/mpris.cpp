/*
 * Connects the desktop bus's media-player interface to a host that owns the real player. Register
 * exports one object with its two adaptors, claims a bus name and seeds the published state. From
 * then on, calls reach the adaptors either as real method calls or as signals routed through
 * MethodSignal, and each is forwarded to the host. Changed folds any number of notifications in
 * one event-loop turn into a single Publish, which compares against the last published state and
 * sends only the differences. The free functions turn list time texts, client URIs and local paths
 * into bus values.
 */
#include "ui/mpris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/pathcodec.h"
#include "playback/stationaddress.h"

namespace {

// Used both to route incoming signals in MethodSignal and to name the interface in the outgoing
// PropertiesChanged.
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

QDBusObjectPath MprisNoTrack() {
  return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
}

// Worked example: "1:02:03" gives parts 1, 2, 3, so seconds = ((1*60)+2)*60+3 = 3723 and the
// result is 3,723,000,000 microseconds; "0:00" sums to 0 and yields nullopt.
std::optional<std::int64_t> MprisLengthOf(const QString& timeText) {
  const QStringList parts = timeText.trimmed().split(QLatin1Char(':'));
  // Only M:SS or H:M:SS: a bare number or four parts is not a time of the list.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  std::int64_t seconds = 0;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    // toInt accepts a leading plus sign, so it is rejected by hand below; "1:60" fails the
    // under-60 rule for every part after the first.
    const int value = parts[i].toInt(&ok);
    // Minutes and seconds under the largest part stay under 60; the bound keeps the sum small.
    if (!ok || value < 0 || parts[i].startsWith(QLatin1Char('+')) || value > 1000000 ||
        (i > 0 && value >= 60))
      return std::nullopt;
    seconds = seconds * 60 + value;
  }
  if (seconds == 0) return std::nullopt;
  // Bus lengths and positions are in microseconds; with the 1000000 bound the product stays far
  // inside 64 bits.
  return seconds * 1000000;
}

// Only the text is parsed: no file is opened or checked for existence here; the host decides that
// later.
TMprisOpen MprisOpenOf(const QString& uri) {
  using K = TMprisOpen::TKind;
  const auto refuse = [](QDBusError::ErrorType error, const char* why) {
    return TMprisOpen{K::Refused, QString::fromLatin1(why), error};
  };
  const qsizetype colon = uri.indexOf(u':');
  // With no colon, or a colon first, the scheme is empty and falls through to the NotSupported
  // refusal; lowering makes "HTTP:" match too.
  const QString scheme = colon > 0 ? uri.left(colon).toLower() : QString();
  if (scheme == u"http" || scheme == u"https") {
    if (!IsOpenableStationAddress(uri))
      return refuse(QDBusError::InvalidArgs, "not an address a station can be opened from");
    return {K::Station, uri, QDBusError::NoError};
  }
  if (scheme != u"file") return refuse(QDBusError::NotSupported, "only file, http and https");
  // StrictMode makes malformed percent escapes invalid rather than silently repaired.
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.hasQuery() || url.hasFragment())
    return refuse(QDBusError::InvalidArgs, "not a file URI");
  if (!url.host().isEmpty() && url.host() != u"localhost")
    return refuse(QDBusError::NotSupported, "a file on another host");
  // The name's own bytes, which need not be UTF-8.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // File names end at a NUL byte, so an escaped %00 would name a different file than the URI
  // shows.
  if (!bytes.startsWith('/') || bytes.contains('\0'))
    return refuse(QDBusError::InvalidArgs, "not a file URI");
  const QString path = platform::decodePath(std::string_view(bytes.constData(), bytes.size()));
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  for (const char* extension : {".mp3", ".m3u", ".pls"})
    if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
      return {K::File, path, QDBusError::NoError};
  return refuse(QDBusError::NotSupported, "only MP3, .m3u and .pls files");
}

QString MprisFileUrl(const QString& path) {
  return QStringLiteral("file://") +
         QString::fromLatin1(platform::encodePath(path).toPercentEncoding("/"));
}

std::unique_ptr<TMprisService> TMprisService::Register(TMprisHost* host, QDBusConnection bus) {
  if (!bus.isConnected()) return nullptr;
  // Plain new because the constructor is private and make_unique could not reach it.
  std::unique_ptr<TMprisService> service(new TMprisService(host, bus));
  if (!bus.registerObject(QLatin1String(kObjectPath), service.get(),
                          QDBusConnection::ExportAdaptors))
    return nullptr;
  // Another player with our name (a copy of the program over another data folder) keeps it.
  const QString names[] = {
      QLatin1String(kServiceName),
      QLatin1String(kServiceName) + QStringLiteral(".instance") + QString::number(::getpid())};
  // The shared name is tried first; the per-process name only when another holder keeps it.
  for (const QString& name : names) {
    if (bus.registerService(name)) {
      service->FServiceName = name;
      service->ListenForMethodSignals();
      // Seeding with the current state means the first Publish sends only what changed after
      // registration.
      service->FPublished = host->MprisState();
      return service;
    }
  }
  // Needed here because the destructor skips unregistering while FServiceName is still empty.
  bus.unregisterObject(QLatin1String(kObjectPath));
  return nullptr;
}

TMprisService::TMprisService(TMprisHost* host, QDBusConnection bus)
    : FHost(host), FBus(std::move(bus)) {
  // The adaptors are children of the service, so ExportAdaptors publishes them with the object and
  // they are deleted along with it.
  FRoot = new TMprisRootAdaptor(this);
  FPlayer = new TMprisPlayerAdaptor(this);
}

void TMprisService::ListenForMethodSignals() {
  // Empty sender and member match any sender and any signal on this path and interface;
  // MethodSignal does the filtering.
  for (const char* interface : {kRootInterface, kPlayerInterface, kPropertiesInterface})
    FBus.connect(QString(), QLatin1String(kObjectPath), QLatin1String(interface), QString(), this,
                 SLOT(MethodSignal(QDBusMessage)));
}

void TMprisService::MethodSignal(const QDBusMessage& message) {
  // Our own PropertiesChanged and Seeked come back here too, as would another player's: only
  // the names of methods act, each with exactly the arguments of its method.
  const QString interface = message.interface();
  const QString member = message.member();
  const QString signature = message.signature();
  const QVariantList arguments = message.arguments();
  // Matching the exact signature also fixes the argument count, which the index reads below rely
  // on.
  const auto is = [&](const char* name, const char* types) {
    return member == QLatin1String(name) && signature == QLatin1String(types);
  };
  if (interface == QLatin1String(kRootInterface)) {
    if (is("Raise", ""))
      FRoot->Raise();
    else if (is("Quit", ""))
      FRoot->Quit();
  } else if (interface == QLatin1String(kPlayerInterface)) {
    if (is("Play", ""))
      FPlayer->Play();
    else if (is("Pause", ""))
      FPlayer->Pause();
    else if (is("PlayPause", ""))
      FPlayer->PlayPause();
    else if (is("Stop", ""))
      FPlayer->Stop();
    else if (is("Next", ""))
      FPlayer->Next();
    else if (is("Previous", ""))
      FPlayer->Previous();
    else if (is("Seek", "x"))
      FPlayer->Seek(arguments[0].toLongLong());
    else if (is("SetPosition", "ox"))
      FPlayer->SetPosition(arguments[0].value<QDBusObjectPath>(), arguments[1].toLongLong());
    else if (is("OpenUri", "s"))
      FPlayer->Open(arguments[0].toString(), nullptr);
  } else if (interface == QLatin1String(kPropertiesInterface) && is("Set", "ssv")) {
    // Volume is the one property a client may set.
    const QVariant value = arguments[2].value<QDBusVariant>().variant();
    if (arguments[0].toString() == QLatin1String(kPlayerInterface) &&
        arguments[1].toString() == QLatin1String("Volume") &&
        value.metaType() == QMetaType::fromType<double>())
      FPlayer->SetVolume(value.toDouble());
  }
}

TMprisService::~TMprisService() {
  // Empty when Register never claimed a name, so there is nothing of ours on the bus.
  if (FServiceName.isEmpty()) return;
  FBus.unregisterService(FServiceName);
  FBus.unregisterObject(QLatin1String(kObjectPath));
}

void TMprisService::Changed() {
  // Before registration there is nobody to tell; while pending, further calls in the same turn are
  // already covered.
  if (FPending || FServiceName.isEmpty()) return;
  FPending = true;
  QTimer::singleShot(0, this, [this] { Publish(); });
}

void TMprisService::Publish() {
  // Cleared first so a Changed raised from MprisState below schedules a fresh publish.
  FPending = false;
  const TMprisState now = FHost->MprisState();
  if (now == FPublished) return;
  QVariantMap changed;
  const auto note = [&](const char* name, const auto& before, const auto& after) {
    if (before != after) changed.insert(QLatin1String(name), QVariant::fromValue(after));
  };
  note("PlaybackStatus", FPublished.PlaybackStatus, now.PlaybackStatus);
  note("Metadata", FPublished.Metadata, now.Metadata);
  note("Volume", FPublished.Volume, now.Volume);
  note("CanGoNext", FPublished.CanGoNext, now.CanGoNext);
  note("CanGoPrevious", FPublished.CanGoPrevious, now.CanGoPrevious);
  note("CanPlay", FPublished.CanPlay, now.CanPlay);
  note("CanPause", FPublished.CanPause, now.CanPause);
  note("CanSeek", FPublished.CanSeek, now.CanSeek);
  // Updated before sending so the next comparison starts from what clients were just told.
  FPublished = now;
  QDBusMessage signal = QDBusMessage::createSignal(
      QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // Body matches sa{sv}as: the interface, the changed values, and an empty list of invalidated
  // names.
  signal << QLatin1String(kPlayerInterface) << changed << QStringList();
  FBus.send(signal);
}

void TMprisService::Seeked(std::int64_t position) {
  if (!FServiceName.isEmpty()) Q_EMIT FPlayer->Seeked(position);
}

TMprisRootAdaptor::TMprisRootAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(service) {}

QStringList TMprisRootAdaptor::SupportedUriSchemes() const {
  return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
}

QStringList TMprisRootAdaptor::SupportedMimeTypes() const {
  return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-mpegurl"),
          QStringLiteral("audio/mpegurl"), QStringLiteral("application/vnd.apple.mpegurl"),
          QStringLiteral("audio/x-scpls")};
}

void TMprisRootAdaptor::Raise() {
  FService->Host()->MprisRaise();
}

void TMprisRootAdaptor::Quit() {
  FService->Host()->MprisQuit();
}

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService* service)
    : QDBusAbstractAdaptor(service), FService(service) {}

void TMprisPlayerAdaptor::SetVolume(double volume) {
  // A client may ask for more than full volume or less than none; NaN is neither.
  if (std::isnan(volume)) return;
  FService->Host()->MprisSetVolume(std::clamp(volume, 0.0, 1.0));
}

void TMprisPlayerAdaptor::Next() {
  FService->Host()->MprisCommand(TMprisCommand::Next);
}
void TMprisPlayerAdaptor::Previous() {
  FService->Host()->MprisCommand(TMprisCommand::Previous);
}
void TMprisPlayerAdaptor::Pause() {
  FService->Host()->MprisCommand(TMprisCommand::Pause);
}
void TMprisPlayerAdaptor::PlayPause() {
  FService->Host()->MprisCommand(TMprisCommand::PlayPause);
}
void TMprisPlayerAdaptor::Stop() {
  FService->Host()->MprisCommand(TMprisCommand::Stop);
}
void TMprisPlayerAdaptor::Play() {
  FService->Host()->MprisCommand(TMprisCommand::Play);
}

// Relative to the host's position: from 5,000,000 with Offset -8,000,000 gives -3,000,000, raised
// to 0, the track's start.
void TMprisPlayerAdaptor::Seek(qlonglong Offset) {
  const qlonglong from = FService->Host()->MprisPosition();
  // Saturating: an offset near the type's limits must not wrap around.
  qlonglong to = 0;
  // On overflow a negative offset lands at the start and a positive one at INT64_MAX, which SeekTo
  // treats as past the end, meaning the next track.
  if (__builtin_add_overflow(from, Offset, &to)) to = Offset < 0 ? 0 : INT64_MAX;
  SeekTo(std::max<qlonglong>(to, 0));
}

void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
  // A request made for a track that has since changed, or outside it, is dropped.
  const TMprisState state = State();
  if (Position < 0 ||
      state.Metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>() != TrackId)
    return;
  const QVariant length = state.Metadata.value(QStringLiteral("mpris:length"));
  // Unlike Seek, a position beyond the end is dropped here instead of moving to the next track.
  if (!length.isValid() || Position > length.toLongLong()) return;
  SeekTo(Position);
}

void TMprisPlayerAdaptor::SeekTo(std::int64_t position) {
  const TMprisState state = State();
  // The host's MprisSeek promises nothing outside these checks: seeking allowed and a known
  // length.
  if (!state.CanSeek) return;
  const QVariant length = state.Metadata.value(QStringLiteral("mpris:length"));
  if (!length.isValid()) return;
  if (position > length.toLongLong()) {
    FService->Host()->MprisCommand(TMprisCommand::Next);
    return;
  }
  // Clients are told the position the host actually reached, which may differ from the one asked.
  FService->Seeked(FService->Host()->MprisSeek(position));
}

void TMprisPlayerAdaptor::OpenUri(const QString& Uri, const QDBusMessage& message) {
  QString why;
  const QDBusError::ErrorType error = Open(Uri, &why);
  if (error == QDBusError::NoError) return;
  // A delayed reply stops Qt from sending its automatic empty success answer, so only the error
  // reply goes out.
  message.setDelayedReply(true);
  // A caller that wants no answer gets none.
  if (message.isReplyRequired())
    FService->Bus().send(
        message.createErrorReply(error, QStringLiteral("Cannot open %1: %2").arg(Uri, why)));
}

QDBusError::ErrorType TMprisPlayerAdaptor::Open(const QString& uri, QString* why) {
  TMprisOpen request = MprisOpenOf(uri);
  if (request.kind != TMprisOpen::TKind::Refused) {
    const QString refused = FService->Host()->MprisOpen(request);
    if (refused.isEmpty()) return QDBusError::NoError;
    // A parsed request can still be turned down by the host, for instance a file that is not
    // there; its text becomes the reason.
    request = {TMprisOpen::TKind::Refused, refused, QDBusError::InvalidArgs};
  }
  if (why) *why = request.target;
  return request.error;
}
