#pragma once
// The audio of an HLS segment as the bytes the stream decoders read (ADTS frames for AAC, MPEG
// audio frames for MP3): from an MPEG transport stream (the program table, its first audio
// stream, that stream's packets joined again), or from a "packed audio" segment, which is those
// frames already, behind an ID3 tag that carries its time stamp. Bytes come from outside: a lost
// sync is found again, a damaged packet or a gap loses only the audio it held, and memory stays
// bounded whatever the input (each reader holds at most a few packets and one table).
//
// Threading: no shared state; one reader is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/streamdecoder.h"

namespace netstream {

inline constexpr std::size_t kTsPacketBytes = 188;

// Splits an MPEG transport stream into the elementary bytes of its first audio stream: the
// first program of the PAT, the first stream of its PMT whose type is ADTS AAC (0x0F) or MPEG
// audio (0x03, 0x04). The codec is fixed by the first PMT that names one; a later PMT may move
// it to another PID, and a stream of another codec is not followed.
class TTsAudioDemuxer {
 public:
  // Appends the audio bytes that `data` completes to *out. All output together is never more
  // than all input.
  void Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);
  // The input has ended: reads what is left in the last packets, as far as it is whole.
  void Finish(std::vector<std::uint8_t>* out);

  // kAac or kMp3 once a PMT named the stream, kUnknown before.
  TAudioFormat format() const { return format_; }
  // Times the packet sync was lost and searched for again.
  std::size_t syncLosses() const { return syncLosses_; }
  // Audio packets dropped for damage: an error flag, scrambling, a bad header, a gap before
  // them in the audio stream, or a PES that does not start as one.
  std::size_t droppedPackets() const { return droppedPackets_; }
  // Input bytes held while waiting for more; never over a few packets.
  std::size_t bufferedBytes() const { return pending_.size() - start_; }

 private:
  void Drain(bool finishing, std::vector<std::uint8_t>* out);
  void Packet(const std::uint8_t* p, std::vector<std::uint8_t>* out);
  void Section(bool start, const std::uint8_t* data, std::size_t size, bool isPat);
  void Table(const std::uint8_t* section, std::size_t size, bool isPat);
  void Payload(bool start, const std::uint8_t* data, std::size_t size,
               std::vector<std::uint8_t>* out);

  std::vector<std::uint8_t> pending_;  // input from start_ on not yet read as packets
  std::size_t start_ = 0;
  bool synced_ = false;

  int pmtPid_ = -1;
  int audioPid_ = -1;
  TAudioFormat format_ = TAudioFormat::kUnknown;
  std::vector<std::uint8_t> sections_[2];  // a PAT [0] or PMT [1] section spanning packets
  int lastCounter_ = -1;                   // continuity counter of the last audio packet

  // The PES being read: its header is gathered first, then its payload goes straight out.
  enum class TPes { kNone, kHeader, kPayload };
  TPes pes_ = TPes::kNone;
  std::vector<std::uint8_t> pesHeader_;
  std::size_t payloadLeft_ = 0;  // from PES_packet_length; 0 means "until the next PES"
  bool payloadBounded_ = false;

  std::size_t syncLosses_ = 0;
  std::size_t droppedPackets_ = 0;
};

// What an HLS segment is, from its first bytes.
enum class TSegmentKind { kUnknown, kMpegTs, kPackedAudio };

// Reads one segment, of either kind: after any leading ID3 tags, a 0x47 sync byte makes it a
// transport stream, an MPEG audio or ADTS frame start a packed-audio segment.
class TSegmentAudioReader {
 public:
  void Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);
  void Finish(std::vector<std::uint8_t>* out);

  // kUnknown until the first bytes after the tags are seen, or when they start neither kind
  // (nothing is output then).
  TSegmentKind kind() const { return kind_; }
  // kAac or kMp3 once known: for packed audio from its first frame header.
  TAudioFormat format() const;
  const TTsAudioDemuxer& demuxer() const { return ts_; }

 private:
  // Fixes the kind from head_ and hands head_ on as the first bytes of that kind.
  void Decide(std::vector<std::uint8_t>* out);

  TSegmentKind kind_ = TSegmentKind::kUnknown;
  bool decided_ = false;
  std::vector<std::uint8_t> head_;  // first bytes, until the kind is known
  std::uint64_t tagBytesLeft_ = 0;  // of an ID3 tag being skipped
  TAudioFormat packedFormat_ = TAudioFormat::kUnknown;
  TTsAudioDemuxer ts_;
};

}  // namespace netstream
