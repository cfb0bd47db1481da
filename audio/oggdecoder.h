#pragma once
// The Ogg side of the stream decoders: the codec a logical stream's first packet names, and the
// decoder of Ogg streams whose chained links may each bring another codec, rate and channels.
//
// Threading: no shared state; one decoder is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/streamdecoder.h"

namespace netstream {

enum class TOggCodec { kNone, kVorbis, kOpus, kFlac };

// The codec whose identification header (a logical stream's first packet) starts `packet`.
TOggCodec OggCodecOf(const std::uint8_t* packet, std::size_t size);

// Vorbis, Opus and FLAC, one logical stream after another.
std::unique_ptr<TAudioDecoder> MakeOggDecoder();

}  // namespace netstream
