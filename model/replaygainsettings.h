#pragma once
// How the player evens out the loudness of files from their ReplayGain values: the listener's
// choice, kept in the settings file and applied by the sound output.
#include <cstdint>

enum class TReplayGainMode : std::uint8_t { Off, Track, Album };

// How the values become a level. Album falls back to the track's values for a file without
// album ones; a file with neither plays at `untaggedDb` (no pre-amp: it has nothing to even out).
struct TReplayGainSettings {
  static constexpr float kMinDb = -15.0f;
  static constexpr float kMaxDb = 15.0f;

  TReplayGainMode mode = TReplayGainMode::Album;
  float preampDb = 0.0f;  // kMinDb..kMaxDb
  bool preventClipping = true;
  float untaggedDb = 0.0f;  // kMinDb..kMaxDb

  bool operator==(const TReplayGainSettings&) const = default;
};
