#pragma once
// A PulseAudio daemon of a test's own, to kill and start again while the program plays: a null
// sink, a control socket for pactl and the recorder, and the program's socket on request. The
// shared server other tests play to is never touched. A test program that uses it points
// PULSE_SERVER at DeviceSocket() before its first connection, which a process that has already
// connected would not notice.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/audio/mp3testfiles.h"

namespace soundserver {

using namespace std::chrono_literals;
using mp3test::WaitUntil;

inline constexpr int kRate = 44100;

// Children die with the test process even if it crashes.
inline void StartChild(QProcess& process, const QString& program, const QStringList& args) {
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process.start(program, args);
}

// The private daemon: a null sink, the control socket always, the device's socket on request.
class PrivateServer {
 public:
  // Sockets, runtime and state all in `folder`, which a daemon started before may have left.
  explicit PrivateServer(QString folder) : folder_(std::move(folder)) {}
  ~PrivateServer() {
    StopRecording();
    Kill();
  }

  // Empty, or what went wrong.
  QString Start(bool deviceSocket) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its own runtime, state and cookie folders: nothing of the shared server's.
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), Path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), Path(QStringLiteral("state")));
    env.insert(QStringLiteral("HOME"), folder_);
    env.remove(QStringLiteral("PULSE_SERVER"));
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(env);
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    daemon_->setStandardErrorFile(Path(QStringLiteral("daemon.log")), QIODevice::Append);
    QStringList args = {QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"),
                        QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("-n"),
                        QStringLiteral("--log-target=stderr"),
                        QStringLiteral("--load=module-null-sink sink_name=velmo_null"),
                        QStringLiteral("--load=") + SocketModule(ControlSocket())};
    if (deviceSocket) args << QStringLiteral("--load=") + SocketModule(DeviceSocket());
    StartChild(*daemon_, QStringLiteral("pulseaudio"), args);
    if (!daemon_->waitForStarted(5000)) return QStringLiteral("pulseaudio did not start");
    if (!WaitUntil([&] { return Pactl({QStringLiteral("info")}); }, 10s)) {
      return QStringLiteral("the private daemon does not answer: ") +
             QString::fromLocal8Bit(mp3test::ReadAll(Path(QStringLiteral("daemon.log"))));
    }
    return {};
  }

  bool OpenDeviceSocket() {
    return Pactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-unix"),
                  QStringLiteral("auth-anonymous=1"), QStringLiteral("socket=") + DeviceSocket()});
  }

  void Kill() {
    if (!daemon_) return;
    if (daemon_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(daemon_->processId()), SIGKILL);
      daemon_->waitForFinished(5000);
    }
    daemon_.reset();
  }

  // The null sink's monitor, read at low latency: that also keeps the sink from rendering
  // seconds ahead, which would hold back the sound of a new stream.
  QString StartRecording() {
    StopRecording();
    recording_ = Path(QStringLiteral("rec%1.raw").arg(++recordings_));
    recorder_ = std::make_unique<QProcess>();
    recorder_->setStandardOutputFile(recording_);
    recorder_->setStandardErrorFile(QProcess::nullDevice());
    StartChild(
        *recorder_, QStringLiteral("parec"),
        {QStringLiteral("-s"), QStringLiteral("unix:") + ControlSocket(), QStringLiteral("-d"),
         QStringLiteral("velmo_null.monitor"), QStringLiteral("--latency-msec=20"),
         QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
         QStringLiteral("--channels=2"), QStringLiteral("--raw")});
    if (!recorder_->waitForStarted(5000)) return QStringLiteral("parec did not start");
    if (!WaitUntil([&] { return QFile(recording_).size() > 0; }, 5s))
      return QStringLiteral("the monitor delivers nothing");
    return {};
  }

  // The recording as mono samples; the recorder ends by itself when the daemon is killed.
  std::vector<float> StopRecording() {
    if (!recorder_) return {};
    if (recorder_->state() != QProcess::NotRunning) {
      recorder_->terminate();
      if (!recorder_->waitForFinished(3000)) {
        recorder_->kill();
        recorder_->waitForFinished(3000);
      }
    }
    recorder_.reset();
    const QByteArray bytes = mp3test::ReadAll(recording_);
    std::vector<float> samples;
    for (qsizetype i = 0; i + 3 < bytes.size(); i += 4) {
      std::int16_t left = 0;
      std::int16_t right = 0;
      std::memcpy(&left, bytes.constData() + i, 2);
      std::memcpy(&right, bytes.constData() + i + 2, 2);
      samples.push_back((left + right) / 65536.0f);
    }
    return samples;
  }

  // Streams the daemon is playing, the device's among them once it has reconnected.
  int SinkInputs() {
    QString out;
    if (!Pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
               &out))
      return -1;
    return static_cast<int>(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
  }

  QString DeviceSocket() const { return Path(QStringLiteral("device")); }

  // pactl on the control socket.
  bool Pactl(const QStringList& args, QString* out = nullptr) {
    QProcess process;
    StartChild(process, QStringLiteral("pactl"),
               QStringList{QStringLiteral("-s"), QStringLiteral("unix:") + ControlSocket()} + args);
    const bool ok = process.waitForStarted(5000) && process.waitForFinished(5000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
      process.kill();
      process.waitForFinished(1000);
    }
    if (out) *out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return ok;
  }

 private:
  QString Path(const QString& name) const { return folder_ + QLatin1Char('/') + name; }
  QString ControlSocket() const { return Path(QStringLiteral("control")); }

  static QString SocketModule(const QString& socket) {
    return QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket;
  }

  QString folder_;
  std::unique_ptr<QProcess> daemon_;
  std::unique_ptr<QProcess> recorder_;
  QString recording_;
  int recordings_ = 0;
};

}  // namespace soundserver
