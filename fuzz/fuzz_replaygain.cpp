// Feeds arbitrary bytes, in memory, to the ReplayGain reader as a whole file: every value it
// gives is a finite number in its range, and reading the same bytes again gives the same values.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "audio/replaygain.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzz::Check;

void CheckValue(const std::optional<float>& value, float low, float high, const char* what) {
  if (!value) return;
  Check(std::isfinite(*value), what);
  Check(*value >= low && *value <= high, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TReplayGain gain = ReadReplayGain(bytes);
  CheckValue(gain.trackGain, -replaygain::kMaxGainDb, replaygain::kMaxGainDb, "track gain");
  CheckValue(gain.albumGain, -replaygain::kMaxGainDb, replaygain::kMaxGainDb, "album gain");
  CheckValue(gain.trackPeak, 0, replaygain::kMaxPeak, "track peak");
  CheckValue(gain.albumPeak, 0, replaygain::kMaxPeak, "album peak");
  Check(ReadReplayGain(bytes) == gain, "a second reading differs");
  return 0;
}
