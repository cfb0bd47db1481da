/*
 * Drives playback of one file through a device made on first use and kept across closes. Start
 * queues OpenAndPlay on the main event loop through a weak pointer and a global start serial, so a
 * queued open runs only for an engine that is still alive and was the newest started. FDeviceID is
 * nonzero only while a file is open, and most calls check it before touching the device. Gapless
 * play passes the next path to the device, notices its crossings count change, and lets a new
 * engine take the device over. Results go to the host.
 */
#include "playback/mp3filethread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <utility>

#include "audio/mp3device.h"

TMp3FileThreadPtr Mp3FileThread;

namespace {

// The newest started engine; an older one's queued open finds it changed and does nothing.
std::uint64_t gLastStarted = 0;

// Device ids as the old command interface gave them: never 0, which means "none".
std::uint16_t NextDeviceId() {
  // Wraps past 65535 to 1, skipping 0.
  static std::uint16_t last = 0;
  if (++last == 0) ++last;
  return last;
}

QString ClassName(const std::exception& e) {
  int status = 0;
  // When demangling fails, the raw type name is shown instead.
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  const QString text = QString::fromUtf8(status == 0 && name ? name : typeid(e).name());
  std::free(name);
  return text;
}

}  // namespace

TMp3FileThread::TMp3FileThread() = default;

TMp3FileThread::TMp3FileThread(TMp3PlayerPtr _Mp3, int _Volume)
    : Mp3(std::move(_Mp3)), FVolume(_Volume) {}

TMp3FileThread::~TMp3FileThread() = default;

TMp3Device& TMp3FileThread::Device() {
  if (!FDevice) {
    FDevice = std::make_unique<TMp3Device>();
    FDevice->SetReplayGain(FReplayGain);
  }
  return *FDevice;
}

void TMp3FileThread::Start(TMp3FileThreadHost* host) {
  FHost = host;
  FSerial = ++gLastStarted;
  std::weak_ptr<TMp3FileThread> weak = weak_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        const TMp3FileThreadPtr self = weak.lock();
        if (self && self->FSerial == gLastStarted) self->OpenAndPlay();
      },
      Qt::QueuedConnection);
}

void TMp3FileThread::OpenAndPlay() {
  Close();
  if (!Mp3) return;
  Open(Mp3->Mp3Path());
  // GetLength gives 0 whenever the device's Length call fails.
  if (FHost) FHost->SetPositionMaximum(GetLength());
  SetVolume(FVolume);
  Play();
  if (FHost) FHost->TrackOpened(this, FDeviceID != 0);
}

void TMp3FileThread::Close() {
  if (FDeviceID == 0) return;
  dwFlags = 0;
  MyError = FDevice->Close();
  // The id is cleared only on a successful close, so a failed close leaves the engine counted as
  // open.
  if (MyError == MP3_OK) FDeviceID = 0;
}

void TMp3FileThread::Open(const QString& path) {
  dwFlags = 0x2202;
  try {
    MyError = Device().Open(path);
  } catch (const std::exception& e) {
    MyError = MP3_ERR_FILE;
    if (FHost)
      FHost->ShowOpenError(ClassName(e) + QStringLiteral(" error raised, with message : ") +
                           QString::fromLocal8Bit(e.what()));
  }
  // A failed open, thrown or returned, leaves the id at 0.
  FDeviceID = MyError == MP3_OK ? NextDeviceId() : 0;
}

std::uint32_t TMp3FileThread::GetLength() {
  std::int64_t ms = 0;
  MyError = FDevice ? FDevice->Length(&ms) : MP3_ERR_NOT_OPEN;
  return MyError == MP3_OK ? static_cast<std::uint32_t>(ms) : 0;
}

std::uint32_t TMp3FileThread::GetPosition() {
  std::int64_t ms = 0;
  if (!FDevice || FDevice->Position(&ms) != MP3_OK) return 0;
  return static_cast<std::uint32_t>(ms);
}

bool TMp3FileThread::IsStopped() {
  // With no file open the answer is false, so no end is reported.
  if (FDeviceID == 0) return false;
  dwFlags = 0x102;
  const TMp3Mode mode = FDevice->Mode();
  MyError = mode == TMp3Mode::NotReady ? MP3_ERR_NOT_OPEN : MP3_OK;
  if (MyError != MP3_OK || mode == TMp3Mode::Playing) return false;
  // A device that gave up on a missing sound server stopped short of the end. Moving on would
  // only open the next track against the same missing server and show it playing in silence.
  return FDevice->LastError() != MP3_ERR_NO_SERVER;
}

TMp3Mode TMp3FileThread::Mode() const {
  return FDeviceID != 0 && FDevice ? FDevice->Mode() : TMp3Mode::NotReady;
}

void TMp3FileThread::Play() {
  dwFlags = 1;
  MyError = FDevice ? FDevice->Play() : MP3_ERR_NOT_OPEN;
}

void TMp3FileThread::Pause() {
  if (FDevice) FDevice->Pause();
}

void TMp3FileThread::ResumePlay() {
  if (FDevice) FDevice->Resume();
}

void TMp3FileThread::Stop() {
  if (FDevice) FDevice->Stop();
}

int TMp3FileThread::SetVolume(int v) {
  // The caller's 0..100 becomes the device's 0..1000: 50 becomes 500.
  if (FDevice) FDevice->SetVolume(v * 10);
  return v;
}

void TMp3FileThread::SetReplayGain(const TReplayGainSettings& settings) {
  FReplayGain = settings;
  if (FDevice) FDevice->SetReplayGain(settings);
}

int TMp3FileThread::DeviceVolume() const {
  return FDevice ? FDevice->Volume() : -1;
}

void TMp3FileThread::SetPosition(std::uint32_t v) {
  MyError = FDevice ? FDevice->Seek(v) : MP3_ERR_NOT_OPEN;
  if (MyError == MP3_OK) Play();
}

void TMp3FileThread::PrepareNext(const TMp3PlayerPtr& next) {
  // The same record again changes nothing, so the device is not asked twice.
  if (next == FPrepared) return;
  FPrepared = next;
  if (FDeviceID != 0) FDevice->PrepareNext(next ? next->Mp3Path() : QString());
}

bool TMp3FileThread::NextQueued() const {
  return FDeviceID != 0 && FDevice->NextQueued();
}

bool TMp3FileThread::TakeCrossing() {
  if (FDeviceID == 0) return false;
  const std::uint64_t crossings = FDevice->Crossings();
  // With FCrossings 2 and the device at 3, this answers true, stores 3 and drops the prepared
  // record.
  if (crossings == FCrossings) return false;
  FCrossings = crossings;
  FPrepared.reset();
  return true;
}

void TMp3FileThread::TakeOver(TMp3FileThread& from, TMp3FileThreadHost* host) {
  FDevice = std::move(from.FDevice);
  // The old engine's id is zeroed, so its later Close leaves the moved device alone.
  FDeviceID = std::exchange(from.FDeviceID, 0);
  // Copying the count keeps the crossing already taken from being taken again here.
  FCrossings = from.FCrossings;
  FServerLossTold = from.FServerLossTold;
  FHost = host;
  if (FDevice) {
    // The device goes on with this engine's volume and replay gain.
    FDevice->SetVolume(FVolume * 10);
    FDevice->SetReplayGain(FReplayGain);
  }
}

void TMp3FileThread::CheckTrackEnd() {
  // Runs before the host check, so the engine's error state is updated even without a host.
  const bool stopped = IsStopped();
  if (!FHost) return;
  // A lost sound server is told once per engine, in place of that turn's end check.
  if (!FServerLossTold && FDeviceID != 0 && FDevice->LastError() == MP3_ERR_NO_SERVER) {
    FServerLossTold = true;
    FHost->SoundServerLost();
    return;
  }
  FHost->TrackEndCheck(stopped);
}
