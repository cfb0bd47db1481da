#include "audio/streamdecoder.h"

#include <mpg123.h>
#include <neaacdec.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "audio/asciitext.h"
#include "audio/mp3length.h"
#include "audio/oggdecoder.h"

namespace netstream {

namespace {

// Frames in a row that make a match: a single header is easily found in any binary answer.
constexpr int kChainFrames = 3;

// ---- Recognising the formats ----

// One ADTS frame header (7 bytes, 9 with a CRC).
struct TAdtsHeader {
  int rateIndex = 0;
  int channelConfig = 0;
  int profile = 0;
  int blocks = 1;  // raw data blocks of 1024 samples each
  std::size_t frameBytes = 0;
};

// Whether two frames need the same decoder set-up.
bool SameAdtsConfig(const TAdtsHeader& a, const TAdtsHeader& b) {
  return a.rateIndex == b.rateIndex && a.channelConfig == b.channelConfig && a.profile == b.profile;
}

std::optional<TAdtsHeader> ParseAdtsHeader(const std::uint8_t* p) {
  // 12 sync bits, then layer 00 (where an MPEG audio header has a layer of 1..3).
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return std::nullopt;
  TAdtsHeader h;
  h.profile = p[2] >> 6;
  h.rateIndex = (p[2] >> 2) & 0x0F;
  h.channelConfig = ((p[2] & 0x01) << 2) | (p[3] >> 6);
  h.frameBytes = static_cast<std::size_t>(((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5));
  h.blocks = (p[6] & 0x03) + 1;
  const std::size_t headerBytes = (p[1] & 0x01) ? 7 : 9;
  if (h.rateIndex > 12 || h.frameBytes <= headerBytes) return std::nullopt;
  return h;
}

bool SameMp3Stream(const mp3::TFrameHeader& a, const mp3::TFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.rate == b.rate;
}

// Whether frames of one stream follow each other from `at`: kChainFrames of them, or fewer
// that end exactly where the data does.
template <typename Parse, typename Same>
bool FrameChainAt(const std::uint8_t* data, std::size_t size, std::size_t at,
                  std::size_t headerBytes, Parse parse, Same same) {
  std::size_t pos = at;
  decltype(parse(data)) first;
  for (int n = 0; n < kChainFrames; ++n) {
    if (pos == size && n > 0) return true;
    if (size - pos < headerBytes) return false;
    auto header = parse(data + pos);
    if (!header) return false;
    if (n == 0) {
      first = header;
    } else if (!same(*first, *header)) {
      return false;
    }
    pos += header->frameBytes;
    if (pos > size) return false;
  }
  return true;
}

std::optional<mp3::TFrameHeader> ParseMp3(const std::uint8_t* p) {
  mp3::TFrameHeader h;
  if (!mp3::ParseFrameHeader(p, &h)) return std::nullopt;
  return h;
}

bool Mp3ChainAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  return FrameChainAt(data, size, at, 4, ParseMp3, SameMp3Stream);
}

bool AdtsChainAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  return FrameChainAt(data, size, at, 7, ParseAdtsHeader, SameAdtsConfig);
}

constexpr std::size_t kOggPageHead = 27;

// Where the first packet of the Ogg page at `at` starts (past its segment table).
std::size_t OggFirstPacket(const std::uint8_t* data, std::size_t at) {
  return at + kOggPageHead + data[at + 26];
}

// The first page of an Ogg stream whose first packet is the header of a codec we decode.
bool OggStartAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (size - at < kOggPageHead || std::memcmp(data + at, "OggS", 4) != 0) return false;
  if (data[at + 4] != 0 || !(data[at + 5] & 0x02)) return false;  // version 0, first page
  const std::size_t packet = OggFirstPacket(data, at);
  return packet <= size && OggCodecOf(data + packet, size - packet) != TOggCodec::kNone;
}

// Bytes an ID3v2 tag at `p` takes, or 0 when there is none.
std::size_t Id3v2Bytes(const std::uint8_t* p, std::size_t size) {
  if (size < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
  std::size_t body = 0;
  for (int i = 6; i < 10; ++i) {
    if (p[i] & 0x80) return 0;
    body = (body << 7) | p[i];
  }
  const bool footer = p[5] & 0x10;
  return 10 + body + (footer ? 10 : 0);
}

}  // namespace

TAudioFormat AudioFormatNamedBy(std::string_view contentType) {
  std::string lower;
  for (char c : contentType) lower += LowerAscii(c);
  if (lower.find("aac") != std::string::npos) return TAudioFormat::kAac;
  // FLAC only plays in Ogg; what the bytes hold decides that.
  for (const char* ogg : {"ogg", "vorbis", "opus", "flac"}) {
    if (lower.find(ogg) != std::string::npos) return TAudioFormat::kOgg;
  }
  if (lower.find("mpeg") != std::string::npos || lower.find("mp3") != std::string::npos)
    return TAudioFormat::kMp3;
  return TAudioFormat::kUnknown;
}

namespace {

// ---- Decoders ----

class TMp3StreamDecoder final : public TAudioDecoder {
 public:
  TMp3StreamDecoder() : handle_(mp3::NewS16Decoder(MPG123_QUIET)) {
    if (handle_) {
      // Damage longer than the default search would end the stream; look as far as it takes.
      mpg123_param(handle_, MPG123_RESYNC_LIMIT, -1, 0);
      // The first frame's encoder delay and padding say nothing of a stream that goes on: cut
      // by them, a joined stream loses audio at the wrong place.
      mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
      Reopen();
    }
  }
  ~TMp3StreamDecoder() override {
    if (handle_) mpg123_delete(handle_);
  }
  bool Ready() const { return handle_ && open_; }

  void Feed(const std::uint8_t* data, std::size_t size) override {
    if (open_ && size > 0 && mpg123_feed(handle_, data, size) != MPG123_OK) Reopen();
  }

  bool Decode(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    pcm->clear();
    if (!open_) return false;
    // Room for the largest output of one frame, whatever the format; kept, since filling a fresh
    // block for every read cost more than decoding when most reads only ask for more input.
    if (block_.empty()) block_.resize(mpg123_outblock(handle_) / sizeof(std::int16_t));
    std::size_t done = 0;
    const int r = mpg123_read(handle_, block_.data(), block_.size() * sizeof(std::int16_t), &done);
    pcm->assign(block_.begin(),
                block_.begin() + static_cast<std::ptrdiff_t>(done / sizeof(std::int16_t)));
    switch (r) {
      case MPG123_NEW_FORMAT: {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        format_ = {rate, channels};
        break;
      }
      case MPG123_OK:
        break;
      case MPG123_NEED_MORE:
        if (pcm->empty()) return false;
        break;
      default:
        // What the decoder cannot get past: start afresh on the bytes that follow.
        Reopen();
        return false;
    }
    *format = format_;
    pcm->resize(pcm->size() - pcm->size() % std::max(1, format_.channels));
    // A read that neither decodes nor asks for more would otherwise repeat for ever.
    if (pcm->empty() && r == MPG123_OK && ++idleReads_ > 8) {
      idleReads_ = 0;
      Reopen();
      return false;
    }
    if (!pcm->empty()) idleReads_ = 0;
    return true;
  }

 private:
  void Reopen() {
    mpg123_close(handle_);
    open_ = mpg123_open_feed(handle_) == MPG123_OK;
    format_ = {};
  }

  mpg123_handle* handle_;
  bool open_ = false;
  TPcmFormat format_;
  int idleReads_ = 0;
  std::vector<std::int16_t> block_;
};

class TAacStreamDecoder final : public TAudioDecoder {
 public:
  ~TAacStreamDecoder() override { Close(); }

  void Feed(const std::uint8_t* data, std::size_t size) override {
    pending_.insert(pending_.end(), data, data + size);
  }

  bool Decode(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    pcm->clear();
    // Bytes before the next sync are of no use.
    std::size_t at = 0;
    while (at + 7 <= pending_.size() && !ParseAdtsHeader(pending_.data() + at)) ++at;
    if (at + 7 > pending_.size()) at = pending_.size() > 6 ? pending_.size() - 6 : 0;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    if (pending_.size() < 7) return false;
    const TAdtsHeader header = *ParseAdtsHeader(pending_.data());
    if (pending_.size() < header.frameBytes) return false;

    std::uint8_t* frame = pending_.data();
    // A station that changes its stream (or a reconnect to another encoder) needs a new set-up.
    if (handle_ && !SameAdtsConfig(header, config_)) Close();
    if (!handle_ && !Open(frame, header)) return SkipByte();
    NeAACDecFrameInfo info{};
    void* samples =
        NeAACDecDecode(handle_, &info, frame, static_cast<unsigned long>(header.frameBytes));
    if (info.error != 0 || !samples) return SkipByte();
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(header.frameBytes));
    if (info.channels == 0 || info.samplerate == 0) return true;
    const auto* s16 = static_cast<const std::int16_t*>(samples);
    pcm->assign(s16, s16 + info.samples - info.samples % info.channels);
    *format = {static_cast<long>(info.samplerate), info.channels};
    return true;
  }

 private:
  bool Open(std::uint8_t* frame, const TAdtsHeader& header) {
    handle_ = NeAACDecOpen();
    if (!handle_) return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_);
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 1;  // 5.1 comes out as stereo
    NeAACDecSetConfiguration(handle_, config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit(handle_, frame, static_cast<unsigned long>(header.frameBytes), &rate,
                     &channels) < 0) {
      Close();
      return false;
    }
    config_ = header;
    return true;
  }

  void Close() {
    if (handle_) NeAACDecClose(handle_);
    handle_ = nullptr;
  }

  // A sync that led to no frame: look for the next one.
  bool SkipByte() {
    pending_.erase(pending_.begin());
    return true;
  }

  NeAACDecHandle handle_ = nullptr;
  TAdtsHeader config_;  // the header fields the decoder was set up for
  std::vector<std::uint8_t> pending_;
};

// Where the frames (or the first page) DetectAudioFormat found for `format` start in `head`.
std::optional<std::size_t> FormatStart(TAudioFormat format, const std::uint8_t* head,
                                       std::size_t size) {
  for (std::size_t at = 0; at < size; ++at) {
    switch (format) {
      case TAudioFormat::kMp3:
        if (Mp3ChainAt(head, size, at)) return at;
        break;
      case TAudioFormat::kAac:
        if (AdtsChainAt(head, size, at)) return at;
        break;
      case TAudioFormat::kOgg:
        if (OggStartAt(head, size, at)) return at;
        break;
      case TAudioFormat::kUnknown:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// Bytes a second of the run of frames of one stream from `at` that `head` holds whole.
template <typename Parse, typename Same, typename Seconds>
double FrameRunRate(const std::uint8_t* data, std::size_t size, std::size_t at,
                    std::size_t headerBytes, Parse parse, Same same, Seconds seconds) {
  double bytes = 0;
  double length = 0;
  decltype(parse(data)) first;
  for (std::size_t pos = at; size - pos >= headerBytes;) {
    const auto header = parse(data + pos);
    if (!header || (first && !same(*first, *header))) break;
    const auto frameBytes = static_cast<std::size_t>(header->frameBytes);
    if (frameBytes == 0 || frameBytes > size - pos) break;
    if (!first) first = header;
    bytes += static_cast<double>(frameBytes);
    length += seconds(*header);
    pos += frameBytes;
  }
  return length > 0 ? bytes / length : 0;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The bit rate a Vorbis identification header announces, in bytes a second: the nominal one,
// else the middle of the bounds; 0 when it announces none.
double VorbisRate(const std::uint8_t* data, std::size_t size, std::size_t at) {
  const std::size_t packet = OggFirstPacket(data, at);
  constexpr std::size_t kIdBytes = 28;  // up to the lower bound
  if (packet > size || size - packet < kIdBytes) return 0;
  const auto upper = static_cast<std::int32_t>(Le32(data + packet + 16));
  const auto nominal = static_cast<std::int32_t>(Le32(data + packet + 20));
  const auto lower = static_cast<std::int32_t>(Le32(data + packet + 24));
  if (nominal > 0) return nominal / 8.0;
  if (upper > 0 && lower > 0) return (static_cast<double>(upper) + lower) / 16.0;
  return 0;
}

// 48 kHz samples an Opus packet plays, from its table-of-contents byte; 0 when it is cut short.
int OpusPacketSamples(const std::uint8_t* p, std::size_t size) {
  if (size < 1) return 0;
  static constexpr int kSilk[] = {480, 960, 1920, 2880};
  static constexpr int kCelt[] = {120, 240, 480, 960};
  const int config = p[0] >> 3;
  const int frame = config < 12   ? kSilk[config & 3]
                    : config < 16 ? 480 << (config & 1)
                                  : kCelt[config & 3];
  switch (p[0] & 3) {
    case 0:
      return frame;
    case 1:
    case 2:
      return 2 * frame;
    default:
      return size < 2 ? 0 : (p[1] & 0x3F) * frame;
  }
}

// Samples a FLAC frame whose header starts `p` holds; 0 when the header is no frame's or cut.
int FlacFrameSamples(const std::uint8_t* p, std::size_t size) {
  if (size < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
  const int code = p[2] >> 4;
  if (code == 1) return 192;
  if (code >= 2 && code <= 5) return 576 << (code - 2);
  if (code >= 8) return 256 << (code - 8);
  if (code != 6 && code != 7) return 0;
  // The size follows the frame number, coded in 1 to 7 bytes as UTF-8 is.
  std::size_t numberBytes = 1;
  if (p[4] & 0x80) {
    numberBytes = 0;
    for (int bit = 7; bit >= 0 && (p[4] >> bit & 1); --bit) ++numberBytes;
    if (numberBytes < 2 || numberBytes > 7) return 0;
  }
  const std::size_t at = 4 + numberBytes;
  if (code == 6) return at < size ? p[at] + 1 : 0;
  return at + 1 < size ? (p[at] << 8 | p[at + 1]) + 1 : 0;
}

// Bytes a second of an Opus or FLAC stream, whose headers announce no bit rate: the whole audio
// packets of its first pages in `head` against their playing time.
double OggPacketRate(const std::uint8_t* data, std::size_t size, std::size_t at, TOggCodec codec) {
  const std::uint32_t serial = Le32(data + at + 14);
  std::array<std::uint8_t, 32> start{};  // a packet's first bytes, which say how long it plays
  std::size_t startBytes = 0;
  std::size_t packetBytes = 0;
  int packets = 0;
  double sampleRate = codec == TOggCodec::kOpus ? 48000 : 0;
  double bytes = 0;
  double seconds = 0;
  auto packetDone = [&] {
    if (packets == 0 && codec == TOggCodec::kFlac && startBytes >= 30) {
      // The STREAMINFO block's 20-bit sample rate.
      sampleRate = start[27] << 12 | start[28] << 4 | start[29] >> 4;
    } else if (packets >= 1 && sampleRate > 0) {
      const int samples = codec == TOggCodec::kOpus
                              ? (packets >= 2 ? OpusPacketSamples(start.data(), startBytes) : 0)
                              : FlacFrameSamples(start.data(), startBytes);
      if (samples > 0) {
        bytes += static_cast<double>(packetBytes);
        seconds += samples / sampleRate;
      }
    }
    ++packets;
    startBytes = 0;
    packetBytes = 0;
  };
  for (std::size_t pos = at; size - pos >= kOggPageHead;) {
    if (std::memcmp(data + pos, "OggS", 4) != 0 || Le32(data + pos + 14) != serial) break;
    const std::size_t segments = data[pos + 26];
    if (size - pos < kOggPageHead + segments) break;
    std::size_t body = pos + kOggPageHead + segments;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t lace = data[pos + kOggPageHead + s];
      if (size - body < lace) return seconds > 0 ? bytes / seconds : 0;
      const std::size_t copy = std::min(lace, start.size() - startBytes);
      std::memcpy(start.data() + startBytes, data + body, copy);
      startBytes += copy;
      packetBytes += lace;
      body += lace;
      if (lace < 255) packetDone();
    }
    pos = body;
  }
  return seconds > 0 ? bytes / seconds : 0;
}

// Bytes a second of the Ogg stream whose first page is at `at`.
double OggRate(const std::uint8_t* data, std::size_t size, std::size_t at) {
  const std::size_t packet = OggFirstPacket(data, at);
  const TOggCodec codec = OggCodecOf(data + packet, size - packet);
  if (codec == TOggCodec::kVorbis) return VorbisRate(data, size, at);
  return OggPacketRate(data, size, at, codec);
}

}  // namespace

std::uint32_t AudioByteRate(std::string_view contentType, const std::uint8_t* head,
                            std::size_t size) {
  size = std::min(size, kAudioSniffBytes);
  const TAudioFormat format = DetectAudioFormat(contentType, head, size);
  // Where DetectAudioFormat looked: past one ID3v2 tag.
  if (const std::size_t tag = Id3v2Bytes(head, size)) {
    if (tag >= size) return 0;
    head += tag;
    size -= tag;
  }
  const std::optional<std::size_t> at = FormatStart(format, head, size);
  if (!at) return 0;
  double rate = 0;
  switch (format) {
    case TAudioFormat::kMp3:
      rate = FrameRunRate(
          head, size, *at, 4, ParseMp3, SameMp3Stream,
          [](const mp3::TFrameHeader& h) { return static_cast<double>(h.samples) / h.rate; });
      break;
    case TAudioFormat::kAac:
      rate = FrameRunRate(
          head, size, *at, 7, ParseAdtsHeader, SameAdtsConfig, [](const TAdtsHeader& h) {
            static constexpr double kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000,  7350};
            return 1024.0 * h.blocks / kRates[h.rateIndex];
          });
      break;
    case TAudioFormat::kOgg:
      rate = OggRate(head, size, *at);
      break;
    case TAudioFormat::kUnknown:
      break;
  }
  return rate >= 1 && rate < 1e9 ? static_cast<std::uint32_t>(rate) : 0;
}

TAudioFormat DetectAudioFormat(std::string_view contentType, const std::uint8_t* head,
                               std::size_t size) {
  size = std::min(size, kAudioSniffBytes);
  if (const std::size_t tag = Id3v2Bytes(head, size)) {
    // A tag that fills the window hides what follows; such tags open MP3 streams.
    if (tag >= size) return TAudioFormat::kMp3;
    head += tag;
    size -= tag;
  }
  const TAudioFormat named = AudioFormatNamedBy(contentType);
  TAudioFormat first = TAudioFormat::kUnknown;
  std::array<bool, 4> found{};
  for (std::size_t at = 0; at < size; ++at) {
    const std::pair<TAudioFormat, bool> checks[] = {
        {TAudioFormat::kMp3, !found[1] && Mp3ChainAt(head, size, at)},
        {TAudioFormat::kAac, !found[2] && AdtsChainAt(head, size, at)},
        {TAudioFormat::kOgg, !found[3] && OggStartAt(head, size, at)},
    };
    for (const auto& [format, match] : checks) {
      if (!match) continue;
      found[static_cast<std::size_t>(format)] = true;
      if (format == named) return format;
      if (first == TAudioFormat::kUnknown) first = format;
    }
    // Nothing the content type names can still turn up when it names nothing we read.
    if (first != TAudioFormat::kUnknown && named == TAudioFormat::kUnknown) return first;
  }
  return first;
}

std::unique_ptr<TAudioDecoder> MakeAudioDecoder(TAudioFormat format) {
  switch (format) {
    case TAudioFormat::kMp3: {
      auto decoder = std::make_unique<TMp3StreamDecoder>();
      if (!decoder->Ready()) return nullptr;
      return decoder;
    }
    case TAudioFormat::kAac:
      return std::make_unique<TAacStreamDecoder>();
    case TAudioFormat::kOgg:
      return MakeOggDecoder();
    case TAudioFormat::kUnknown:
      break;
  }
  return nullptr;
}

}  // namespace netstream
