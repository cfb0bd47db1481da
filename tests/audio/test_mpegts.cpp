// The audio of HLS segments: MPEG transport streams and packed-audio segments made by ffmpeg,
// whole, in pieces, damaged and cut, read into the bytes the stream decoders take; what those
// decoders make of them is measured (pitch and length), not assumed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/mpegts.h"
#include "audio/streamdecoder.h"
#include "tests/audio/soundmonitor.h"
#include "tests/audio/streamfixtures.h"

namespace {

using netstream::kTsPacketBytes;
using netstream::TAudioFormat;
using netstream::TSegmentKind;
using Bytes = std::vector<std::uint8_t>;

constexpr int kAudioPid = 0x100;  // where ffmpeg's muxer puts the first stream

Bytes ToBytes(const QByteArray& a) {
  return Bytes(a.begin(), a.end());
}

// A tone made by ffmpeg with `args` (codec and container) after the sine source.
Bytes Made(const QString& name, int hz, int seconds, const QStringList& args) {
  const QStringList source = {
      QStringLiteral("-f"),
      QStringLiteral("lavfi"),
      QStringLiteral("-i"),
      QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(hz).arg(seconds),
      QStringLiteral("-ac"),
      QStringLiteral("2")};
  const QString path = mp3test::Made(name, source + args);
  return path.isEmpty() ? Bytes() : ToBytes(mp3test::ReadAll(path));
}

QStringList Args(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '));
}

Bytes AacTs(int hz = 440) {
  return Made(QStringLiteral("ts_aac_%1.ts").arg(hz), hz, 6, Args("-c:a aac -b:a 128k -f mpegts"));
}
Bytes Mp3Ts() {
  return Made(QStringLiteral("ts_mp3.ts"), 440, 6, Args("-c:a libmp3lame -b:a 128k -f mpegts"));
}

// Runs `bytes` through a demuxer in pieces of `piece` bytes.
struct Demuxed {
  Bytes out;
  TAudioFormat format = TAudioFormat::kUnknown;
  std::size_t syncLosses = 0;
  std::size_t droppedPackets = 0;
  std::size_t mostBuffered = 0;
};
Demuxed Demux(const Bytes& bytes, std::size_t piece = 4096) {
  netstream::TTsAudioDemuxer demuxer;
  Demuxed d;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    demuxer.Feed(bytes.data() + at, n, &d.out);
    EXPECT_LE(d.out.size(), at + n) << "more out than in";
    d.mostBuffered = std::max(d.mostBuffered, demuxer.bufferedBytes());
  }
  demuxer.Finish(&d.out);
  d.format = demuxer.format();
  d.syncLosses = demuxer.syncLosses();
  d.droppedPackets = demuxer.droppedPackets();
  return d;
}

// What a stream decoder makes of elementary bytes.
struct Decoded {
  netstream::TPcmFormat format;
  std::vector<std::int16_t> samples;
  double Seconds() const {
    return format.rate == 0 ? 0
                            : static_cast<double>(samples.size()) / format.channels / format.rate;
  }
  // The pitch of one second ending half a second before the end (an encoder rings on).
  double Hz() const {
    if (format.rate == 0) return 0;
    const auto frames = samples.size() / static_cast<std::size_t>(format.channels);
    const auto skip = static_cast<std::size_t>(format.rate / 2);
    const std::size_t end = frames > skip ? frames - skip : 0;
    const std::size_t take = std::min(end, static_cast<std::size_t>(format.rate));
    std::vector<float> mono;
    for (std::size_t f = end - take; f < end; ++f) {
      mono.push_back(samples[f * static_cast<std::size_t>(format.channels)] / 32768.0f);
    }
    return soundtest::Analyse(mono).hz;
  }
};
Decoded Decode(TAudioFormat format, const Bytes& bytes) {
  Decoded d;
  auto decoder = netstream::MakeAudioDecoder(format);
  EXPECT_NE(decoder, nullptr);
  if (!decoder) return d;
  std::vector<std::int16_t> pcm;
  for (std::size_t at = 0; at < bytes.size(); at += 4096) {
    decoder->Feed(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
    netstream::TPcmFormat f;
    while (decoder->Decode(&pcm, &f)) {
      if (pcm.empty()) continue;
      d.format = f;
      d.samples.insert(d.samples.end(), pcm.begin(), pcm.end());
    }
  }
  return d;
}

int PidOf(const std::uint8_t* packet) {
  return ((packet[1] & 0x1F) << 8) | packet[2];
}

// The packets of `ts` with `change` applied to each (its index and bytes); a packet `change`
// returns false for is left out.
template <typename Change>
Bytes EachPacket(const Bytes& ts, Change change) {
  Bytes out;
  for (std::size_t at = 0; at + kTsPacketBytes <= ts.size(); at += kTsPacketBytes) {
    Bytes packet(ts.begin() + static_cast<long>(at),
                 ts.begin() + static_cast<long>(at + kTsPacketBytes));
    if (change(at / kTsPacketBytes, packet)) out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

Bytes Garbage(std::size_t size, unsigned seed) {
  const std::string g = streamtest::Garbage(size, seed);
  return Bytes(g.begin(), g.end());
}

// Both codecs, whole and in pieces of any size: the same bytes come out, and they decode to the
// six seconds of 440 Hz that went in.
TEST(MpegTs, DemuxesAacAndMp3ThatDecodeToTheTone) {
  struct Case {
    const char* what;
    Bytes ts;
    TAudioFormat format;
  };
  const Case cases[] = {{"AAC", AacTs(), TAudioFormat::kAac}, {"MP3", Mp3Ts(), TAudioFormat::kMp3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.ts.size(), 100 * kTsPacketBytes);
    const Demuxed whole = Demux(c.ts, c.ts.size());
    EXPECT_EQ(whole.format, c.format);
    EXPECT_EQ(whole.syncLosses, 0u);
    EXPECT_EQ(whole.droppedPackets, 0u);
    for (std::size_t piece : {1u, 187u, 189u, 4096u}) {
      SCOPED_TRACE(piece);
      const Demuxed d = Demux(c.ts, piece);
      EXPECT_TRUE(d.out == whole.out);
      EXPECT_LE(d.mostBuffered, 3 * kTsPacketBytes);
    }
    const Decoded decoded = Decode(c.format, whole.out);
    EXPECT_EQ(decoded.format, (netstream::TPcmFormat{44100, 2}));
    EXPECT_NEAR(decoded.Seconds(), 6, 0.1);
    EXPECT_NEAR(decoded.Hz(), 440, 3);
  }
}

// Of two audio streams the first is followed; a codec we do not decode gives nothing.
TEST(MpegTs, FollowsTheFirstAudioStreamItCanDecode) {
  const QString second =
      mp3test::Made(QStringLiteral("ts_880.wav"),
                    Args("-f lavfi -i sine=frequency=880:sample_rate=44100:duration=6 -ac 2"));
  ASSERT_FALSE(second.isEmpty());
  const Bytes two = Made(QStringLiteral("ts_two.ts"), 440, 6,
                         QStringList{QStringLiteral("-i"), second} +
                             Args("-map 0 -map 1 -c:a aac -b:a 128k -f mpegts"));
  const Demuxed d = Demux(two);
  ASSERT_EQ(d.format, TAudioFormat::kAac);
  EXPECT_NEAR(Decode(d.format, d.out).Hz(), 440, 3);
  EXPECT_NEAR(Decode(d.format, d.out).Seconds(), 6, 0.1) << "the second stream did not mix in";

  const Demuxed ac3 = Demux(Made(QStringLiteral("ts_ac3.ts"), 440, 2, Args("-c:a ac3 -f mpegts")));
  EXPECT_EQ(ac3.format, TAudioFormat::kUnknown);
  EXPECT_TRUE(ac3.out.empty());
}

// Damage loses only the audio it touched: junk between packets (sync found again), lost and
// flagged packets (the broken PES dropped), and what follows plays at its pitch.
TEST(MpegTs, GoesOnAfterDamage) {
  const Bytes ts = AacTs();
  const Demuxed clean = Demux(ts);
  ASSERT_FALSE(clean.out.empty());

  Bytes junk;
  for (std::size_t at = 0; at < ts.size(); at += kTsPacketBytes) {
    junk.insert(junk.end(), ts.begin() + static_cast<long>(at),
                ts.begin() + static_cast<long>(std::min(ts.size(), at + kTsPacketBytes)));
    const std::size_t packet = at / kTsPacketBytes;
    if (packet == 100) junk.insert(junk.end(), 37, 0x47);  // sync bytes that lead nowhere
    if (packet == 400) {
      const Bytes g = Garbage(5000, 2);
      junk.insert(junk.end(), g.begin(), g.end());
    }
  }
  int audioPackets = 0;
  const Bytes lost = EachPacket(ts, [&](std::size_t, Bytes& p) {
    return PidOf(p.data()) != kAudioPid || ++audioPackets % 40 != 0;  // every 40th one lost
  });
  const Bytes flagged = EachPacket(ts, [](std::size_t i, Bytes& p) {
    if (PidOf(p.data()) == kAudioPid && i % 50 == 0) p[1] |= 0x80;  // transport error
    return true;
  });
  const Bytes scrambled = EachPacket(ts, [](std::size_t i, Bytes& p) {
    if (PidOf(p.data()) == kAudioPid && i % 50 == 0) p[3] |= 0x80;
    return true;
  });
  // A packet sent twice (which the standard allows once) is read once: here the first packet
  // of every PES.
  Bytes twice;
  EachPacket(ts, [&](std::size_t, Bytes& p) {
    twice.insert(twice.end(), p.begin(), p.end());
    if (PidOf(p.data()) == kAudioPid && (p[1] & 0x40))
      twice.insert(twice.end(), p.begin(), p.end());
    return false;
  });
  ASSERT_GT(twice.size(), ts.size() + 10 * kTsPacketBytes);
  EXPECT_TRUE(Demux(twice).out == clean.out);

  struct Case {
    const char* what;
    const Bytes& bytes;
    bool losesSync;
  };
  const Case cases[] = {{"junk between packets", junk, true},
                        {"lost packets", lost, false},
                        {"packets flagged as damaged", flagged, false},
                        {"scrambled packets", scrambled, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Demuxed d = Demux(c.bytes, 1000);
    EXPECT_TRUE(d.out == Demux(c.bytes, 1).out);
    EXPECT_EQ(d.syncLosses > 0, c.losesSync);
    EXPECT_GT(d.droppedPackets + d.syncLosses, 0u);
    EXPECT_LT(d.out.size(), clean.out.size());
    EXPECT_GT(d.out.size(), clean.out.size() * 8 / 10);
    const Decoded decoded = Decode(d.format, d.out);
    EXPECT_NEAR(decoded.Hz(), 440, 3);
    EXPECT_GT(decoded.Seconds(), 4.5);
  }
}

// A cut anywhere, even mid-packet, gives a first part of what the whole gives.
TEST(MpegTs, ACutStreamGivesTheFirstPartOfTheWhole) {
  const Bytes ts = Mp3Ts();
  const Demuxed whole = Demux(ts);
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{100}, 50 * kTsPacketBytes + 77, ts.size() / 2, ts.size() - 1}) {
    SCOPED_TRACE(cut);
    const Demuxed part = Demux(Bytes(ts.begin(), ts.begin() + static_cast<long>(cut)));
    ASSERT_LE(part.out.size(), whole.out.size());
    EXPECT_TRUE(std::equal(part.out.begin(), part.out.end(), whole.out.begin()));
    if (cut > ts.size() / 3) {
      EXPECT_GT(part.out.size(), whole.out.size() / 3);
    }
  }
}

// Inputs made to make a reader hold or give more: lying PES lengths, endless packets of
// adaptation field alone, a torn table, random bytes. Memory stays at a few packets, nothing
// is given that was not in the input, and real audio after them still comes through.
TEST(MpegTs, HostileInputStaysBounded) {
  const Bytes ts = AacTs();
  const Demuxed clean = Demux(ts);
  const auto pesLength = [&](unsigned length) {
    return EachPacket(ts, [&](std::size_t, Bytes& p) {
      if (PidOf(p.data()) == kAudioPid && (p[1] & 0x40)) {
        const std::size_t at = (p[3] & 0x20) ? 5 + p[4] : 4;
        EXPECT_EQ(p[at + 3], 0xC0);
        p[at + 4] = static_cast<std::uint8_t>(length >> 8);
        p[at + 5] = static_cast<std::uint8_t>(length);
      }
      return true;
    });
  };
  // Adaptation-field-only packets for the audio PID, after the tables are known.
  Bytes stuffed(ts.begin(), ts.begin() + 10 * kTsPacketBytes);
  for (int i = 0; i < 20000; ++i) {
    Bytes packet(kTsPacketBytes, 0xFF);
    packet[0] = 0x47;
    packet[1] = kAudioPid >> 8;
    packet[2] = kAudioPid & 0xFF;
    packet[3] = 0x20;
    packet[4] = 183;
    packet[5] = 0x00;
    stuffed.insert(stuffed.end(), packet.begin(), packet.end());
  }
  stuffed.insert(stuffed.end(), ts.begin() + 10 * kTsPacketBytes, ts.end());

  const Demuxed shortPes = Demux(pesLength(20));
  EXPECT_GT(shortPes.out.size(), 0u);
  EXPECT_LT(shortPes.out.size(), clean.out.size() / 4) << "no more than each PES said it held";
  EXPECT_TRUE(Demux(pesLength(0xFFFF)).out == clean.out) << "a PES ends where the next starts";
  EXPECT_TRUE(Demux(pesLength(0)).out == clean.out) << "0: unbounded, read to the next PES";
  const Demuxed afOnly = Demux(stuffed, 65536);
  EXPECT_TRUE(afOnly.out == clean.out);
  EXPECT_LE(afOnly.mostBuffered, 3 * kTsPacketBytes);

  Bytes noise = Garbage(4 << 20, 9);
  for (std::size_t at = 0; at < noise.size(); at += kTsPacketBytes) noise[at] = 0x47;
  const Demuxed garbage = Demux(noise, 65536);
  EXPECT_TRUE(garbage.out.empty()) << "no table passes its CRC";
  EXPECT_EQ(garbage.format, TAudioFormat::kUnknown);
  EXPECT_LE(garbage.mostBuffered, 3 * kTsPacketBytes);

  // A program table whose stream type was damaged from AAC to MPEG audio fails its CRC and is
  // not read: the AAC bytes must never go out as MP3.
  bool changed = false;
  const Bytes badTable = EachPacket(ts, [&](std::size_t, Bytes& p) {
    const std::uint8_t aacEntry[] = {0x0F, 0xE0 | (kAudioPid >> 8), kAudioPid & 0xFF};
    const auto it = std::search(p.begin() + 4, p.end(), std::begin(aacEntry), std::end(aacEntry));
    if (!changed && PidOf(p.data()) != kAudioPid && it != p.end()) {
      *it = 0x03;
      changed = true;
    }
    return true;
  });
  ASSERT_TRUE(changed);
  const Demuxed unread = Demux(badTable);
  EXPECT_NE(unread.format, TAudioFormat::kMp3);
  ASSERT_LE(unread.out.size(), clean.out.size());
  EXPECT_TRUE(std::equal(unread.out.rbegin(), unread.out.rend(), clean.out.rbegin()))
      << "at most what follows a later, sound table";
}

// An ID3v2.4 tag holding the PRIV time stamp frame packed-audio segments open with.
Bytes TimestampTag(bool footer = false) {
  const std::string owner = "com.apple.streaming.transportStreamTimestamp";
  Bytes frame = {'P', 'R', 'I', 'V', 0, 0, 0, 0, 0, 0};
  frame.insert(frame.end(), owner.begin(), owner.end());
  frame.push_back(0);
  for (int i = 0; i < 8; ++i) frame.push_back(i == 7 ? 0x5A : 0);
  frame[7] = static_cast<std::uint8_t>(frame.size() - 10);
  Bytes tag = {'I', 'D',
               '3', 4,
               0,   static_cast<std::uint8_t>(footer ? 0x10 : 0),
               0,   0,
               0,   static_cast<std::uint8_t>(frame.size())};
  tag.insert(tag.end(), frame.begin(), frame.end());
  if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, tag[9]});
  return tag;
}

struct Read {
  Bytes out;
  TSegmentKind kind = TSegmentKind::kUnknown;
  TAudioFormat format = TAudioFormat::kUnknown;
};
Read ReadSegment(const Bytes& bytes, std::size_t piece) {
  netstream::TSegmentAudioReader reader;
  Read r;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), &r.out);
  }
  reader.Finish(&r.out);
  r.kind = reader.kind();
  r.format = reader.format();
  return r;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Packed audio is the frames behind their time stamp tag: the tag goes, the frames stay as they
// are; a transport stream segment is demuxed; anything else gives nothing.
TEST(HlsSegment, ReadsPackedAudioAndTransportStreams) {
  const Bytes adts = Made(QStringLiteral("packed.aac"), 440, 3, Args("-c:a aac -b:a 96k -f adts"));
  const Bytes mp3 = Made(QStringLiteral("packed.mp3"), 440, 3,
                         Args("-c:a libmp3lame -b:a 96k -id3v2_version 0 -write_xing 0 -f mp3"));
  const Bytes ts = AacTs();
  ASSERT_FALSE(adts.empty() || mp3.empty() || ts.empty());
  ASSERT_EQ(mp3[0], 0xFF);
  const Bytes bigTag = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};  // 256 MiB, then cut
  struct Case {
    const char* what;
    Bytes segment;
    TSegmentKind kind;
    TAudioFormat format;
    Bytes expected;
  };
  const Case cases[] = {
      {"ADTS behind the time stamp", Join({TimestampTag(), adts}), TSegmentKind::kPackedAudio,
       TAudioFormat::kAac, adts},
      {"MP3 behind the time stamp", Join({TimestampTag(), mp3}), TSegmentKind::kPackedAudio,
       TAudioFormat::kMp3, mp3},
      {"a tag with a footer, then another", Join({TimestampTag(true), TimestampTag(), adts}),
       TSegmentKind::kPackedAudio, TAudioFormat::kAac, adts},
      {"ADTS without a tag", adts, TSegmentKind::kPackedAudio, TAudioFormat::kAac, adts},
      {"a transport stream", ts, TSegmentKind::kMpegTs, TAudioFormat::kAac, Demux(ts).out},
      {"an HTML page",
       Bytes{'<', 'h', 't', 'm', 'l', '>', ' ', ' ', ' ', ' ', ' ', ' '},
       TSegmentKind::kUnknown,
       TAudioFormat::kUnknown,
       {}},
      {"a tag that never ends",
       Join({bigTag, adts}),
       TSegmentKind::kUnknown,
       TAudioFormat::kUnknown,
       {}},
      {"three bytes of ADTS", Bytes(adts.begin(), adts.begin() + 3), TSegmentKind::kPackedAudio,
       TAudioFormat::kAac, Bytes(adts.begin(), adts.begin() + 3)},
      {"nothing", {}, TSegmentKind::kUnknown, TAudioFormat::kUnknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 30}) {
      SCOPED_TRACE(piece);
      const Read r = ReadSegment(c.segment, piece);
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_EQ(r.format, c.format);
      EXPECT_TRUE(r.out == c.expected);
    }
  }
  const Decoded packed =
      Decode(TAudioFormat::kMp3, ReadSegment(Join({TimestampTag(), mp3}), 500).out);
  EXPECT_NEAR(packed.Hz(), 440, 3);
  EXPECT_NEAR(packed.Seconds(), 3, 0.1);
}

// The segments of a real HLS stream, each read on its own and decoded one after another, play
// the whole tone.
TEST(HlsSegment, TheSegmentsOfAnHlsStreamPlayTheTone) {
  const QString list = mp3test::Made(
      QStringLiteral("segments.m3u8"),
      Args("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -ac 2 -c:a aac -b:a 128k "
           "-f hls -hls_time 2 -hls_list_size 0"));
  ASSERT_FALSE(list.isEmpty());
  const QDir dir = QFileInfo(list).dir();
  Bytes audio;
  int segments = 0;
  for (;; ++segments) {
    const QString path = dir.filePath(QStringLiteral("segments%1.ts").arg(segments));
    if (!QFileInfo::exists(path)) break;
    const Read r = ReadSegment(ToBytes(mp3test::ReadAll(path)), 1316);
    EXPECT_EQ(r.kind, TSegmentKind::kMpegTs);
    EXPECT_EQ(r.format, TAudioFormat::kAac);
    audio.insert(audio.end(), r.out.begin(), r.out.end());
  }
  EXPECT_EQ(segments, 3);
  const Decoded decoded = Decode(TAudioFormat::kAac, audio);
  EXPECT_NEAR(decoded.Seconds(), 5, 0.1);
  EXPECT_NEAR(decoded.Hz(), 440, 3);
}

}  // namespace
