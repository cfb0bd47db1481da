// The tag reader of the tag page on files built byte by byte here: ID3v2 of each version and
// text encoding, APEv2, ID3v1, which tag wins each field, genres, comments and years, broken
// tags, covers, and the files it must refuse without blocking.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/filetags.h"
#include "platform/textcodec.h"
#include "tests/model/unreadabletrack.h"
#include "tests/support/id3v1block.h"
#include "tests/support/qtprint.h"

// Found by the test library beside the type it prints.
void PrintTo(const TFileTags& t, std::ostream* out) {
  *out << '[' << t.Title.toStdString() << '|' << t.Artist.toStdString() << '|'
       << t.Album.toStdString() << '|' << t.Year.toStdString() << '|' << t.Genre.toStdString()
       << '|' << t.Comment.toStdString() << "] cover " << t.Cover.size() << " bytes "
       << t.CoverMime.toStdString() << ", source " << static_cast<int>(t.Source);
}

namespace {

using namespace std::string_literals;
using platform::AnsiCodePage;

// --- Bytes of tags -----------------------------------------------------------------------------

std::string Be(std::uint32_t value, int bytes) {
  // Writes the low `bytes` bytes of value, most significant first; higher bits are dropped, so
  // Be(0x0102, 2) gives 0x01 0x02 and Be(0x0102, 1) gives 0x02 alone.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// Least significant byte first, always four bytes, as the APEv2 items and footer below store their
// numbers.
std::string Le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// Spreads 28 bits over four bytes of seven bits each, the top bit always clear; 200 becomes 0x00
// 0x00 0x01 0x48, and bits above the 28th are lost.
std::string Synchsafe(std::uint32_t value) {
  return {static_cast<char>((value >> 21) & 0x7F), static_cast<char>((value >> 14) & 0x7F),
          static_cast<char>((value >> 7) & 0x7F), static_cast<char>(value & 0x7F)};
}

// Text frame bodies: the encoding byte, then the text.
std::string Latin1(const std::string& bytes) {
  // Encoding byte 0, then the bytes as given, so a test can put any raw bytes in a frame that
  // claims Latin-1.
  return '\0' + bytes;
}
std::string Utf8(const char* text) {
  return "\x03"s + text;
}
std::string Utf16Bytes(const QString& text) {
  // Each QChar is one UTF-16 code unit, written low byte first, so a character outside the basic
  // plane comes out as two units; empty text gives the two-byte mark alone.
  std::string out = "\xFF\xFE";  // little-endian, by its byte order mark
  for (const QChar c : text) {
    out += static_cast<char>(c.unicode() & 0xFF);
    out += static_cast<char>(c.unicode() >> 8);
  }
  return out;
}
std::string Utf16(const QString& text) {
  // Encoding byte 1, followed by text that carries its own byte order mark.
  return "\x01" + Utf16Bytes(text);
}
// A comment in Latin-1: language, description, a zero byte, the text.
std::string Comm(const std::string& description, const std::string& text) {
  // The three bytes "eng" stand where the language goes; an empty description leaves just the zero
  // byte before the text.
  return Latin1("eng" + description + '\0' + text);
}
std::string Apic(char type, const std::string& mime, const std::string& picture) {
  // The picture type byte comes right after the MIME type's zero byte, and the fixed description
  // "desc" precedes the picture; the tests below use 3 for the front cover.
  return Latin1(mime + '\0' + type + "desc" + '\0' + picture);
}

// Frames of version 2.2 (three-letter names), 2.3 (plain sizes) and 2.4 (synchsafe sizes).
std::string F22(const char* id, const std::string& body) {
  // A six-byte header: three-letter name and a three-byte plain size, with no flags.
  return id + Be(static_cast<std::uint32_t>(body.size()), 3) + body;
}
std::string F23(const char* id, const std::string& body, std::uint16_t flags = 0) {
  // A ten-byte header: four-letter name, a four-byte plain size and two flag bytes; the compressed
  // case passes 0x0080.
  return id + Be(static_cast<std::uint32_t>(body.size()), 4) + Be(flags, 2) + body;
}
std::string F24(const char* id, const std::string& body) {
  // Like F23, but the size is synchsafe and both flag bytes are zero.
  return id + Synchsafe(static_cast<std::uint32_t>(body.size())) + "\0\0"s + body;
}

struct TagOptions {
  char flags = 0;
  std::size_t padding = 0;
  // Lets a case make the header claim a size the bytes don't have, to test a tag running past the
  // file's end.
  std::optional<std::uint32_t> size = std::nullopt;  // what the header says, when not the true size
};
std::string Id3v2(int version, const std::string& frames, const TagOptions& o = {}) {
  // Padding zeros follow the frames and count in the header's size.
  const std::string body = frames + std::string(o.padding, '\0');
  // The ten-byte header is "ID3", the major version, revision 0, the flags and the synchsafe size
  // of everything after the header; one F23 of Latin1("Title") is 10 + 6 = 16 bytes, so the header
  // says 16.
  return "ID3"s + static_cast<char>(version) + '\0' + o.flags +
         Synchsafe(o.size.value_or(static_cast<std::uint32_t>(body.size()))) + body;
}
// ID3v2.3 unsynchronisation: a zero byte after every 0xFF.
std::string Unsynchronised(const std::string& bytes) {
  // Only 0xFF gains a following zero, so a UTF-16 mark FF FE comes out as FF 00 FE; the caller
  // sets header flag 0x80 to mark the tag.
  std::string out;
  for (const char c : bytes) {
    out += c;
    if (c == '\xFF') out += '\0';
  }
  return out;
}

struct ApeItem {
  std::string key;
  std::string value;
  // True sets the item's flags field to 2 instead of 0; the cover cases use it for pictures.
  bool binary = false;
};
// Items and a footer, the way taggers put it before an ID3v1 block or at the very end.
std::string Ape(const std::vector<ApeItem>& items) {
  std::string body;
  for (const ApeItem& item : items) {
    // Each item is its value's size and its flags, both little-endian, then the key, a zero byte
    // and the value; nothing is sorted, and keys keep their case.
    body += Le32(static_cast<std::uint32_t>(item.value.size())) + Le32(item.binary ? 2 : 0) +
            item.key + '\0' + item.value;
  }
  // A footer with no header: preamble, version 2000, size of the items plus the 32-byte footer,
  // item count, flags and eight reserved bytes. One item "Title" = "t" is 4 + 4 + 5 + 1 + 1 = 15
  // bytes, so the size says 47.
  return body + "APETAGEX" + Le32(2000) + Le32(static_cast<std::uint32_t>(body.size() + 32)) +
         Le32(static_cast<std::uint32_t>(items.size())) + Le32(0) + std::string(8, '\0');
}

std::string V1(const id3v1test::Fields& fields) {
  return id3v1test::Block(fields).toStdString();
}

// Bytes between the tags, standing for the audio; nothing in them looks like a tag.
std::string Audio(std::size_t size) {
  std::string out(size, '\0');
  // Bytes climb 0x40 to 0x56 and start over, so 'I' is always followed by 'J', 'T' by 'U' and 'A'
  // by 'B'; no ID3, TAG or APETAGEX signature can form, and no 0xFF appears.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(0x40 + i % 23);
  return out;
}

// --- What the six fields show ------------------------------------------------------------------

struct Shown {
  // Every field starts empty, so a case naming one field with a designated initialiser expects all
  // the others empty.
  QString title = {}, artist = {}, album = {}, year = {}, genre = {}, comment = {};
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* out) {
  *out << '[' << s.title.toStdString() << '|' << s.artist.toStdString() << '|'
       << s.album.toStdString() << '|' << s.year.toStdString() << '|' << s.genre.toStdString()
       << '|' << s.comment.toStdString() << ']';
}
// Leaves out the cover, its MIME type and the source; the field test compares only what the six
// fields show.
Shown ShownOf(const TFileTags& t) {
  return {t.Title, t.Artist, t.Album, t.Year, t.Genre, t.Comment};
}
Shown Genre(const char* genre) {
  return {.genre = QString::fromUtf8(genre)};
}

class FileTags : public ::testing::Test {
 protected:
  // Cases switch the process-wide ANSI code page; putting it back here keeps a failing case from
  // changing how later tests decode Latin-1 frames.
  void TearDown() override { platform::setAnsiCodePage(AnsiCodePage::Windows1252); }
  // A failed open is recorded as a test failure, but the path is still returned, so the read that
  // follows reports its own result too.
  QString Write(const QString& name, const std::string& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }
  QTemporaryDir dir;
};

// Each case is written as front tag, filler, back tags, then read from the file and by
// ParseFileTags from whole bytes and from a short head and tail.
TEST_F(FileTags, EachFieldComesFromTheBestTagThatHasIt) {
  const QString bulgarian = QStringLiteral("Песен");
  const std::string v1Old = V1({.title = "Old title",
                                .artist = "Old Singer",
                                .album = "Old Album",
                                .year = "1990",
                                .comment = "old note",
                                .genre = 17});
  // These tests expect ID3v1 genre number 17 to show as "Rock".
  const Shown old{QStringLiteral("Old title"), QStringLiteral("Old Singer"),
                  QStringLiteral("Old Album"), QStringLiteral("1990"),
                  QStringLiteral("Rock"),      QStringLiteral("old note")};
  // The COMM frame is built by hand: encoding 1, "eng", an empty UTF-16 description (mark only)
  // ended by two zero bytes, then the text with its own mark.
  const std::string frames23 =
      F23("TIT2", Utf16(bulgarian)) + F23("TPE1", Utf16(QStringLiteral("Певец"))) +
      F23("TALB", Utf16(QStringLiteral("Албум"))) + F23("TYER", Latin1("1999")) +
      F23("TCON", Utf16(QStringLiteral("Rock"))) +
      F23("COMM",
          "\x01"s + "eng" + Utf16Bytes({}) + "\0\0"s + Utf16Bytes(QStringLiteral("Бележка")));
  const Shown shown23{bulgarian,
                      QStringLiteral("Певец"),
                      QStringLiteral("Албум"),
                      QStringLiteral("1999"),
                      QStringLiteral("Rock"),
                      QStringLiteral("Бележка")};
  const std::string compressed = [] {
    // qCompress puts the unpacked size, four bytes big-endian, before the zlib data; the 17 bytes
    // packed are a Latin-1 encoding byte and the 16-character title.
    const QByteArray packed = qCompress(QByteArray("\0Compressed title", 17));
    return packed.toStdString();  // the size before packing, then the zlib stream
  }();
  // 16 bytes for TIT2 (ten-byte header, encoding byte, five letters) and 17 for TPE1, 33 in all.
  const std::string twoFrames = F23("TIT2", Latin1("Title")) + F23("TPE1", Latin1("Singer"));

  const struct {
    const char* name;
    std::string front;  // at the start of the file
    std::string back;   // at its end
    Shown shown;
    AnsiCodePage page = AnsiCodePage::Windows1252;
    // Cases that need the header's size to mean something about the end of the file turn the
    // filler off and run once with none.
    bool audio = true;  // false: the file ends where the front ends (and the back follows)
  } cases[] = {
      {"ID3v2.3 in UTF-16 with a byte order mark", Id3v2(3, frames23, {.padding = 64}), "",
       shown23},
      {"ID3v2.4 in UTF-8, year from a timestamp",
       Id3v2(4, F24("TIT2", Utf8("Grüße")) + F24("TPE1", Utf8("Sänger")) +
                    F24("TALB", Utf8("Ära")) + F24("TDRC", Utf8("2004-05-06T10:00")) +
                    F24("TCON", Utf8("Jazz")) + F24("COMM", "\x03"s + "eng\0Straße"s)),
       "",
       {QStringLiteral("Grüße"), QStringLiteral("Sänger"), QStringLiteral("Ära"),
        QStringLiteral("2004"), QStringLiteral("Jazz"), QStringLiteral("Straße")}},
      {"ID3v2.2",
       Id3v2(2, F22("TT2", Latin1("Two")) + F22("TP1", Latin1("Singer")) +
                    F22("TAL", Latin1("Album")) + F22("TYE", Latin1("1998")) +
                    F22("TCO", Latin1("(8)")) + F22("COM", Comm("", "Note"))),
       "",
       {QStringLiteral("Two"), QStringLiteral("Singer"), QStringLiteral("Album"),
        QStringLiteral("1998"), QStringLiteral("Jazz"), QStringLiteral("Note")}},
      {"a Latin-1 frame of cp1251 bytes while Bulgarian",
       Id3v2(3, F23("TIT2", Latin1("\xCF\xE5\xF1\xE5\xED"))), "", {.title = bulgarian},
       AnsiCodePage::Windows1251},
      {"the same frame while English", Id3v2(3, F23("TIT2", Latin1("\xCF\xE5\xF1\xE5\xED"))), "",
       {.title = QStringLiteral("Ïåñåí")}},
      {"a Latin-1 frame of valid UTF-8 is UTF-8",
       Id3v2(3, F23("TIT2", Latin1("Песен"))), "", {.title = bulgarian},
       AnsiCodePage::Windows1252},
      {"a UTF-16 frame is not touched by the code page",
       Id3v2(3, F23("TIT2", Utf16(QStringLiteral("Ïå")))), "", {.title = QStringLiteral("Ïå")},
       AnsiCodePage::Windows1251},
      {"APEv2 alone", "",
       Ape({{"Title", "Ape title"},
            {"Artist", "Ape Singer"},
            {"Album", "Ape Album"},
            {"Year", "2010"},
            {"Genre", "Ambient"},
            {"Comment", "Ape note"}}),
       {QStringLiteral("Ape title"), QStringLiteral("Ape Singer"), QStringLiteral("Ape Album"),
        QStringLiteral("2010"), QStringLiteral("Ambient"), QStringLiteral("Ape note")}},
      {"ID3v1 alone", "", v1Old, old},
      {"ID3v2 over a different ID3v1; an empty frame is filled from ID3v1",
       Id3v2(3, F23("TIT2", Latin1("New title")) + F23("TPE1", Latin1("")) +
                    F23("TALB", Latin1("New Album"))),
       v1Old,
       {QStringLiteral("New title"), QStringLiteral("Old Singer"), QStringLiteral("New Album"),
        QStringLiteral("1990"), QStringLiteral("Rock"), QStringLiteral("old note")}},
      {"ID3v2, then APEv2 before ID3v1, then ID3v1", Id3v2(4, F24("TIT2", Utf8("V2 title"))),
       Ape({{"TITLE", "Ape title"}, {"artist", "Ape Singer"}}) + v1Old,
       {QStringLiteral("V2 title"), QStringLiteral("Ape Singer"), QStringLiteral("Old Album"),
        QStringLiteral("1990"), QStringLiteral("Rock"), QStringLiteral("old note")}},
      {"TCON (17)", Id3v2(3, F23("TCON", Latin1("(17)"))), "", Genre("Rock")},
      {"TCON 17", Id3v2(3, F23("TCON", Latin1("17"))), "", Genre("Rock")},
      {"TCON Rock", Id3v2(3, F23("TCON", Latin1("Rock"))), "", Genre("Rock")},
      {"TCON (17)Rock", Id3v2(3, F23("TCON", Latin1("(17)Rock"))), "", Genre("Rock")},
      {"TCON (4)Eurodisco keeps its refinement", Id3v2(3, F23("TCON", Latin1("(4)Eurodisco"))),
       "", Genre("Disco / Eurodisco")},
      {"TCON of two 2.4 values", Id3v2(4, F24("TCON", "\x03"s + "8\0Blues"s)), "",
       Genre("Jazz / Blues")},
      {"TCON past the table", Id3v2(3, F23("TCON", Latin1("200"))), "", Genre("200")},
      {"COMM with a description, then one without",
       Id3v2(3, F23("COMM", Comm("iTunNORM", " 0000")) + F23("COMM", Comm("", "Plain"))), "",
       {.comment = QStringLiteral("Plain")}},
      {"COMM with a description only", Id3v2(3, F23("COMM", Comm("Notes", "Described"))), "",
       {.comment = QStringLiteral("Described")}},
      {"TDRC wins over TYER in 2.4",
       Id3v2(4, F24("TYER", Latin1("1999")) + F24("TDRC", Latin1("2004"))), "",
       {.year = QStringLiteral("2004")}},
      {"TYER alone in 2.4", Id3v2(4, F24("TYER", Latin1("1999"))), "",
       {.year = QStringLiteral("1999")}},
      {"an unsynchronised 2.3 tag",
       Id3v2(3, Unsynchronised(F23("TIT2", Utf16(QStringLiteral("ÿÿ Ÿ")))), {.flags = '\x80'}), "",
       {.title = QStringLiteral("ÿÿ Ÿ")}},
      {"a 2.3 tag with an extended header",
       Id3v2(3, Be(6, 4) + "\0\0"s + Be(0, 4) + F23("TIT2", Latin1("Extended")),
             {.flags = 0x40}),
       "", {.title = QStringLiteral("Extended")}},
      {"a 2.4 tag with an extended header",
       Id3v2(4, Synchsafe(6) + "\x01\0"s + F24("TIT2", Latin1("Extended")), {.flags = 0x40}), "",
       {.title = QStringLiteral("Extended")}},
      {"a compressed 2.3 frame",
       Id3v2(3, F23("TIT2", compressed, 0x0080) + F23("TPE1", Latin1("Singer"))), "",
       {.title = QStringLiteral("Compressed title"), .artist = QStringLiteral("Singer")}},
      {"a truncated tag: the frame cut in half is not read",
       Id3v2(3, twoFrames).substr(0, 10 + 16 + 10 + 3), "", {.title = QStringLiteral("Title")},
       AnsiCodePage::Windows1252, false},
      {"a tag whose size runs past the file's end",
       Id3v2(3, twoFrames, {.size = 0x0FFFFFFF}), v1Old,
       [&] {
         // The header claims far more than the file has, so the reader keeps the two whole frames
         // it finds and still reaches the ID3v1 block at the end for the other four fields.
         Shown s = old;
         s.title = QStringLiteral("Title");
         s.artist = QStringLiteral("Singer");
         return s;
       }(),
       AnsiCodePage::Windows1252, false},
      {"a frame size of 2^28 ends the tag",
       Id3v2(3, F23("TIT2", Latin1("Title")) + "TALB" + Be(1u << 28, 4) + "\0\0\0Big"s +
                    F23("TPE1", Latin1("Not read"))),
       v1Old,
       [&] {
         // The TALB frame claims 2^28 bytes; it and the TPE1 after it are skipped, so only the
         // title comes from ID3v2 and the rest from ID3v1.
         Shown s = old;
         s.title = QStringLiteral("Title");
         return s;
       }()},
  };
  // Each write gets its own file name, so no case reads a file an earlier case left behind.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the inner loop, it holds for both filler sizes; TearDown resets it after the
    // test.
    platform::setAnsiCodePage(c.page);
    // Short files are read whole; long ones as a head and a tail apart.
    for (const std::size_t audio :
         c.audio ? std::vector<std::size_t>{1000, 200 * 1024} : std::vector<std::size_t>{0}) {
      // 1000 bytes keep the file small; 200 KiB puts the front and back tags far apart.
      SCOPED_TRACE(testing::Message() << audio << " bytes between the tags");
      const std::string bytes = c.front + Audio(audio) + c.back;
      const QString path = Write(QStringLiteral("track %1.mp3").arg(index++), bytes);
      const TFileTags read = ReadFileTags(path);
      EXPECT_EQ(ShownOf(read), c.shown);
      EXPECT_NE(read.Source, TTagSource::None);
      // The reader of bytes agrees, given the file whole or as a head and a tail apart.
      EXPECT_EQ(ParseFileTags(bytes, {}, bytes.size()), read);
      // The head stops ten bytes past the front tag and the tail starts ten bytes before the back
      // tags (or covers the whole file when that is shorter), so the reader must find every tag
      // within those bounds.
      EXPECT_EQ(ParseFileTags(std::string_view(bytes).substr(0, c.front.size() + 10),
                              std::string_view(bytes).substr(
                                  bytes.size() - std::min(bytes.size(), c.back.size() + 10)),
                              bytes.size()),
                read);
    }
  }
}

// Each case is parsed from whole bytes; when no tag is found, the result must also be
// default-constructed.
TEST_F(FileTags, TheSourceIsTheBestTagPresent) {
  const std::string v1 = V1({.title = "x"});
  const struct {
    const char* name;
    std::string bytes;
    TTagSource source;
  } cases[] = {
      {"no tag", Audio(500), TTagSource::None},
      {"an empty file", "", TTagSource::None},
      {"ID3v1", Audio(500) + v1, TTagSource::Id3v1},
      {"APEv2 before ID3v1", Audio(500) + Ape({{"Title", "t"}}) + v1, TTagSource::Ape},
      {"an ID3v2 tag without frames", Id3v2(3, "", {.padding = 100}) + Audio(500) + v1,
       TTagSource::Id3v2},
      {"ID3v2 version 5 is no tag", Id3v2(5, F24("TIT2", Latin1("t"))) + Audio(500),
       TTagSource::None},
      {"an APEv2 footer whose size reaches before the file",
       Audio(100) +
           [] {
             // The footer's size field sits 20 bytes from the end (12 bytes into the 32-byte
             // footer); 5000 is more than the whole 100 + 47 byte file, so the tag would start
             // before the file does.
             std::string ape = Ape({{"Title", "t"}});
             ape.replace(ape.size() - 20, 4, Le32(5000));
             return ape;
           }(),
       TTagSource::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TFileTags tags = ParseFileTags(c.bytes, {}, c.bytes.size());
    EXPECT_EQ(tags.Source, c.source);
    if (c.source == TTagSource::None) {
      // Nothing partly read may survive when the source is None, not even from a rejected tag.
      EXPECT_EQ(tags, TFileTags());
    }
  }
}

// Parenthesised references and plain numbers become names joined with " / ", text after a
// reference is dropped when it repeats the name and kept otherwise, "((" stands for a literal
// parenthesis, and numbers past the table or unclosed brackets stay as written.
TEST(FileTagGenres, ReferencesNumbersAndNames) {
  const struct {
    const char* text;
    const char* genre;
  } cases[] = {
      {"(17)", "Rock"},
      {"17", "Rock"},
      {"Rock", "Rock"},
      {"(17)Rock", "Rock"},
      {"(17)(8)", "Rock / Jazz"},
      {"(4)Eurodisco", "Disco / Eurodisco"},
      {"((Bracketed)", "(Bracketed)"},
      {"(RX)(CR)", "Remix / Cover"},
      {"(255)", "255"},
      {"(999)", "999"},
      {"0", "Blues"},
      {"2024 hits", "2024 hits"},
      {"(17", "(17"},
      {"()", "()"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filetags::GenreOfText(QString::fromUtf8(c.text)), QString::fromUtf8(c.genre))
        << c.text;
  }
}

TEST_F(FileTags, TheFrontCoverComesBackByteForByte) {
  // About 100 KB of bytes after the eight-byte signature; the formula gives zero at i = 0, so a
  // copy that stops at a zero byte would fail.
  std::string picture = "\x89PNG\r\n\x1A\n";
  for (int i = 0; i < 100000; ++i) picture += static_cast<char>((i * 7919) >> 3);
  const std::string other = "\xFF\xD8\xFF other picture";
  const struct {
    const char* name;
    std::string bytes;
    std::string cover;
    const char* mime;
  } cases[] = {
      {"APIC front cover after another picture",
       Id3v2(3, F23("TIT2", Latin1("t")) + F23("APIC", Apic(0, "image/jpeg", other)) +
                    F23("APIC", Apic(3, "image/png", picture))) +
           Audio(2000),
       picture, "image/png"},
      {"the first picture when none is the front cover",
       Id3v2(4, F24("APIC", Apic(0, "image/jpeg", other)) +
                    F24("APIC", Apic(4, "image/png", picture))) +
           Audio(2000),
       other, "image/jpeg"},
      {"a picture by address is no picture",
       Id3v2(3, F23("APIC", Apic(3, "-->", "http://127.0.0.1/x.png"))) + Audio(2000), "", ""},
      {"APEv2 Cover Art (Front) after its file name",
       Audio(2000) + Ape({{"Cover Art (Front)", "cover.jpg\0"s + picture, true}}), picture,
       "image/png"},
      {"APEv2 cover known by its name only",
       Audio(2000) + Ape({{"Cover Art (Front)", "front.JPG\0raw"s, true}}), "raw", "image/jpeg"},
      {"ID3v2's cover over APEv2's",
       Id3v2(3, F23("APIC", Apic(3, "image/jpeg", other))) + Audio(2000) +
           Ape({{"Cover Art (Front)", "cover.png\0"s + picture, true}}),
       other, "image/jpeg"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read through a file on disk, so the cover must survive reading a large front tag from the
    // file.
    const TFileTags tags = ReadFileTags(Write(QStringLiteral("c%1.mp3").arg(index++), c.bytes));
    EXPECT_EQ(tags.Cover.toStdString(), c.cover);
    EXPECT_EQ(tags.CoverMime, QLatin1String(c.mime));
  }
}

TEST_F(FileTags, ACoverPastTheLimitIsLeftOut) {
  // One byte past the limit, so the limit itself decides whether the picture is dropped.
  const std::string picture(filetags::kMaxCoverBytes + 1, '\x5A');
  const std::string bytes =
      Id3v2(4, F24("TIT2", Latin1("Big")) + F24("APIC", Apic(3, "image/jpeg", picture))) +
      Audio(1000);
  const TFileTags tags = ReadFileTags(Write(QStringLiteral("big.mp3"), bytes));
  EXPECT_EQ(tags.Title, QStringLiteral("Big"));
  // The oversize picture is dropped along with its MIME type, while the title from the same tag is
  // kept.
  EXPECT_TRUE(tags.Cover.isEmpty());
  EXPECT_TRUE(tags.CoverMime.isEmpty());
}

TEST_F(FileTags, AVeryLongFrameIsCutToAnEditsWorth) {
  // A surrogate pair straddles the limit: it is dropped whole, not cut in half.
  const QString text = QString(filetags::kMaxFieldChars - 1, QLatin1Char('a')) +
                       QStringLiteral("\U0001F3B5") + QStringLiteral("tail");
  // Utf16 writes the emoji as two code units, the first of them at index kMaxFieldChars - 1, the
  // last position the limit allows.
  const std::string bytes = Id3v2(3, F23("TIT2", Utf16(text)));
  const TFileTags tags = ParseFileTags(bytes, {}, bytes.size());
  // Keeping the first unit alone would make an unpaired surrogate, so the title ends one unit
  // short of the limit.
  EXPECT_EQ(tags.Title, text.left(filetags::kMaxFieldChars - 1));
}

TEST_F(FileTags, FilesThatCannotBeReadRaiseTheirErrorWithoutWaiting) {
  // The shared check is handed a call that only reads tags and ignores the result, so whatever the
  // check demands of such files falls on ReadFileTags.
  ExpectUnreadableTracksRaiseTheirError(dir.path(),
                                        [](const QString& path) { ReadFileTags(path); });
}

}  // namespace
