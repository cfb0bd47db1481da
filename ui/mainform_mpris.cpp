// The window on the desktop bus's media-player interface: it publishes what the player tells,
// and the bus's requests act on what plays, whatever page is shown. Without a session bus nothing
// is registered and every notice below is a null test.
//
// Threading: main thread only.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QScrollBar>
#include <QTimer>

#include <memory>

#include "model/filetags.h"
#include "platform/coverfile.h"
#include "platform/pathcodec.h"
#include "ui/dialogs.h"
#include "ui/mainform.h"
#include "ui/mpris.h"
#include "ui/newestanswer.h"
#include "ui/nodetree.h"
#include "ui/tracklistmodel.h"

namespace {

// A file other programs can show for the track: its embedded front cover, copied once into the
// cover cache, else the picture its folder keeps; empty when it has neither. Reads the file.
QString CoverFileOf(const QString& trackPath) {
  try {
    const TFileTags tags = ReadFileTags(trackPath);
    if (!tags.Cover.isEmpty()) {
      const QString cached = platform::TCoverCache().FileFor(tags.Cover);
      if (!cached.isEmpty()) return cached;
    }
  } catch (const id3v1::TTagFileError&) {
    // A file that cannot be read has no cover of its own; its folder may still have one.
  }
  return platform::pictureBeside(trackPath);
}

}  // namespace

class TMainForm::TMprisLink final : public TMprisHost {
 public:
  TMprisLink(TMainForm* form, TPlayer* player) : form_(form), player_(player) {}

  std::unique_ptr<TMprisService> service;

  TMprisState MprisState() override {
    TMprisState state;
    const TPlayState playState = player_->State();
    state.PlaybackStatus = StatusText(playState);
    state.Metadata = Metadata();
    state.Volume = player_->Volume() / 100.0;
    // The bus steps through the list or tree that what plays came from.
    const bool fromTree = player_->Source() == TPlaySource::FolderTree;
    const bool canStep =
        fromTree ? form_->NodeTree()->rowCount() > 0 : form_->TrackList()->rowCount() > 0;
    state.CanGoNext = canStep;
    state.CanGoPrevious = canStep;
    // Pause acts on files only: a station plays on through it.
    const bool file = !player_->IsStream() && playState != TPlayState::Stopped;
    state.CanPause = file;
    state.CanPlay = playState == TPlayState::Paused || form_->TrackList()->rowCount() > 0;
    state.CanSeek = file && player_->Length() > 0;
    return state;
  }

  std::int64_t MprisPosition() override {
    if (player_->IsStream() || player_->State() == TPlayState::Stopped) return 0;
    return std::int64_t{player_->Position()} * 1000;
  }

  void MprisCommand(TMprisCommand command) override {
    // Queued: a command may show a message box, and the bus call is answered first. On the
    // service, so that a request still queued when the window goes is dropped with it.
    QTimer::singleShot(0, service.get(), [this, command] { Run(command); });
  }

  QString MprisOpen(const TMprisOpen& request) override {
    if (request.kind == TMprisOpen::TKind::File && !platform::isFile(request.target))
      return QStringLiteral("no such file");
    opens_.push_back(request.target);
    // As a command: after the answer, and on the service, so that it goes with the window.
    QTimer::singleShot(0, service.get(), [this] { RunOpens(); });
    return {};
  }

  void MprisSetVolume(double volume) override {
    QScrollBar* bar = form_->ScrVolume;
    // The bar's own change is what sets the sound, as a drag of it does.
    bar->setValue(bar->minimum() + qRound(volume * (bar->maximum() - bar->minimum())));
  }

  std::int64_t MprisSeek(std::int64_t position) override {
    const std::int64_t ms = position / 1000;
    if (ms > std::int64_t{player_->Length()}) {
      MprisCommand(TMprisCommand::Next);
      return -1;
    }
    // As a click on the position bar.
    player_->Seek(static_cast<std::uint32_t>(ms));
    return MprisPosition();
  }

  void MprisRaise() override { form_->BringToFront(); }

  void MprisQuit() override {
    QTimer::singleShot(0, service.get(),
                       [this] { form_->Command(QStringLiteral("AExit"))->trigger(); });
  }

 private:
  static QString StatusText(TPlayState state) {
    switch (state) {
      case TPlayState::Playing:
        return QStringLiteral("Playing");
      case TPlayState::Paused:
        return QStringLiteral("Paused");
      default:
        return QStringLiteral("Stopped");
    }
  }

  QVariantMap Metadata() {
    QVariantMap metadata;
    const TMp3PlayerPtr& track = player_->Record();
    if (!track) {
      metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(MprisNoTrack()));
      return metadata;
    }
    // Object paths take no '-': a negative id gets '_'.
    const int id = track->Mp3ID();
    const QString idText = (id < 0 ? QStringLiteral("_") : QString()) +
                           QString::number(id < 0 ? -static_cast<qint64>(id) : id);
    metadata.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/velmo/track/") + idText)));
    const bool stream = player_->IsStream();
    const QString& title = player_->StreamTitle();
    metadata.insert(QStringLiteral("xesam:title"),
                    stream && !title.isEmpty() ? title : track->Mp3Name());
    if (stream) {
      if (!player_->StreamAddress().isEmpty())
        metadata.insert(QStringLiteral("xesam:url"), player_->StreamAddress());
    } else {
      if (const auto length = MprisLengthOf(track->Mp3Time()))
        metadata.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong{*length}));
      metadata.insert(QStringLiteral("xesam:url"), MprisFileUrl(track->Mp3Path()));
      if (track != artFor_) LookForArt(track);
      if (!artUrl_.isEmpty()) metadata.insert(QStringLiteral("mpris:artUrl"), artUrl_);
    }
    return metadata;
  }

  // The picture is found on a worker: reading a tag can take long. Only the answer for the
  // newest track asked about counts, and is published as a change.
  void LookForArt(const TMp3PlayerPtr& track) {
    artFor_ = track;
    artUrl_.clear();
    artLookups_.Run([path = track->Mp3Path()] { return CoverFileOf(path); },
                    [this](std::uint64_t, const QString& file) {
                      if (file.isEmpty()) return;
                      artUrl_ = MprisFileUrl(file);
                      service->Changed();
                    });
  }

  // Each open in the order asked; the last one is what plays. A list that is being read,
  // scanned or asked about is never changed under its feet: the opens wait for it.
  void RunOpens() {
    if (opens_.empty()) return;
    if (!form_->FStartedUp || form_->FBusyDepth > 0 || form_->FListUpdateDepth > 0 ||
        QApplication::activeModalWidget()) {
      if (!retrying_) {
        retrying_ = true;
        QTimer::singleShot(kOpenRetryMs, service.get(), [this] {
          retrying_ = false;
          RunOpens();
        });
      }
      return;
    }
    for (const QString& target : std::exchange(opens_, {}))
      RunGuarded(form_, [&] { form_->OpenAndPlay(target); });
  }

  void Run(TMprisCommand command) {
    using T = TMainForm::TTransport;
    static constexpr T kTransport[] = {T::Play, T::Pause, T::PlayPause,
                                       T::Stop, T::Next,  T::Previous};
    const T transport = kTransport[static_cast<int>(command)];
    RunGuarded(form_, [&] { form_->RunTransport(transport); });
  }

  TMainForm* form_;
  TPlayer* player_;
  TNewestAnswer<QString> artLookups_;
  TMp3PlayerPtr artFor_;  // the track the art below is of, or is being looked for
  QString artUrl_;
  static constexpr int kOpenRetryMs = 100;
  QStringList opens_;  // what OpenUri asked for, not yet opened
  bool retrying_ = false;
};

void TMainForm::RegisterMpris() {
  auto link = std::make_unique<TMprisLink>(this, FPlayer);
  link->service = TMprisService::Register(link.get(), QDBusConnection::sessionBus());
  if (!link->service) return;
  // Next, Previous and Play are offered while there is something to play.
  for (QAbstractItemModel* model :
       {static_cast<QAbstractItemModel*>(FTrackList), static_cast<QAbstractItemModel*>(FNodes)}) {
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { MprisChanged(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { MprisChanged(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { MprisChanged(); });
  }
  FMpris = link.release();
}

void TMainForm::UnregisterMpris() {
  delete FMpris;
  FMpris = nullptr;
}

void TMainForm::MprisChanged() {
  if (FMpris) FMpris->service->Changed();
}

void TMainForm::MprisSeeked() {
  if (FMpris) FMpris->service->Seeked(FMpris->MprisPosition());
}

QString TMainForm::MprisServiceName() const {
  return FMpris ? FMpris->service->ServiceName() : QString();
}
