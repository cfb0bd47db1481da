#include "audio/mpegts.h"

#include <algorithm>

namespace netstream {

namespace {

constexpr std::uint8_t kSync = 0x47;
// The longest PSI section (section_length may be at most 1021) with its 3 header bytes.
constexpr std::size_t kMaxSectionBytes = 1024;
// Packets after a candidate sync byte that must start with one too before it is trusted.
constexpr std::size_t kSyncConfirmations = 2;

// CRC-32/MPEG-2 over a whole section, its CRC field included: 0 when the section is intact.
std::uint32_t SectionCrc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

TAudioFormat FormatOfStreamType(std::uint8_t type) {
  switch (type) {
    case 0x0F:
      return TAudioFormat::kAac;
    case 0x03:
    case 0x04:
      return TAudioFormat::kMp3;
    default:
      return TAudioFormat::kUnknown;
  }
}

}  // namespace

void TTsAudioDemuxer::Feed(const std::uint8_t* data, std::size_t size,
                           std::vector<std::uint8_t>* out) {
  if (start_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  pending_.insert(pending_.end(), data, data + size);
  Drain(false, out);
}

void TTsAudioDemuxer::Finish(std::vector<std::uint8_t>* out) {
  Drain(true, out);
  pending_.clear();
  start_ = 0;
}

// Reads whole packets while in sync. Out of sync, a 0x47 counts only when the next packets
// start with one too; until they have arrived the bytes wait, so that where the input was cut
// into pieces never changes what comes out. At the end, the packets that are there suffice.
void TTsAudioDemuxer::Drain(bool finishing, std::vector<std::uint8_t>* out) {
  while (pending_.size() - start_ >= kTsPacketBytes) {
    const std::uint8_t* p = pending_.data() + start_;
    const std::size_t available = pending_.size() - start_;
    if (synced_) {
      if (p[0] == kSync) {
        Packet(p, out);
        start_ += kTsPacketBytes;
        continue;
      }
      synced_ = false;
      ++syncLosses_;
    }
    std::size_t at = 0;
    bool found = false;
    bool waiting = false;
    for (; at + kTsPacketBytes <= available; ++at) {
      if (p[at] != kSync) continue;
      bool confirmed = true;
      for (std::size_t k = 1; k <= kSyncConfirmations; ++k) {
        const std::size_t next = at + k * kTsPacketBytes;
        if (next >= available) {
          waiting = !finishing;
          break;
        }
        if (p[next] != kSync) {
          confirmed = false;
          break;
        }
      }
      if (waiting) break;
      if (confirmed) {
        found = true;
        break;
      }
    }
    start_ += at;
    if (!found) return;
    synced_ = true;
  }
}

void TTsAudioDemuxer::Packet(const std::uint8_t* p, std::vector<std::uint8_t>* out) {
  const bool error = (p[1] & 0x80) != 0;
  const bool unitStart = (p[1] & 0x40) != 0;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  const int scrambling = p[3] >> 6;
  const int adaptation = (p[3] >> 4) & 0x3;
  const int counter = p[3] & 0x0F;
  const bool isAudio = pid == audioPid_;

  // A damaged audio packet breaks the PES it belongs to: the rest of it is dropped.
  const auto damaged = [&] {
    if (!isAudio) return;
    ++droppedPackets_;
    pes_ = TPes::kNone;
  };
  if (error || adaptation == 0) return damaged();
  std::size_t offset = 4;
  bool discontinuity = false;
  if (adaptation & 0x2) {
    const std::size_t length = p[4];
    if (adaptation == 0x3 ? length > 182 : length != 183) return damaged();
    if (length > 0) discontinuity = (p[5] & 0x80) != 0;
    offset = 5 + length;
  }
  if (!(adaptation & 0x1)) return;  // no payload, and the counter does not move
  const std::uint8_t* data = p + offset;
  const std::size_t size = kTsPacketBytes - offset;

  if (pid == 0 || pid == pmtPid_) {
    if (scrambling == 0) Section(unitStart, data, size, pid == 0);
    return;
  }
  if (!isAudio) return;
  if (scrambling != 0) return damaged();
  if (lastCounter_ >= 0 && !discontinuity) {
    if (counter == lastCounter_) return;                             // a repeated packet
    if (counter != ((lastCounter_ + 1) & 0x0F)) pes_ = TPes::kNone;  // packets were lost
  }
  lastCounter_ = counter;
  Payload(unitStart, data, size, out);
}

void TTsAudioDemuxer::Section(bool start, const std::uint8_t* data, std::size_t size, bool isPat) {
  std::vector<std::uint8_t>& section = sections_[isPat ? 0 : 1];
  if (start) {
    // Bytes before the pointer end the section in progress; a new one starts after them.
    const std::size_t pointer = data[0];
    if (pointer + 1 > size) {
      section.clear();
      return;
    }
    if (!section.empty()) Section(false, data + 1, pointer, isPat);
    section.assign(data + 1 + pointer, data + size);
  } else {
    if (section.empty()) return;  // no start seen
    section.insert(section.end(), data, data + std::min(size, kMaxSectionBytes));
  }
  if (section.size() < 3) return;
  const std::size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
  if (length > kMaxSectionBytes || length < 12) {
    section.clear();
    return;
  }
  if (section.size() < length) return;
  std::vector<std::uint8_t> whole(section.begin(), section.begin() + static_cast<long>(length));
  section.clear();
  Table(whole.data(), whole.size(), isPat);
}

void TTsAudioDemuxer::Table(const std::uint8_t* s, std::size_t size, bool isPat) {
  if (SectionCrc(s, size) != 0) return;
  if (s[0] != (isPat ? 0x00 : 0x02) || !(s[1] & 0x80) || !(s[5] & 0x01)) return;
  const std::size_t end = size - 4;  // the CRC
  if (isPat) {
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
      const int program = (s[at] << 8) | s[at + 1];
      if (program == 0) continue;  // the network information table
      const int pid = ((s[at + 2] & 0x1F) << 8) | s[at + 3];
      if (pid != pmtPid_) {
        pmtPid_ = pid;
        sections_[1].clear();
      }
      return;
    }
    return;
  }
  const std::size_t infoLength = ((s[10] & 0x0F) << 8) | s[11];
  for (std::size_t at = 12 + infoLength; at + 5 <= end;) {
    const TAudioFormat format = FormatOfStreamType(s[at]);
    const int pid = ((s[at + 1] & 0x1F) << 8) | s[at + 2];
    const std::size_t descriptors = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
    if (format != TAudioFormat::kUnknown &&
        (format_ == TAudioFormat::kUnknown || format == format_)) {
      format_ = format;
      if (pid != audioPid_) {
        audioPid_ = pid;
        lastCounter_ = -1;
        pes_ = TPes::kNone;
      }
      return;
    }
    at += 5 + descriptors;
  }
}

void TTsAudioDemuxer::Payload(bool start, const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>* out) {
  if (start) {
    pes_ = TPes::kHeader;
    pesHeader_.clear();
    payloadBounded_ = false;
    payloadLeft_ = 0;
  }
  if (pes_ == TPes::kNone) {
    ++droppedPackets_;
    return;
  }
  while (pes_ == TPes::kHeader && size > 0) {
    // 9 fixed bytes, then as many optional ones as the ninth says.
    const std::size_t need = pesHeader_.size() < 9 ? 9 : 9 + pesHeader_[8];
    const std::size_t take = std::min(size, need - pesHeader_.size());
    pesHeader_.insert(pesHeader_.end(), data, data + take);
    data += take;
    size -= take;
    if (pesHeader_.size() == 9) {
      const std::uint8_t* h = pesHeader_.data();
      // A start code, and the '10' marker of the optional header every audio stream has.
      if (h[0] != 0 || h[1] != 0 || h[2] != 1 || (h[6] & 0xC0) != 0x80) {
        pes_ = TPes::kNone;
        ++droppedPackets_;
        return;
      }
      const std::size_t length = (h[4] << 8) | h[5];
      if (length != 0) {
        if (length < 3u + h[8]) {
          pes_ = TPes::kNone;
          ++droppedPackets_;
          return;
        }
        payloadBounded_ = true;
        payloadLeft_ = length - 3 - h[8];
      }
    }
    if (pesHeader_.size() >= 9 && pesHeader_.size() == 9u + pesHeader_[8]) pes_ = TPes::kPayload;
  }
  if (pes_ != TPes::kPayload || size == 0) return;
  std::size_t n = size;
  if (payloadBounded_) {
    n = std::min(n, payloadLeft_);
    payloadLeft_ -= n;
  }
  out->insert(out->end(), data, data + n);
}

void TSegmentAudioReader::Feed(const std::uint8_t* data, std::size_t size,
                               std::vector<std::uint8_t>* out) {
  while (size > 0) {
    if (decided_) {
      if (kind_ == TSegmentKind::kMpegTs) {
        ts_.Feed(data, size, out);
      } else if (kind_ == TSegmentKind::kPackedAudio) {
        out->insert(out->end(), data, data + size);
      }
      return;
    }
    if (tagBytesLeft_ > 0) {
      const std::size_t skip =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, tagBytesLeft_));
      tagBytesLeft_ -= skip;
      data += skip;
      size -= skip;
      continue;
    }
    // An ID3v2 header is ten bytes; the kind is known from fewer.
    const std::size_t take = std::min(size, 10 - head_.size());
    head_.insert(head_.end(), data, data + take);
    data += take;
    size -= take;
    if (head_.size() < 10) return;
    const std::uint8_t* h = head_.data();
    const bool tag = h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
                     ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
    if (tag) {
      const std::uint64_t body = (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) |
                                 (std::uint64_t{h[8]} << 7) | h[9];
      const bool footer = (h[5] & 0x10) != 0;
      tagBytesLeft_ = body + (footer ? 10 : 0);
      head_.clear();
      continue;
    }
    Decide(out);
  }
}

void TSegmentAudioReader::Decide(std::vector<std::uint8_t>* out) {
  decided_ = true;
  std::vector<std::uint8_t> head;
  head.swap(head_);
  if (!head.empty() && head[0] == 0x47) {
    kind_ = TSegmentKind::kMpegTs;
  } else if (head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    kind_ = TSegmentKind::kPackedAudio;
    // The layer bits are 00 in an ADTS header and never in an MPEG audio one.
    packedFormat_ = ((head[1] >> 1) & 0x3) == 0 ? TAudioFormat::kAac : TAudioFormat::kMp3;
  }
  Feed(head.data(), head.size(), out);
}

void TSegmentAudioReader::Finish(std::vector<std::uint8_t>* out) {
  // A segment shorter than a tag header: what it is, from what there is.
  if (!decided_ && tagBytesLeft_ == 0 && !head_.empty()) Decide(out);
  if (kind_ == TSegmentKind::kMpegTs) ts_.Finish(out);
}

TAudioFormat TSegmentAudioReader::format() const {
  switch (kind_) {
    case TSegmentKind::kMpegTs:
      return ts_.format();
    case TSegmentKind::kPackedAudio:
      return packedFormat_;
    default:
      return TAudioFormat::kUnknown;
  }
}

}  // namespace netstream
