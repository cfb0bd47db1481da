// Threading: no threads and no shared state; see replaygain.h.
#include "audio/replaygain.h"

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/taglib.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "audio/mp3length.h"
#include "platform/regularfile.h"

namespace {

std::optional<float> InRange(std::optional<double> value, double low, double high) {
  if (!value || !std::isfinite(*value) || *value < low || *value > high) return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<float> GainInRange(std::optional<double> db) {
  return InRange(db, -replaygain::kMaxGainDb, replaygain::kMaxGainDb);
}
std::optional<float> PeakInRange(std::optional<double> peak) {
  return InRange(peak, 0, replaygain::kMaxPeak);
}

}  // namespace

namespace replaygain {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// [+-]digits[.digits] or [+-].digits, nothing else: no exponent, "inf" or "nan", which
// std::from_chars alone would take.
std::optional<double> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int digits = 0;
  int points = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<float> ParseGain(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2) {
    const std::string_view unit = text.substr(text.size() - 2);
    if ((unit[0] == 'd' || unit[0] == 'D') && (unit[1] == 'b' || unit[1] == 'B')) {
      text = Trim(text.substr(0, text.size() - 2));
    }
  }
  return GainInRange(ParseDecimal(text));
}

std::optional<float> ParsePeak(std::string_view text) {
  return PeakInRange(ParseDecimal(Trim(text)));
}

}  // namespace replaygain

namespace {

using replaygain::ParseGain;
using replaygain::ParsePeak;

// What one source says; the sources are then merged field by field.
struct TSource {
  TReplayGain values;
  // Keeps the first usable value of a field: a later duplicate does not overrule it.
  void Offer(std::optional<float> TReplayGain::*field, std::optional<float> value) {
    if (!(values.*field) && value) values.*field = value;
  }
};

enum class TField { kNone, kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak };

TField FieldOfName(std::string name) {
  // ASCII only: the process's locale (a Turkish dotless i) must not change what a name means.
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (name == "REPLAYGAIN_TRACK_GAIN") return TField::kTrackGain;
  if (name == "REPLAYGAIN_TRACK_PEAK") return TField::kTrackPeak;
  if (name == "REPLAYGAIN_ALBUM_GAIN") return TField::kAlbumGain;
  if (name == "REPLAYGAIN_ALBUM_PEAK") return TField::kAlbumPeak;
  return TField::kNone;
}

void OfferText(TSource& source, TField field, std::string_view text) {
  switch (field) {
    case TField::kTrackGain:
      source.Offer(&TReplayGain::trackGain, ParseGain(text));
      break;
    case TField::kTrackPeak:
      source.Offer(&TReplayGain::trackPeak, ParsePeak(text));
      break;
    case TField::kAlbumGain:
      source.Offer(&TReplayGain::albumGain, ParseGain(text));
      break;
    case TField::kAlbumPeak:
      source.Offer(&TReplayGain::albumPeak, ParsePeak(text));
      break;
    case TField::kNone:
      break;
  }
}

std::string Utf8(const TagLib::String& s) {
  return s.to8Bit(true);
}

void ReadTxxx(const TagLib::ID3v2::Tag& tag, TSource& source) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  const auto it = frames.find("TXXX");
  if (it == frames.end()) return;
  for (TagLib::ID3v2::Frame* frame : it->second) {
    const auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (!txxx) continue;
    const TagLib::StringList fields = txxx->fieldList();  // the description, then the values
    if (fields.size() < 2) continue;
    OfferText(source, FieldOfName(Utf8(fields[0])), Utf8(fields[1]));
  }
}

// RVA2's peak is an unsigned integer of `bits` bits where full scale is 2^(bits - 1), the way
// its writers put a 16-bit sample peak of 32768 for 1.0.
std::optional<float> Rva2Peak(int bits, std::string_view bytes) {
  if (bits == 0) return std::nullopt;
  double value = 0;
  for (const char c : bytes) value = value * 256 + static_cast<unsigned char>(c);
  return PeakInRange(std::ldexp(value, 1 - bits));
}

// The frame's own bytes are read, not the library's list of channels: that list holds any byte
// of the file as a channel type, a value its enumeration does not have.
void ReadRva2(const TagLib::ID3v2::Tag& tag, TSource& source) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  const auto it = frames.find("RVA2");
  if (it == frames.end()) return;
  for (const TagLib::ID3v2::Frame* frame : it->second) {
    const TagLib::ByteVector rendered = frame->render();
    constexpr std::size_t kHeader = 10;
    if (rendered.size() < kHeader || !rendered.startsWith("RVA2")) continue;
    std::string_view body(rendered.data() + kHeader, rendered.size() - kHeader);
    // identification (Latin-1, ended by a zero), then per channel: type, gain as a signed 16-bit
    // count of 1/512 dB, the peak's bit count and its bytes.
    const std::size_t idEnd = body.find('\0');
    if (idEnd == std::string_view::npos) continue;
    std::string id(body.substr(0, idEnd));
    for (char& c : id) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool track = id == "TRACK";
    if (!track && id != "ALBUM") continue;
    body.remove_prefix(idEnd + 1);
    while (body.size() >= 4) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
      const int bits = p[3];
      const std::size_t peakBytes = (static_cast<std::size_t>(bits) + 7) / 8;
      if (body.size() < 4 + peakBytes) break;
      if (p[0] == 1) {  // the master volume
        const auto index = static_cast<std::int16_t>((p[1] << 8) | p[2]);
        source.Offer(track ? &TReplayGain::trackGain : &TReplayGain::albumGain,
                     GainInRange(index / 512.0));
        source.Offer(track ? &TReplayGain::trackPeak : &TReplayGain::albumPeak,
                     Rva2Peak(bits, body.substr(4, peakBytes)));
        break;
      }
      body.remove_prefix(4 + peakBytes);
    }
  }
}

void ReadApe(const TagLib::APE::Tag& tag, TSource& source) {
  for (const auto& [key, item] : tag.itemListMap()) {
    if (item.type() != TagLib::APE::Item::Text) continue;
    const TagLib::StringList values = item.values();
    if (values.isEmpty()) continue;
    OfferText(source, FieldOfName(Utf8(key)), Utf8(values.front()));
  }
}

std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}

// Bytes taken by the ID3v2 tags at the start of `bytes` (a file may carry several one after
// another); more than `bytes` holds when the last of them is cut off.
std::uint64_t Id3v2Length(std::string_view bytes, int maxTags = 8) {
  std::uint64_t at = 0;
  for (int i = 0; i < maxTags && at + 10 <= bytes.size(); ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) {
      break;
    }
    const std::uint64_t size = (std::uint64_t{p[6]} << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
    at += 10 + size + ((p[5] & 0x10) != 0 ? 10 : 0);  // a 2.4 footer repeats the header
  }
  return at;
}

// The check LAME writes over its info frame: CRC-16 with the polynomial 0x8005, bits reflected,
// starting from zero.
std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
  }
  return crc;
}

// LAME has stored the peak since 2003 as a fixed-point number with 1.0 at 2^23, although the
// tag's description calls it a float. The two readings cannot both give a usable peak (a float
// from 0.0001 to 16 is at least 0x38D1B717 as an integer, far past 16 * 2^23), so the fixed point
// is tried first and the float second. Zero means the encoder did not measure it.
std::optional<float> LamePeak(std::uint32_t raw) {
  if (raw == 0) return std::nullopt;
  if (const std::optional<float> fixed = PeakInRange(std::ldexp(static_cast<double>(raw), -23)))
    return fixed;
  const float asFloat = std::bit_cast<float>(raw);
  if (!(asFloat > 0)) return std::nullopt;
  return PeakInRange(asFloat);
}

void ReadLame(std::string_view bytes, TSource& source) {
  const std::uint64_t start = Id3v2Length(bytes);
  if (start >= bytes.size()) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start;
  const std::size_t size = bytes.size() - start;
  mp3::TStreamInfo info;
  if (!mp3::ParseStreamStart(data, size, 0, static_cast<std::int64_t>(size), &info) ||
      info.tag != mp3::TStreamInfo::kXing) {
    return;
  }
  const mp3::TFrameHeader& h = info.header;
  const std::uint8_t* frame = data + info.firstFrame;
  const std::size_t end = std::min(size - static_cast<std::size_t>(info.firstFrame),
                                   static_cast<std::size_t>(h.frameBytes));
  const std::size_t side =
      h.version == 10 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  for (const std::size_t x : {4 + side, 6 + side}) {
    if (x + 8 > end) return;
    if (std::memcmp(frame + x, "Xing", 4) != 0 && std::memcmp(frame + x, "Info", 4) != 0) continue;
    const std::uint32_t flags = Be32(frame + x + 4);
    std::size_t p = x + 8;
    if (flags & 1) p += 4;    // frames
    if (flags & 2) p += 4;    // bytes
    if (flags & 4) p += 100;  // seek table
    if (flags & 8) p += 4;    // quality
    // The extension: encoder name (9), revision and method (1), lowpass (1), peak (4), track
    // and album gain (2 each), ... and at 34 the check of all the frame before it.
    constexpr std::size_t kCrcAt = 34;
    if (p + kCrcAt + 2 > end) return;
    if (!std::all_of(frame + p, frame + p + 4, [](std::uint8_t c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        })) {
      return;
    }
    if (Crc16(frame, p + kCrcAt) != Be16(frame + p + kCrcAt)) return;
    source.Offer(&TReplayGain::trackPeak, LamePeak(Be32(frame + p + 11)));
    for (const std::size_t at : {p + 15, p + 17}) {
      // name (3 bits: 1 track, 2 album), originator (3 bits, 0 = not set), sign, 0.1 dB (9 bits)
      const std::uint16_t field = Be16(frame + at);
      const int name = field >> 13;
      const int originator = (field >> 10) & 7;
      if (originator == 0 || (name != 1 && name != 2)) continue;
      const double db = ((field & 0x200) != 0 ? -1 : 1) * (field & 0x1FF) / 10.0;
      source.Offer(name == 1 ? &TReplayGain::trackGain : &TReplayGain::albumGain, GainInRange(db));
    }
    return;
  }
}

// Which source wins, field by field, when several hold a value:
//  1. ID3v2 TXXX: what today's taggers and scanning players write, and what they rewrite when
//     the user analyses again.
//  2. APEv2: what the older MP3 gain tools write; explicit and rewritten on each analysis too,
//     but next to a TXXX value it is the older of the two.
//  3. RVA2: a standard frame, but written by few and older tools, whose peak encoding varies.
//  4. The LAME header: measured at encoding and never updated by later tagging (nor by an edit of
//     the audio), with 0.1 dB steps; the last resort.
// An unusable value in one source does not hide the field: the next source is asked.
TReplayGain Merge(std::initializer_list<const TSource*> inOrder) {
  TReplayGain merged;
  for (auto field : {&TReplayGain::trackGain, &TReplayGain::trackPeak, &TReplayGain::albumGain,
                     &TReplayGain::albumPeak}) {
    for (const TSource* source : inOrder) {
      if (source->values.*field) {
        merged.*field = source->values.*field;
        break;
      }
    }
  }
  return merged;
}

}  // namespace

namespace {

// `bytes` holds a file whole or its head and tail put together; the first `headSize` of them are
// the file's own start. `apeWhole` is false when an APEv2 tag is known to begin before the tail.
TReplayGain ReadParts(std::string_view bytes, std::uint64_t headSize, bool apeWhole) {
  TSource txxx, ape, rva2, lame;
  if (!bytes.empty() && bytes.size() <= std::numeric_limits<unsigned int>::max()) {
    TagLib::ByteVectorStream stream(
        TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
#if TAGLIB_MAJOR_VERSION >= 2
    TagLib::MPEG::File file(&stream, false);
#else
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
#endif
    if (file.isValid()) {
      // The library reads what there is of a tag that runs past the end of its bytes, down to a
      // value cut in half ("-6.54 dB" read as "-6."): such a tag, from a truncated file or too
      // large to be read whole, is not used. Only the file's first tag is taken.
      const TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(false);
      if (id3 && bytes.starts_with("ID3") && id3->header()->completeTagSize() <= headSize) {
        ReadTxxx(*id3, txxx);
        ReadRva2(*id3, rva2);
      }
      const TagLib::APE::Tag* apeTag = apeWhole ? file.APETag(false) : nullptr;
      if (apeTag) ReadApe(*apeTag, ape);
    }
  }
  ReadLame(bytes.substr(0, headSize), lame);  // the first frame is in the head
  return Merge({&txxx, &ape, &rva2, &lame});
}

}  // namespace

TReplayGain ReadReplayGain(std::string_view bytes) {
  return ReadParts(bytes, bytes.size(), true);
}

TReplayGain ReadReplayGainFile(const QString& path) {
  // The head holds the ID3v2 tags and then the first frame, which may stand after some junk; the
  // tail holds an APEv2 tag and an ID3v1 tag. Tags past kMaxTagBytes (a large picture) are read
  // only that far.
  constexpr std::size_t kHeadBytes = 64 * 1024 + 4096;
  constexpr std::size_t kTailBytes = 64 * 1024;
  constexpr std::uint64_t kMaxTagBytes = 16 * 1024 * 1024;
  std::string head;
  off_t fileSize = 0;
  if (platform::readRegularFileRange(path, head, 0, kHeadBytes, &fileSize) != 0) return {};
  const std::uint64_t id3 = std::min(Id3v2Length(head), kMaxTagBytes);
  if (id3 + kHeadBytes > head.size() && head.size() < static_cast<std::uint64_t>(fileSize)) {
    if (platform::readRegularFileRange(path, head, 0, id3 + kHeadBytes, &fileSize) != 0) return {};
  }
  const auto size = static_cast<std::uint64_t>(fileSize);
  if (size <= head.size()) return ReadReplayGain(head);
  bool apeWhole = true;

  const auto readTail = [&](std::uint64_t want, std::string& tail) {
    const std::uint64_t from = size - std::min(want, size - head.size());
    return platform::readRegularFileRange(path, tail, static_cast<off_t>(from), size - from,
                                          &fileSize) == 0;
  };
  std::string tail;
  if (!readTail(kTailBytes, tail)) return {};
  // An APEv2 footer at the very end or before an ID3v1 tag says how long the tag is.
  const bool id3v1 = tail.size() >= 128 && tail.compare(tail.size() - 128, 3, "TAG") == 0;
  const std::size_t footerEnd = tail.size() - (id3v1 ? 128 : 0);
  if (footerEnd >= 32 && tail.compare(footerEnd - 32, 8, "APETAGEX") == 0) {
    const auto* footer = reinterpret_cast<const std::uint8_t*>(tail.data() + footerEnd - 32);
    const std::uint64_t tagSize = Le32(footer + 12);  // items and footer
    apeWhole = tagSize <= kMaxTagBytes;
    const std::uint64_t need = std::min(tagSize, kMaxTagBytes) + 32 + (id3v1 ? 128 : 0);
    if (need > tail.size() && !readTail(need, tail)) return {};
  }
  return ReadParts(head + tail, head.size(), apeWhole);
}

float ReplayGainFactor(const TReplayGain& values, const TReplayGainSettings& settings) {
  if (settings.mode == TReplayGainMode::Off) return 1.0f;
  const auto clampDb = [](float db) {
    return std::isfinite(db)
               ? std::clamp(db, TReplayGainSettings::kMinDb, TReplayGainSettings::kMaxDb)
               : 0.0f;
  };
  std::optional<float> gain = values.trackGain;
  std::optional<float> peak = values.trackPeak;
  if (settings.mode == TReplayGainMode::Album && values.albumGain) {
    gain = values.albumGain;
    // The track's own peak still bounds what this file can take: the album's, which should be
    // the higher, can come from another tag or a stale analysis and be lower.
    if (values.albumPeak && (!peak || *values.albumPeak > *peak)) peak = values.albumPeak;
  }
  if (!gain) return std::pow(10.0f, clampDb(settings.untaggedDb) / 20.0f);
  float factor = std::pow(10.0f, (*gain + clampDb(settings.preampDb)) / 20.0f);
  if (settings.preventClipping && peak && *peak > 0.0f) factor = std::min(factor, 1.0f / *peak);
  return factor;
}
