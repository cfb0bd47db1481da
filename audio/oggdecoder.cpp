#include "audio/oggdecoder.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <opus/opus_multistream.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace netstream {

TOggCodec OggCodecOf(const std::uint8_t* packet, std::size_t size) {
  auto starts = [&](std::string_view magic) {
    return size >= magic.size() && std::memcmp(packet, magic.data(), magic.size()) == 0;
  };
  if (starts(std::string_view("\x01vorbis", 7))) return TOggCodec::kVorbis;
  if (starts("OpusHead")) return TOggCodec::kOpus;
  if (starts("\x7F"
             "FLAC"))
    return TOggCodec::kFlac;
  return TOggCodec::kNone;
}

namespace {

// Upper bound of the PCM frames one Decode call hands back.
constexpr std::size_t kMaxChunkFrames = 4096;

void ClampToS16(const float* in, std::size_t count, std::int16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const float v = std::isfinite(in[i]) ? std::clamp(in[i], -1.0f, 1.0f) : 0.0f;
    out[i] = static_cast<std::int16_t>(std::lrint(v * 32767.0f));
  }
}

// Decoded samples waiting to be handed out, at most kMaxChunkFrames at a time.
struct TPcmQueue {
  std::vector<std::int16_t> samples;
  std::size_t at = 0;
  TPcmFormat format;

  void Clear() {
    samples.clear();
    at = 0;
  }
  bool Take(std::vector<std::int16_t>* pcm, TPcmFormat* out) {
    if (at >= samples.size() || format.channels <= 0) {
      Clear();
      return false;
    }
    const std::size_t n =
        std::min(samples.size() - at, kMaxChunkFrames * static_cast<std::size_t>(format.channels));
    pcm->assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    *out = format;
    if (at >= samples.size()) Clear();
    return true;
  }
};

// The decoding of one logical Ogg stream, fed its packets in order from the first.
class TOggLink {
 public:
  virtual ~TOggLink() = default;
  // False when nothing more of this logical stream can be decoded.
  virtual bool Packet(ogg_packet* packet) = 0;
  // The next decoded samples; false when there are none.
  virtual bool Pcm(std::vector<std::int16_t>* pcm, TPcmFormat* format) = 0;
};

class TVorbisLink final : public TOggLink {
 public:
  TVorbisLink() {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }
  ~TVorbisLink() override {
    if (synthesis_) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
    }
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }

  bool Packet(ogg_packet* packet) override {
    if (headers_ < 3) {
      if (vorbis_synthesis_headerin(&info_, &comment_, packet) < 0) return false;
      if (++headers_ < 3) return true;
      if (vorbis_synthesis_init(&dsp_, &info_) != 0) return false;
      vorbis_block_init(&dsp_, &block_);
      synthesis_ = true;
      return true;
    }
    if (vorbis_synthesis(&block_, packet) == 0) vorbis_synthesis_blockin(&dsp_, &block_);
    return true;
  }

  bool Pcm(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    if (!synthesis_) return false;
    float** channels = nullptr;
    const int frames = vorbis_synthesis_pcmout(&dsp_, &channels);
    if (frames <= 0) return false;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(frames), kMaxChunkFrames);
    const int count = info_.channels;
    pcm->resize(n * static_cast<std::size_t>(count));
    std::vector<float> frame(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i) {
      for (int c = 0; c < count; ++c) frame[static_cast<std::size_t>(c)] = channels[c][i];
      ClampToS16(frame.data(), frame.size(), pcm->data() + i * static_cast<std::size_t>(count));
    }
    vorbis_synthesis_read(&dsp_, static_cast<int>(n));
    *format = {info_.rate, count};
    return true;
  }

 private:
  vorbis_info info_{};
  vorbis_comment comment_{};
  int headers_ = 0;
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool synthesis_ = false;
};

// Opus always decodes at 48 kHz, whatever rate its source had.
constexpr long kOpusRate = 48000;
// The longest an Opus packet plays: 120 ms.
constexpr int kMaxOpusFrames = 5760;

class TOpusLink final : public TOggLink {
 public:
  ~TOpusLink() override {
    if (decoder_) opus_multistream_decoder_destroy(decoder_);
  }

  bool Packet(ogg_packet* packet) override {
    const std::uint8_t* p = packet->packet;
    const auto size = static_cast<std::size_t>(std::max<long>(packet->bytes, 0));
    if (!decoder_) return Open(p, size);
    if (!tagsSeen_) {  // the comment header, which the samples do not need
      tagsSeen_ = true;
      return true;
    }
    // An empty packet would ask the decoder to make up a whole 120 ms.
    if (size == 0) return true;
    const int frames = opus_multistream_decode(decoder_, p, static_cast<opus_int32>(size),
                                               buffer_.data(), kMaxOpusFrames, 0);
    if (frames <= 0) return true;  // a damaged packet: the next one may decode
    // The first samples are the encoder's warm-up, not audio.
    const auto skip = static_cast<std::size_t>(std::min(preSkip_, frames));
    preSkip_ -= static_cast<int>(skip);
    const auto channels = static_cast<std::size_t>(channels_);
    queue_.Clear();
    queue_.samples.assign(
        buffer_.begin() + static_cast<std::ptrdiff_t>(skip * channels),
        buffer_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(frames) * channels));
    queue_.format = {kOpusRate, channels_};
    return true;
  }

  bool Pcm(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    return queue_.Take(pcm, format);
  }

 private:
  // The identification header: version 0.x, the channels, the pre-skip, the output gain and
  // the channel mapping (family 0: mono or stereo in one stream; family 1: up to 8 channels in
  // the order Vorbis uses).
  bool Open(const std::uint8_t* p, std::size_t size) {
    if (size < 19 || std::memcmp(p, "OpusHead", 8) != 0 || (p[8] >> 4) != 0) return false;
    const int channels = p[9];
    const int family = p[18];
    int streams = 1;
    int coupled = channels - 1;
    std::array<unsigned char, 8> mapping{0, 1};
    if (family == 0) {
      if (channels < 1 || channels > 2) return false;
    } else if (family == 1) {
      if (channels < 1 || channels > 8 || size < 21 + static_cast<std::size_t>(channels))
        return false;
      streams = p[19];
      coupled = p[20];
      std::copy(p + 21, p + 21 + channels, mapping.begin());
    } else {
      return false;
    }
    int error = OPUS_OK;
    // It checks the stream counts and the mapping against each other.
    decoder_ = opus_multistream_decoder_create(kOpusRate, channels, streams, coupled,
                                               mapping.data(), &error);
    if (error != OPUS_OK || !decoder_) {
      if (decoder_) opus_multistream_decoder_destroy(decoder_);
      decoder_ = nullptr;
      return false;
    }
    preSkip_ = p[10] | p[11] << 8;
    const auto gain = static_cast<std::int16_t>(p[16] | p[17] << 8);  // dB in Q7.8
    opus_multistream_decoder_ctl(decoder_, OPUS_SET_GAIN(gain));
    channels_ = channels;
    buffer_.resize(static_cast<std::size_t>(kMaxOpusFrames * channels));
    return true;
  }

  OpusMSDecoder* decoder_ = nullptr;
  bool tagsSeen_ = false;
  int channels_ = 0;
  int preSkip_ = 0;
  std::vector<opus_int16> buffer_;
  TPcmQueue queue_;
};

// Each Ogg packet of FLAC audio holds one whole frame, so libFLAC's own decoder is handed one
// packet at a time and flushed after it: damage in one packet cannot reach into the next, and
// the decoder never waits for bytes that have not come.
class TFlacLink final : public TOggLink {
 public:
  ~TFlacLink() override {
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
  }

  bool Packet(ogg_packet* packet) override {
    const std::uint8_t* p = packet->packet;
    const auto size = static_cast<std::size_t>(std::max<long>(packet->bytes, 0));
    if (!decoder_) return Open(p, size);
    // Metadata after the stream information (comments, pictures) is of no use to the samples;
    // a frame opens with its sync code.
    if (size < 2 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return true;
    input_.assign(p, p + size);
    inputAt_ = 0;
    queue_.Clear();
    FLAC__stream_decoder_process_single(decoder_);
    return FLAC__stream_decoder_flush(decoder_);
  }

  bool Pcm(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    return queue_.Take(pcm, format);
  }

 private:
  // The first packet: 0x7F "FLAC", mapping version 1.x, a count of header packets, then the
  // native signature and its STREAMINFO block.
  bool Open(const std::uint8_t* p, std::size_t size) {
    constexpr std::size_t kSignature = 9;
    constexpr std::size_t kStreamInfo = 4 + 34;
    if (size < kSignature + 4 + kStreamInfo ||
        std::memcmp(p,
                    "\x7F"
                    "FLAC",
                    5) != 0 ||
        p[5] != 1 || std::memcmp(p + kSignature, "fLaC", 4) != 0 || (p[13] & 0x7F) != 0)
      return false;
    input_.assign(p + kSignature, p + kSignature + 4 + kStreamInfo);
    // Marked as the last block, so that the decoder starts on frames; later metadata packets
    // are passed over above.
    input_[4] |= 0x80;
    inputAt_ = 0;
    decoder_ = FLAC__stream_decoder_new();
    if (!decoder_) return false;
    if (FLAC__stream_decoder_init_stream(decoder_, Read, nullptr, nullptr, nullptr, nullptr, Write,
                                         nullptr, Error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    return FLAC__stream_decoder_process_until_end_of_metadata(decoder_) &&
           FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  }

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            std::size_t* bytes, void* self) {
    auto* link = static_cast<TFlacLink*>(self);
    const std::size_t n = std::min(*bytes, link->input_.size() - link->inputAt_);
    if (n > 0) std::memcpy(buffer, link->input_.data() + link->inputAt_, n);
    link->inputAt_ += n;
    *bytes = n;
    // The end of this packet, not of the stream: Packet flushes the decoder for the next one.
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* self) {
    auto* link = static_cast<TFlacLink*>(self);
    const FLAC__FrameHeader& h = frame->header;
    if (h.channels == 0 || h.bits_per_sample < 4 || h.bits_per_sample > 32 || h.sample_rate == 0)
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const int bits = static_cast<int>(h.bits_per_sample);
    TPcmQueue& queue = link->queue_;
    queue.Clear();
    queue.format = {static_cast<long>(h.sample_rate), static_cast<int>(h.channels)};
    queue.samples.resize(static_cast<std::size_t>(h.blocksize) * h.channels);
    std::size_t out = 0;
    for (unsigned i = 0; i < h.blocksize; ++i) {
      for (unsigned c = 0; c < h.channels; ++c) {
        std::int64_t s = buffer[c][i];
        s = bits > 16 ? s >> (bits - 16) : s * (std::int64_t{1} << (16 - bits));
        queue.samples[out++] =
            static_cast<std::int16_t>(std::clamp<std::int64_t>(s, -32768, 32767));
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  // Damage is met by dropping the packet, which Packet does anyway.
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

  FLAC__StreamDecoder* decoder_ = nullptr;
  std::vector<std::uint8_t> input_;
  std::size_t inputAt_ = 0;
  TPcmQueue queue_;
};

std::unique_ptr<TOggLink> MakeOggLink(TOggCodec codec) {
  switch (codec) {
    case TOggCodec::kVorbis:
      return std::make_unique<TVorbisLink>();
    case TOggCodec::kOpus:
      return std::make_unique<TOpusLink>();
    case TOggCodec::kFlac:
      return std::make_unique<TFlacLink>();
    case TOggCodec::kNone:
      break;
  }
  return nullptr;
}

constexpr long kMaxOggPacketBytes = 16 << 20;

// Ogg of any codec above, one logical stream after another: each new first page starts the
// codec its first packet names, at the rate and channels that codec says.
class TOggStreamDecoder final : public TAudioDecoder {
 public:
  TOggStreamDecoder() { ogg_sync_init(&sync_); }
  ~TOggStreamDecoder() override {
    EndLink();
    ogg_sync_clear(&sync_);
  }

  void Feed(const std::uint8_t* data, std::size_t size) override {
    if (size == 0) return;
    char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(size));
    if (!buffer) return;
    std::memcpy(buffer, data, size);
    ogg_sync_wrote(&sync_, static_cast<long>(size));
  }

  bool Decode(std::vector<std::int16_t>* pcm, TPcmFormat* format) override {
    pcm->clear();
    for (;;) {
      if (link_ && link_->Pcm(pcm, format)) return true;
      if (link_) {
        ogg_packet packet;
        const int r = ogg_stream_packetout(&stream_, &packet);
        if (r == 1) {
          if (!link_->Packet(&packet)) EndLink();  // not decodable: wait for the next link
          continue;
        }
        if (r < 0) continue;  // a gap in the pages: the stream goes on after it
      }
      ogg_page page;
      const int r = ogg_sync_pageout(&sync_, &page);
      if (r == 0) return false;
      if (r < 0) continue;  // skipped bytes that were no page
      // A new logical stream: a chained one, or the headers a server sends after a reconnect.
      // One of a codec we cannot read (or one beside this, such as a picture's) changes nothing.
      if (ogg_page_bos(&page)) {
        const TOggCodec codec =
            OggCodecOf(page.body, static_cast<std::size_t>(std::max<long>(page.body_len, 0)));
        if (codec == TOggCodec::kNone) continue;
        EndLink();
        ogg_stream_init(&stream_, ogg_page_serialno(&page));
        link_ = MakeOggLink(codec);
      }
      if (link_ && ogg_page_serialno(&page) == stream_.serialno) {
        ogg_stream_pagein(&stream_, &page);
        // Pages may continue one packet for ever; a packet larger than any codec makes (a
        // comment header with its pictures included) ends the link rather than the memory.
        if (stream_.body_fill - stream_.body_returned > kMaxOggPacketBytes) EndLink();
      }
    }
  }

 private:
  void EndLink() {
    if (link_) ogg_stream_clear(&stream_);
    link_.reset();
  }

  ogg_sync_state sync_{};
  ogg_stream_state stream_{};  // open while link_ is set
  std::unique_ptr<TOggLink> link_;
};

}  // namespace

std::unique_ptr<TAudioDecoder> MakeOggDecoder() {
  return std::make_unique<TOggStreamDecoder>();
}

}  // namespace netstream
