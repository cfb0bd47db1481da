// Recognising a stream's format from its first bytes, and decoding each format from bytes that
// arrive in pieces, damaged or not. Tones made by ffmpeg; the pitch is measured on the output.
#include <gtest/gtest.h>
#include <malloc.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/streamdecoder.h"
#include "tests/audio/soundmonitor.h"
#include "tests/audio/streamfixtures.h"

namespace {

using netstream::TAudioFormat;
using netstream::TPcmFormat;
using streamtest::Bytes;
using streamtest::Garbage;
using streamtest::Kind;
using streamtest::PlayedRate;
using streamtest::Tone;

// One run of samples of one format, in the order they came out.
struct Segment {
  TPcmFormat format;
  std::vector<std::int16_t> samples;

  std::size_t Frames() const { return samples.size() / static_cast<std::size_t>(format.channels); }
  // One second as mono floats for the analysis of the sound tests, ending half a second
  // before the end: an encoder's last frames ring on past the tone.
  std::vector<float> MonoNearEnd() const {
    const std::size_t frames = Frames();
    const auto skip = static_cast<std::size_t>(format.rate / 2);
    const std::size_t end = frames > skip ? frames - skip : 0;
    const std::size_t take = std::min(end, static_cast<std::size_t>(format.rate));
    std::vector<float> mono;
    for (std::size_t f = end - take; f < end; ++f) {
      float sum = 0;
      for (int c = 0; c < format.channels; ++c)
        sum += samples[f * static_cast<std::size_t>(format.channels) + static_cast<std::size_t>(c)];
      mono.push_back(sum / format.channels / 32768.0f);
    }
    return mono;
  }
  // The pitch near the end; the analysis counts in samples of its own rate.
  double Hz() const {
    return soundtest::Analyse(MonoNearEnd()).hz * static_cast<double>(format.rate) /
           soundtest::kRecordRate;
  }
};

// Feeds `bytes` in pieces of `piece` bytes, decoding all it can after each.
std::vector<Segment> DecodeAll(TAudioFormat format, const std::string& bytes, std::size_t piece) {
  std::vector<Segment> out;
  auto decoder = netstream::MakeAudioDecoder(format);
  EXPECT_NE(decoder, nullptr);
  if (!decoder) return out;
  std::vector<std::int16_t> pcm;
  TPcmFormat pcmFormat;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    decoder->Feed(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n);
    while (decoder->Decode(&pcm, &pcmFormat)) {
      if (pcm.empty()) continue;
      EXPECT_GT(pcmFormat.channels, 0);
      EXPECT_EQ(pcm.size() % static_cast<std::size_t>(pcmFormat.channels), 0u);
      if (out.empty() || !(out.back().format == pcmFormat)) out.push_back({pcmFormat, {}});
      out.back().samples.insert(out.back().samples.end(), pcm.begin(), pcm.end());
    }
  }
  return out;
}

TAudioFormat Detect(const std::string& bytes, const char* contentType = "") {
  return netstream::DetectAudioFormat(
      contentType, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TAudioFormat FormatOf(Kind kind) {
  switch (kind) {
    case Kind::kMp3:
      return TAudioFormat::kMp3;
    case Kind::kAac:
      return TAudioFormat::kAac;
    case Kind::kVorbis:
    case Kind::kOpus:
    case Kind::kOggFlac:
      return TAudioFormat::kOgg;
    default:
      return TAudioFormat::kUnknown;
  }
}

TEST(StreamFormat, IsKnownFromTheFirstBytes) {
  const std::string mp3 = Bytes(Tone(Kind::kMp3, 440));
  const std::string aac = Bytes(Tone(Kind::kAac, 440));
  const std::string ogg = Bytes(Tone(Kind::kVorbis, 440));
  ASSERT_EQ(mp3.substr(0, 3), "ID3") << "the MP3 fixture should open with a tag";
  const std::string bigTag = std::string("ID3\x04\x00\x00\x00\x01\x00\x00", 10);  // 16 KiB tag
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Garbage(9000);
  struct Case {
    const char* what;
    std::string bytes;
    const char* contentType;
    TAudioFormat expected;
  };
  const Case cases[] = {
      {"MP3 behind its ID3 tag", mp3, "audio/mpeg", TAudioFormat::kMp3},
      {"MP3 joined mid-frame", mp3.substr(5001), "", TAudioFormat::kMp3},
      {"a tag too large to see past", bigTag + Garbage(8000), "", TAudioFormat::kMp3},
      {"AAC", aac, "audio/aacp", TAudioFormat::kAac},
      {"AAC joined mid-frame, sent as MPEG", aac.substr(3001), "audio/mpeg", TAudioFormat::kAac},
      {"Ogg Vorbis", ogg, "application/ogg", TAudioFormat::kOgg},
      {"Ogg Opus", Bytes(Tone(Kind::kOpus, 440)), "audio/opus", TAudioFormat::kOgg},
      {"Ogg Opus, no type", Bytes(Tone(Kind::kOpus, 440)), "", TAudioFormat::kOgg},
      {"Ogg FLAC", Bytes(Tone(Kind::kOggFlac, 440)), "audio/flac", TAudioFormat::kOgg},
      {"Ogg FLAC joined after its first page", Bytes(Tone(Kind::kOggFlac, 440)).substr(100),
       "audio/ogg", TAudioFormat::kUnknown},
      {"FLAC outside Ogg", Bytes(Tone(Kind::kFlac, 440)), "audio/flac", TAudioFormat::kUnknown},
      {"Ogg Speex", Bytes(Tone(Kind::kSpeex, 440, 6, 16000, 1)), "audio/ogg",
       TAudioFormat::kUnknown},
      {"an HTML page", "<!DOCTYPE html><html><body>" + std::string(9000, 'x'), "text/html",
       TAudioFormat::kUnknown},
      {"a PNG", png, "image/png", TAudioFormat::kUnknown},
      {"random bytes", Garbage(8192, 5), "", TAudioFormat::kUnknown},
      {"nothing", "", "audio/mpeg", TAudioFormat::kUnknown},
      {"one MP3 frame header alone", mp3.substr(mp3.find('\xff'), 4), "", TAudioFormat::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Detect(c.bytes, c.contentType), c.expected);
  }
}

// Frames of two formats in one window: the one the server names wins, else the first.
TEST(StreamFormat, TheContentTypeDecidesBetweenTwoFoundFormats) {
  const std::string mp3 = Bytes(Tone(Kind::kMp3, 440)).substr(3000, 2000);
  const std::string aac = Bytes(Tone(Kind::kAac, 440)).substr(0, 4000);
  EXPECT_EQ(Detect(mp3 + aac, ""), TAudioFormat::kMp3);
  EXPECT_EQ(Detect(mp3 + aac, "audio/aac"), TAudioFormat::kAac);
  EXPECT_EQ(Detect(aac + mp3, "audio/mpeg"), TAudioFormat::kMp3);
  EXPECT_EQ(Detect(aac + mp3, "text/plain"), TAudioFormat::kAac);
}

// The bit rate, from the first frames only: what the whole six seconds of a constant-rate MP3,
// AAC, Opus or FLAC tone average to, and the rate a Vorbis header announces (its encoder aims at
// about 112 kbit/s). Bytes that hold no frames tell nothing.
TEST(StreamFormat, TheByteRateIsReadFromTheFirstFrames) {
  const std::string mp3 = Bytes(Tone(Kind::kMp3, 440));
  const std::string aac = Bytes(Tone(Kind::kAac, 440));
  const std::string ogg = Bytes(Tone(Kind::kVorbis, 440));
  const std::string opus = Bytes(Tone(Kind::kOpus, 440));
  const std::string flac = Bytes(Tone(Kind::kOggFlac, 440));
  auto rate = [](const std::string& bytes, const char* type) {
    return netstream::AudioByteRate(type, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size());
  };
  for (const auto& [name, bytes] : {std::pair{"mp3", mp3}, std::pair{"aac", aac}}) {
    SCOPED_TRACE(name);
    const double average = static_cast<double>(bytes.size()) / 6;
    EXPECT_NEAR(rate(bytes, ""), average, average * 0.1);
    // From the middle of the stream, cut anywhere, as a reconnect may start it.
    EXPECT_NEAR(rate(bytes.substr(3001, 5000), ""), average, average * 0.1);
  }
  EXPECT_NEAR(rate(ogg, "application/ogg"), 112000 / 8, 112000 / 8 * 0.2);
  // Ogg pages cost a little beside the packets.
  for (const auto& [name, bytes] : {std::pair{"opus", opus}, std::pair{"flac", flac}}) {
    SCOPED_TRACE(name);
    const double average = static_cast<double>(bytes.size()) / 6;
    EXPECT_NEAR(rate(bytes, "audio/ogg"), average, average * 0.15);
  }
  EXPECT_EQ(rate(opus.substr(0, 200), "audio/ogg"), 0u) << "headers only";
  EXPECT_EQ(rate(Garbage(8192), ""), 0u);
  EXPECT_EQ(rate("", ""), 0u);
  EXPECT_EQ(rate(mp3.substr(0, 200), "audio/mpeg"), 0u) << "not one whole frame";
}

class StreamDecoder : public ::testing::TestWithParam<Kind> {};

// Six seconds of 440 Hz, whatever the size of the pieces the network delivers.
TEST_P(StreamDecoder, DecodesAWholeStreamFromPieces) {
  const std::string bytes = Bytes(Tone(GetParam(), 440));
  ASSERT_FALSE(bytes.empty());
  for (std::size_t piece : {1u, 333u, 4096u}) {
    SCOPED_TRACE(piece);
    const std::vector<Segment> out = DecodeAll(FormatOf(GetParam()), bytes, piece);
    ASSERT_EQ(out.size(), 1u);
    const long rate = PlayedRate(GetParam());
    EXPECT_EQ(out[0].format, (TPcmFormat{rate, 2}));
    EXPECT_NEAR(static_cast<double>(out[0].Frames()), 6.0 * rate, rate * 0.05);
    EXPECT_NEAR(out[0].Hz(), 440, 3);
  }
}

// Damage inside a stream (random bytes where frames were) is skipped: what follows it plays.
TEST_P(StreamDecoder, GoesOnAfterDamage) {
  const std::string first = Bytes(Tone(GetParam(), 440));
  const std::string second = Bytes(Tone(GetParam(), 880, 2));
  ASSERT_FALSE(first.empty() || second.empty());
  const std::string before = first.substr(0, first.size() / 2);
  const std::vector<Segment> out =
      DecodeAll(FormatOf(GetParam()), before + Garbage(20000, 3) + second, 1000);
  std::size_t framesBefore = 0;
  for (const Segment& s : DecodeAll(FormatOf(GetParam()), before, 1000)) framesBefore += s.Frames();
  ASSERT_FALSE(out.empty());
  const Segment& last = out.back();
  const long rate = PlayedRate(GetParam());
  EXPECT_EQ(last.format, (TPcmFormat{rate, 2}));
  EXPECT_NEAR(last.Hz(), 880, 5);
  std::size_t frames = 0;
  for (const Segment& s : out) frames += s.Frames();
  EXPECT_GT(frames, framesBefore + static_cast<std::size_t>(1.9 * static_cast<double>(rate)))
      << "2 s after the damage";
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamDecoder, streamtest::PlayedKinds(), streamtest::KindName);

// Opus in more than two channels (several streams, mapping family 1) and FLAC of 24-bit samples
// come out with every channel, at the tone's pitch and level (a sine of amplitude 1/8).
TEST(StreamDecoderOgg, ManyChannelsAndWideSamples) {
  struct Case {
    const char* name;
    const char* codec;
    TPcmFormat expected;
  };
  const Case cases[] = {
      {"opus51", "-af pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0 -c:a libopus -f ogg", {48000, 6}},
      {"flac24", "-af pan=stereo|c0=c0|c1=c0 -c:a flac -sample_fmt s32 -f ogg", {44100, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList args =
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3")} +
        QString::fromLatin1(c.codec).split(QLatin1Char(' '));
    const QString path = mp3test::Made(QStringLiteral("tone_%1").arg(QLatin1String(c.name)), args);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<Segment> out =
        DecodeAll(TAudioFormat::kOgg, Bytes(mp3test::ReadAll(path)), 4096);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].format, c.expected);
    EXPECT_NEAR(static_cast<double>(out[0].Frames()), 3.0 * c.expected.rate,
                c.expected.rate * 0.05);
    EXPECT_NEAR(out[0].Hz(), 440, 3);
    const soundtest::Heard heard = soundtest::Analyse(out[0].MonoNearEnd());
    EXPECT_NEAR(heard.medianRms, 0.125 / std::sqrt(2.0), 0.01);
  }
}

// ---- Ogg: its pages taken apart and put together again, to damage them ----

struct Page {
  std::string header;  // with its segment table
  std::string body;
};

std::vector<Page> Pages(const std::string& bytes) {
  std::vector<Page> pages;
  for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    const std::size_t segments = static_cast<std::uint8_t>(bytes[at + 26]);
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s)
      body += static_cast<std::uint8_t>(bytes[at + 27 + s]);
    pages.push_back({bytes.substr(at, 27 + segments), bytes.substr(at + 27 + segments, body)});
    at += 27 + segments + body;
  }
  return pages;
}

std::string Join(const std::vector<Page>& pages) {
  std::string bytes;
  for (const Page& p : pages) bytes += p.header + p.body;
  return bytes;
}

double Granule(const Page& page) {
  std::int64_t g = 0;
  for (int i = 7; i >= 0; --i) g = g << 8 | static_cast<std::uint8_t>(page.header[6 + i]);
  return static_cast<double>(g);
}

void Sign(Page* page) {
  ogg_page og{};
  og.header = reinterpret_cast<unsigned char*>(page->header.data());
  og.header_len = static_cast<long>(page->header.size());
  og.body = reinterpret_cast<unsigned char*>(page->body.data());
  og.body_len = static_cast<long>(page->body.size());
  ogg_page_checksum_set(&og);
}

// `page` holding `packet` alone (as a first page does), with a checksum that fits.
Page WithOnlyPacket(const Page& page, const std::string& packet) {
  Page out{page.header.substr(0, 26), packet};
  std::string lacing(packet.size() / 255, '\xff');
  lacing += static_cast<char>(packet.size() % 255);
  out.header += static_cast<char>(lacing.size());
  out.header += lacing;
  Sign(&out);
  return out;
}

// Each link plays for its two seconds at its own rate, channels and pitch, whatever came before:
// as after a reconnect, or at a station's next programme.
TEST(StreamDecoderOgg, ChainedLinksPlayEachInItsOwnCodec) {
  struct Link {
    Kind kind;
    int hz;
    int rate;
    int channels;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
  };
  const Case cases[] = {
      {"Vorbis, Vorbis at another rate, Vorbis",
       {{Kind::kVorbis, 440, 44100, 2},
        {Kind::kVorbis, 880, 22050, 1},
        {Kind::kVorbis, 440, 44100, 2}}},
      {"Vorbis, Opus, FLAC, Vorbis",
       {{Kind::kVorbis, 440, 44100, 2},
        {Kind::kOpus, 660, 44100, 1},
        {Kind::kOggFlac, 550, 32000, 2},
        {Kind::kVorbis, 880, 22050, 1}}},
      {"FLAC, Opus, FLAC",
       {{Kind::kOggFlac, 550, 44100, 1},
        {Kind::kOpus, 330, 44100, 2},
        {Kind::kOggFlac, 550, 44100, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (const Link& l : c.links) bytes += Bytes(Tone(l.kind, l.hz, 2, l.rate, l.channels));
    for (std::size_t piece : {777u, 4096u}) {
      SCOPED_TRACE(piece);
      const std::vector<Segment> out = DecodeAll(TAudioFormat::kOgg, bytes, piece);
      ASSERT_EQ(out.size(), c.links.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        const Link& l = c.links[i];
        const long rate = PlayedRate(l.kind, l.rate);
        EXPECT_EQ(out[i].format, (TPcmFormat{rate, l.channels}));
        EXPECT_NEAR(static_cast<double>(out[i].Frames()), 2.0 * rate, rate * 0.05);
        EXPECT_NEAR(out[i].Hz(), l.hz, 3);
      }
    }
  }
}

// A changed byte fails a page's checksum: what that page held is lost (at most one packet more,
// which it began), the rest of the stream plays on.
TEST(StreamDecoderOgg, ADamagedPageLosesOnlyItself) {
  for (Kind kind : {Kind::kVorbis, Kind::kOpus, Kind::kOggFlac}) {
    SCOPED_TRACE(streamtest::NameOf(kind));
    std::vector<Page> pages = Pages(Bytes(Tone(kind, 440)));
    ASSERT_GT(pages.size(), 5u);
    const std::vector<Segment> whole = DecodeAll(TAudioFormat::kOgg, Join(pages), 4096);
    const std::size_t hit = pages.size() / 2;
    const double lost = Granule(pages[hit]) - Granule(pages[hit - 1]);
    ASSERT_GT(lost, 0);
    pages[hit].body[pages[hit].body.size() / 2] ^= 0x55;
    const std::vector<Segment> out = DecodeAll(TAudioFormat::kOgg, Join(pages), 4096);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    const auto rate = static_cast<double>(PlayedRate(kind));
    const double missing =
        static_cast<double>(whole[0].Frames()) - static_cast<double>(out[0].Frames());
    EXPECT_GE(missing, lost - 0.01 * rate);
    EXPECT_LE(missing, lost + 0.11 * rate);
    EXPECT_NEAR(out[0].Hz(), 440, 3);
  }
}

// A link whose first packet is cut short, or asks for what cannot be decoded, plays nothing, not
// even its later pages; the link after it plays.
TEST(StreamDecoderOgg, ALinkWithABrokenHeaderIsPassedOver) {
  using Change = std::string (*)(std::string);
  struct Case {
    const char* what;
    Kind kind;
    Change change;
  };
  const Case cases[] = {
      {"Opus head cut short", Kind::kOpus, [](std::string p) { return p.substr(0, 12); }},
      {"Opus of channel mapping family 2", Kind::kOpus,
       [](std::string p) { return p.replace(18, 1, "\x02") + std::string("\x01\x01\x00\x01", 4); }},
      {"Opus of 3 channels in family 0", Kind::kOpus,
       [](std::string p) { return p.replace(9, 1, "\x03"); }},
      {"Opus family 1 mapping a stream it lacks", Kind::kOpus,
       [](std::string p) { return p.substr(0, 18) + std::string("\x01\x01\x01\x00\x05", 5); }},
      {"Opus of version 1.0", Kind::kOpus, [](std::string p) { return p.replace(8, 1, "\x10"); }},
      {"FLAC head cut short", Kind::kOggFlac, [](std::string p) { return p.substr(0, 30); }},
      {"FLAC of mapping version 2", Kind::kOggFlac,
       [](std::string p) { return p.replace(5, 1, "\x02"); }},
      {"FLAC without its signature", Kind::kOggFlac,
       [](std::string p) { return p.replace(9, 4, "fLaX"); }},
      {"Vorbis head cut short", Kind::kVorbis, [](std::string p) { return p.substr(0, 20); }},
  };
  const std::string next = Bytes(Tone(Kind::kVorbis, 880, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Page> pages = Pages(Bytes(Tone(c.kind, 440, 2)));
    ASSERT_GT(pages.size(), 2u);
    pages[0] = WithOnlyPacket(pages[0], c.change(pages[0].body));
    const std::vector<Segment> out = DecodeAll(TAudioFormat::kOgg, Join(pages) + next, 1000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].format, (TPcmFormat{44100, 2}));
    EXPECT_NEAR(static_cast<double>(out[0].Frames()), 2 * 44100.0, 44100 * 0.05);
    EXPECT_NEAR(out[0].Hz(), 880, 3);
  }
}

// A stream that ends inside its headers gives nothing, and asks for nothing more than it was fed.
TEST(StreamDecoderOgg, AStreamEndingInItsHeadersGivesNothing) {
  for (Kind kind : {Kind::kVorbis, Kind::kOpus, Kind::kOggFlac}) {
    SCOPED_TRACE(streamtest::NameOf(kind));
    const std::vector<Page> pages = Pages(Bytes(Tone(kind, 440, 2)));
    ASSERT_GT(pages.size(), 2u);
    const std::string whole = Join({pages[0], pages[1]});
    for (std::size_t cut : {std::size_t{20}, pages[0].header.size() + pages[0].body.size() / 2,
                            whole.size() - 1, whole.size()}) {
      SCOPED_TRACE(cut);
      EXPECT_TRUE(DecodeAll(TAudioFormat::kOgg, whole.substr(0, cut), 7).empty());
    }
  }
}

// Pages that go on continuing one packet (64 MiB of them) are not all kept: the link is given
// up, and the one after it plays.
TEST(StreamDecoderOgg, AnEndlessPacketIsNotKept) {
  const std::vector<Page> pages = Pages(Bytes(Tone(Kind::kOpus, 440, 2)));
  ASSERT_GT(pages.size(), 2u);
  auto decoder = netstream::MakeAudioDecoder(TAudioFormat::kOgg);
  ASSERT_NE(decoder, nullptr);
  std::vector<std::int16_t> pcm;
  TPcmFormat format;
  auto feed = [&](const std::string& bytes) {
    decoder->Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::size_t frames = 0;
    while (decoder->Decode(&pcm, &format)) frames += pcm.size();
    return frames;
  };
  EXPECT_EQ(feed(Join({pages[0], pages[1]})), 0u);  // the headers
  auto heapInUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::size_t before = heapInUse();
  std::size_t most = 0;
  // Full pages (255 segments of 255 bytes) of one packet that never ends.
  Page endless{pages[1].header.substr(0, 26) + std::string(1, '\xff') + std::string(255, '\xff'),
               std::string(255 * 255, 'x')};
  std::fill(endless.header.begin() + 6, endless.header.begin() + 14, '\xff');  // no granule
  for (std::uint32_t sequence = 2; sequence < 2 + 1024; ++sequence) {
    endless.header[5] = sequence == 2 ? 0 : 1;  // the packet continues from the page before
    for (int b = 0; b < 4; ++b) endless.header[18 + b] = static_cast<char>(sequence >> (8 * b));
    Sign(&endless);
    EXPECT_EQ(feed(endless.header + endless.body), 0u);
    most = std::max(most, heapInUse() - std::min(before, heapInUse()));
  }
  EXPECT_LT(most, std::size_t{24} << 20);
  const std::size_t after = feed(Bytes(Tone(Kind::kVorbis, 880, 2)));
  EXPECT_NEAR(static_cast<double>(after), 2 * 2 * 44100.0, 2 * 44100 * 0.05);
}

}  // namespace
