#pragma once
// ReplayGain values of an MP3 file, from whichever of its tags hold them: ID3v2 TXXX and RVA2
// frames, an APEv2 tag, and the LAME extension of the first frame's Xing/Info tag.
//
// Threading: no threads and no shared state; any call may run on any thread at any time.
#include <QString>

#include <optional>
#include <string_view>

#include "model/replaygainsettings.h"

// Gains in dB, peaks as a linear fraction of full scale. A value is absent when no source holds
// a usable one: gains outside -64..+64 dB, peaks outside 0..16, and anything that is not a plain
// number count as absent.
struct TReplayGain {
  std::optional<float> trackGain, trackPeak, albumGain, albumPeak;

  bool operator==(const TReplayGain&) const = default;
};

// From a file's bytes: the whole file, or its head and tail put together (the ID3v2 tags and
// first frame at the start, any APEv2 and ID3v1 tags at the end).
TReplayGain ReadReplayGain(std::string_view bytes);

// The same for the regular file at `path`, reading only its head and tail. A missing or
// unreadable file, or one that is not regular (a FIFO, a device), has no values; it never
// blocks.
TReplayGain ReadReplayGainFile(const QString& path);

// The linear factor for a file's values: 1 when the mode is off. With clipping prevention, no
// more than brings the file's peak to full scale (with album gain, the higher of the album's and
// the track's peak); a file without a peak is not held back.
float ReplayGainFactor(const TReplayGain& values, const TReplayGainSettings& settings);

namespace replaygain {

constexpr float kMaxGainDb = 64.0f;
constexpr float kMaxPeak = 16.0f;

// A gain as taggers write it: "-6.54 dB", "+2.1 dB", "2.1", with spaces around. Only '.' is a
// decimal point: a ',' could as well separate thousands, so "-3,5 dB" is refused.
std::optional<float> ParseGain(std::string_view text);
// A peak: "0.987654".
std::optional<float> ParsePeak(std::string_view text);

}  // namespace replaygain
