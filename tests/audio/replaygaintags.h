#pragma once
// ReplayGain tags built byte by byte, for the tests that read them and the tests that hear them:
// ID3v2 TXXX and RVA2 frames, an APEv2 tag, and the gain fields of a LAME extension.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rgtags {

using Bytes = std::string;

inline Bytes Be16(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline Bytes Be32(std::uint32_t v) {
  return Be16(static_cast<std::uint16_t>(v >> 16)) + Be16(static_cast<std::uint16_t>(v));
}
inline Bytes Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
inline Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

// An ID3v2 frame of version 3 or 4 (whose sizes are syncsafe).
inline Bytes Frame(int version, const Bytes& id, const Bytes& body) {
  return id +
         (version == 4 ? Syncsafe(static_cast<std::uint32_t>(body.size()))
                       : Be32(static_cast<std::uint32_t>(body.size()))) +
         Bytes(2, '\0') + body;
}
inline Bytes Id3(int version, const Bytes& frames) {
  return Bytes("ID3") + static_cast<char>(version) + Bytes(2, '\0') +
         Syncsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

enum Encoding { kLatin1 = 0, kUtf16 = 1, kUtf8 = 3 };

// ASCII text in the frame's encoding, with its terminator.
inline Bytes Text(Encoding e, const Bytes& ascii) {
  if (e != kUtf16) return ascii + '\0';
  Bytes out = "\xFF\xFE";  // little-endian BOM
  for (const char c : ascii) out += Bytes{c, '\0'};
  return out + Bytes(2, '\0');
}
inline Bytes Txxx(int version, Encoding e, const Bytes& name, const Bytes& value) {
  return Frame(version, "TXXX", static_cast<char>(e) + Text(e, name) + Text(e, value));
}
// Master volume channel: gain in 1/512 dB, then the peak's bit count and bytes.
inline Bytes Rva2(const Bytes& id, std::int16_t gain, std::uint8_t bits, const Bytes& peak) {
  return Frame(
      4, "RVA2",
      id + '\0' + '\x01' + Be16(static_cast<std::uint16_t>(gain)) + static_cast<char>(bits) + peak);
}

inline Bytes Ape(const std::vector<std::pair<Bytes, Bytes>>& items) {
  Bytes body;
  for (const auto& [key, value] : items)
    body += Le32(static_cast<std::uint32_t>(value.size())) + Le32(0) + key + '\0' + value;
  const auto header = [&](std::uint32_t flags) {
    return Bytes("APETAGEX") + Le32(2000) + Le32(static_cast<std::uint32_t>(body.size() + 32)) +
           Le32(static_cast<std::uint32_t>(items.size())) + Le32(flags) + Bytes(8, '\0');
  };
  return header(0xA0000000u) + body + header(0x80000000u);
}
inline Bytes Id3v1() {
  return "TAG" + Bytes(125, ' ');
}

inline std::uint16_t Crc16(const Bytes& b) {
  std::uint16_t crc = 0;
  for (const char c : b) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}
// LAME gain field: name (1 track, 2 album), originator, and signed tenths of a dB.
inline std::uint16_t LameGain(int name, int tenths) {
  return static_cast<std::uint16_t>((name << 13) | (3 << 10) | (tenths < 0 ? 0x200 : 0) |
                                    (tenths < 0 ? -tenths : tenths));
}
// The peak as LAME writes it: fixed point with 1.0 at 2^23.
inline std::uint32_t LamePeak(double peak) {
  return static_cast<std::uint32_t>(peak * (1 << 23) + 0.5);
}

// Writes the peak and the two gain fields into the LAME extension of the Xing or Info frame
// that starts `file` (an MPEG-1 Layer III frame without CRC, as encoders write it), and signs
// the frame's head anew. False, with `file` unchanged, when it does not start with such a frame.
inline bool SetLameReplayGain(Bytes& file, std::uint32_t peak, std::uint16_t track,
                              std::uint16_t album) {
  if (file.size() < 4 || static_cast<std::uint8_t>(file[0]) != 0xFF ||
      static_cast<std::uint8_t>(file[1]) != 0xFB) {
    return false;
  }
  const bool mono = (static_cast<std::uint8_t>(file[3]) >> 6) == 3;
  const std::size_t x = 4 + (mono ? 17 : 32);
  if (file.size() < x + 8 || (file.compare(x, 4, "Xing") != 0 && file.compare(x, 4, "Info") != 0))
    return false;
  const auto flags = static_cast<std::uint8_t>(file[x + 7]);
  std::size_t p = x + 8;
  if (flags & 1) p += 4;    // frames
  if (flags & 2) p += 4;    // bytes
  if (flags & 4) p += 100;  // seek table
  if (flags & 8) p += 4;    // quality
  constexpr std::size_t kCrcAt = 34;
  if (file.size() < p + kCrcAt + 2) return false;
  file.replace(p + 11, 4, Be32(peak));
  file.replace(p + 15, 2, Be16(track));
  file.replace(p + 17, 2, Be16(album));
  file.replace(p + kCrcAt, 2, Be16(Crc16(file.substr(0, p + kCrcAt))));
  return true;
}

}  // namespace rgtags
