#pragma once
// What plays: the one owner of the play state. It owns the file engine (the current one is the
// program-wide Mp3FileThread, which only the player replaces), the stream opener, the stream
// library's set-up and tear-down, one volume, the pause state, the back end of the last list
// play, the record started last and the station's title. The window asks it to play and is
// told what happened through its signals; so is the desktop bus.
//
// Threading: main thread only. The file engine runs on the main thread. The stream opener
// reports from its workers and from the library's threads; each report is queued to this
// object's thread with the serial of its open, and a report of any open but the newest is
// dropped there. Signals are emitted on the main thread, directly.
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "model/mp3objects.h"
#include "model/replaygainsettings.h"
#include "playback/mp3filethread.h"
#include "playback/streamstatus.h"

class TStreamOpener;

// The back end of the last play from the main list.
enum TFileType : std::uint8_t { ft_Mp3, ft_M3u, ft_Other };

// Where what plays was started from: its next and previous are taken there.
enum class TPlaySource : std::uint8_t { None, MainList, FolderTree };

// As a desktop shows it.
enum class TPlayState : std::uint8_t { Stopped, Playing, Paused };

// How the stream library's start went.
enum class TLibraryStart : std::uint8_t { Ok, WrongVersion, Failed };

class TPlayer : public QObject, private TMp3FileThreadHost {
  Q_OBJECT

 public:
  explicit TPlayer(QObject* parent = nullptr);
  ~TPlayer() override;  // Shutdown()
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

  // The library's version check, start and play list option; the stream volume follows ours.
  TLibraryStart StartLibrary();
  // Abandons any stream open and lets the library go, which ends every stream.
  void FreeLibrary();
  // The end of the session: nothing reports any more, no stream open goes on, the file engine
  // and the library are let go of. Called again it does nothing.
  void Shutdown();

  // Files. StartFile closes the current file and starts a new engine for `record` at the
  // player's volume; it opens and plays a moment later (FileOpened).
  void StartFile(const TMp3PlayerPtr& record, TPlaySource source, bool byAdvance);
  void CloseFile();
  void SetPaused(bool paused);
  // The pause flag as the pause command keeps it: a seek while paused plays with it still set.
  bool Paused() const { return FPaused; }
  std::uint32_t Position() const;
  std::uint32_t Length() const;
  // Seeks the file and plays from there, as a click on the position bar does.
  void Seek(std::uint32_t ms);
  // The timer's check of the file's end; the rest is the window's (TrackEnded).
  void CheckTrackEnd();
  // Gapless play: the file that an automatic advance will play next (null: none, or not known),
  // for the engine to open ahead and join to the current file's end. It is only a guess: when
  // the listener reaches it, TrackEnded(true) asks the window's rules as at any end, and only if
  // they start this same record (StartFile by an advance) does it play on untouched; anything
  // else plays as the rules say. Asked again whenever the guess may have changed; a file
  // started anew drops it.
  void PrepareNext(const TMp3PlayerPtr& record);
  const TMp3PlayerPtr& Prepared() const;

  // Streams. StartStream opens `record`'s station on a worker; `row` is the list record its
  // state is shown on, null when none.
  void StartStream(const TMp3PlayerPtr& record, const TMp3PlayerPtr& row, bool byAdvance);
  // An open in progress stops waiting for its server and reports no more.
  void AbandonStreamOpen();

  // The stop command: the back end of the last list play; a station only while it is on,
  // otherwise the file, so that something that plays is always stopped.
  void Stop();

  TFileType BackEnd() const { return FBackEnd; }
  void SetBackEnd(TFileType type) { FBackEnd = type; }

  // 0..100, for both back ends; what starts next starts at it.
  int Volume() const { return FVolume; }
  void SetVolume(int volume);

  // How files are evened out in loudness; streams play without it. Applies at once to the file
  // that plays, and to every file after it.
  void SetReplayGain(const TReplayGainSettings& settings);
  const TReplayGainSettings& ReplayGain() const { return FReplayGain; }

  TPlayState State() const;
  TPlaySource Source() const { return FSource; }
  // What was started last, a file or a station; null before the first.
  const TMp3PlayerPtr& Record() const { return FRecord; }
  bool IsStream() const { return FIsStream; }
  // Something plays, is paused, or a station is being opened: there is something to stop.
  bool Active() const;
  const QString& StreamTitle() const { return FStreamTitle; }
  const QString& StreamAddress() const { return FStreamAddress; }
  const TMp3PlayerPtr& StreamRow() const { return FStreamRow; }
  // Connecting, buffering or playing.
  bool StreamActive() const { return FStreamActive; }
  bool StreamPlaying() const { return FStreamPlaying; }

 Q_SIGNALS:
  // State(), Active() or what was started changed.
  void StateChanged();
  void TrackStarted();
  void VolumeChanged(int volume);
  void TitleChanged(const QString& title);
  // The length of the file just opened (0 when it could not be opened).
  void LengthKnown(std::uint32_t ms);
  // The file's end check: `stopped` when the file ended (or was stopped or paused).
  void TrackEnded(bool stopped);
  // After the queued open; `byAdvance` when an automatic advance started it.
  void FileOpened(bool opened, bool byAdvance);
  // An exception thrown while opening a file, as text for a plain message box.
  void OpenError(const QString& text);
  // The sound server stayed away and the file stopped short of its end.
  void SoundServerGone();
  // Every report of the newest stream open, after the player took it in.
  void StreamStatus(const TStreamReport& report, bool byAdvance);
  // The station was stopped or replaced by a command; `wasActive` when it was still on.
  void StreamStopped(const TMp3PlayerPtr& row, bool wasActive);
  void Seeked();

 private:
  // TMp3FileThreadHost
  void SetPositionMaximum(std::uint32_t ms) override;
  void ShowOpenError(const QString& text) override;
  void TrackEndCheck(bool stopped) override;
  void TrackOpened(TMp3FileThread* engine, bool opened) override;
  void SoundServerLost() override;

  // While a prepared file's start is queued: has the listener reached it?
  void WatchBoundary();
  void TakeStreamReport(TStreamReport report);
  void MarkStreamStopped();
  // Emits StateChanged when what a desktop or the commands see has changed.
  void NoteState();

  int FVolume = 50;
  TReplayGainSettings FReplayGain;
  bool FPaused = false;
  TFileType FBackEnd = ft_Mp3;
  TPlaySource FSource = TPlaySource::None;
  TMp3PlayerPtr FRecord;
  bool FIsStream = false;
  std::weak_ptr<TMp3FileThread> FAutoEngine;  // the engine an automatic advance started
  // Looks at the boundary often while one is near: what the window shows must follow within a
  // few tens of milliseconds of what is heard.
  QTimer* FBoundaryTimer = nullptr;
  TMp3PlayerPtr FHandoff;  // heard already; an advance that starts it takes the engine over

  std::unique_ptr<TStreamOpener> FStreamOpener;
  TMp3PlayerPtr FStreamRow;
  QString FStreamTitle;
  QString FStreamAddress;
  bool FStreamActive = false;
  bool FStreamPlaying = false;
  bool FStreamByAdvance = false;

  bool FShutDown = false;
  TPlayState FShownState = TPlayState::Stopped;
  bool FShownActive = false;
};
