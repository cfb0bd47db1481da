#pragma once
// The reports of a stream's open and play, as the player hands them on.
#include <QString>

#include <cstdint>

enum TStreamStatus : int {
  kStreamConnecting = 0,  // value 0; text: the address it connects to
  kStreamFailed = 1,      // value: the library's error number
  kStreamBuffering = 2,   // value: the buffer's fill in per cent
  kStreamPlaying = 3,     // the sound has started
  kStreamEnded = 4,       // it ended by itself; value: 0, or the error number that ended it
  kStreamTitle = 7,       // text: the title from the stream's metadata, fit to be shown
  kStreamLibrary = 8,     // text: a status line of the server's answer
  // Added by the player in place of an end for want of a sound server: nothing can be heard
  // until the server is back, and the station was let go of.
  kStreamSoundLost = 9,
};

struct TStreamReport {
  std::uint64_t serial;
  int code;
  std::int64_t value;
  QString text;
};
