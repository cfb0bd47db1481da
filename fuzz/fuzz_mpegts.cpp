// Feeds arbitrary bytes to the transport stream demuxer and the segment reader, in memory, once
// whole and once in pieces whose sizes the first byte picks. Both ways give the same audio bytes
// and format, never more bytes out than came in, and the demuxer holds no more than a few
// packets between calls.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "audio/mpegts.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzz::Check;
using Bytes = std::vector<std::uint8_t>;

template <typename Reader>
Bytes Run(Reader* reader, const std::uint8_t* data, std::size_t size, std::size_t piece,
          bool checkBuffer) {
  Bytes out;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    reader->Feed(data + at, n, &out);
    Check(out.size() <= at + n, "more bytes out than in");
    if constexpr (std::is_same_v<Reader, netstream::TTsAudioDemuxer>) {
      if (checkBuffer) {
        Check(reader->bufferedBytes() <= 3 * netstream::kTsPacketBytes,
              "more than a few packets held");
      }
    }
  }
  reader->Finish(&out);
  Check(out.size() <= size, "more bytes out than in");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] * 3;
  ++data;
  --size;

  netstream::TTsAudioDemuxer whole;
  netstream::TTsAudioDemuxer pieces;
  const Bytes a = Run(&whole, data, size, size + 1, false);
  const Bytes b = Run(&pieces, data, size, piece, true);
  Check(a == b, "the demuxer's output depends on how the input was cut");
  Check(whole.format() == pieces.format(), "the format depends on how the input was cut");
  Check(whole.syncLosses() == pieces.syncLosses(), "sync losses depend on the cut");

  netstream::TSegmentAudioReader segmentWhole;
  netstream::TSegmentAudioReader segmentPieces;
  const Bytes c = Run(&segmentWhole, data, size, size + 1, false);
  const Bytes d = Run(&segmentPieces, data, size, piece, false);
  Check(c == d, "the segment reader's output depends on how the input was cut");
  Check(segmentWhole.kind() == segmentPieces.kind() &&
            segmentWhole.format() == segmentPieces.format(),
        "the segment kind depends on the cut");
  if (segmentWhole.kind() == netstream::TSegmentKind::kUnknown) {
    Check(c.empty(), "audio from a segment of no known kind");
  }
  return 0;
}
