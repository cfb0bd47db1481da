#pragma once
// Tracks that join without a gap, seen from the window: short tones to join, the sound-server
// streams this process holds, and a clock of the moment the listener goes on from one track to
// the next, taken from the player's own position.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "playback/player.h"
#include "tests/audio/mp3testfiles.h"

namespace trackjoin {

// A 440 Hz stereo tone at 44.1 kHz lasting `seconds`: two or a little more give time for a
// change in a track's last second, and every advance still comes quickly.
inline QString Tone(double seconds) {
  return mp3test::Made(
      QStringLiteral("tone_%1s.mp3").arg(seconds),
      {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
       QStringLiteral("sine=frequency=440:duration=%1:sample_rate=44100").arg(seconds),
       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("128k")});
}

// The indexes of the sound server's playback streams made by this process (other programs may
// share the server); nullopt when the server could not be asked.
inline std::optional<std::vector<int>> OwnSinkInputs() {
  QProcess pactl;
  pactl.start(QStringLiteral("pactl"), {QStringLiteral("--format=json"), QStringLiteral("list"),
                                        QStringLiteral("sink-inputs")});
  if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(pactl.readAllStandardOutput());
  if (!doc.isArray()) return std::nullopt;
  const QString pid = QString::number(::getpid());
  std::vector<int> indexes;
  for (const QJsonValue& input : doc.array()) {
    const QJsonObject properties = input[QLatin1String("properties")].toObject();
    if (properties[QLatin1String("application.process.id")].toString() == pid)
      indexes.push_back(input[QLatin1String("index")].toInt());
  }
  return indexes;
}

// Watches the join of `from`, which plays, into what follows it. Every millisecond, with the
// window's events running in between, it notes how far `from` has been heard, and the first
// moment each of `signs` holds; it stops once all have held or after `limit`.
struct JoinTimes {
  // When the listener reached the end of `from`: the last sample of its position before then,
  // moved on by what was left of it. Empty when `from` was never sampled near its end.
  std::optional<double> boundaryMs;
  std::vector<std::optional<double>> signMs;  // on the same clock; empty: never held

  // How long after the boundary sign `i` first held; nullopt when either is unknown.
  std::optional<double> Late(std::size_t i) const {
    if (!boundaryMs || !signMs[i]) return std::nullopt;
    return *signMs[i] - *boundaryMs;
  }
};

inline JoinTimes TimeTheJoin(const TPlayer& player, const std::vector<std::function<bool()>>& signs,
                             std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto now = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const TMp3PlayerPtr from = player.Record();
  const double length = player.Length();
  JoinTimes times;
  times.signMs.resize(signs.size());

  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double at = now();
    // Its position counts from its own start only while it is still what the player plays and
    // the device has not gone on (the position of the next track is then small).
    const double position = player.Position();
    if (player.Record() == from && position >= length / 2)
      times.boundaryMs = at + (length - position);
    bool all = true;
    for (std::size_t i = 0; i < signs.size(); ++i) {
      if (!times.signMs[i] && signs[i]()) times.signMs[i] = at;
      all = all && times.signMs[i].has_value();
    }
    if (all) loop.quit();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(limit);
  tick.start();
  loop.exec();
  return times;
}

// How late one sign came over several joins, in ms after each. A busy machine can hold the
// process back at any one join, so `boundMs` holds for the middle one, and five times it for
// every one; none may come before the join was heard (beyond the clock's own error).
inline void ExpectPrompt(std::vector<double> lates, double boundMs, const char* sign) {
  ASSERT_FALSE(lates.empty()) << sign;
  std::sort(lates.begin(), lates.end());
  EXPECT_GE(lates.front(), -10.0) << sign << " switched before the join was heard";
  EXPECT_LE(lates[lates.size() / 2], boundMs) << sign;
  EXPECT_LE(lates.back(), 5 * boundMs) << sign;
}

}  // namespace trackjoin
