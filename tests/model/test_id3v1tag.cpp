// The ID3v1 reader on small files made here: which bytes make a tag, how each field is cut and
// decoded, the genre names, and the files it must refuse without blocking.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <optional>
#include <thread>

#include "model/id3v1tag.h"
#include "platform/textcodec.h"
#include "tests/model/unreadabletrack.h"
#include "tests/support/id3v1block.h"
#include "tests/support/qtprint.h"

namespace {

using namespace std::string_view_literals;
using platform::AnsiCodePage;

// What the six edits show.
struct Shown {
  // The genre field holds the name that GenreText gives, not the raw byte, so each comparison also
  // checks the genre table.
  QString title, artist, album, year, comment, genre;
  bool operator==(const Shown&) const = default;
};

// gtest finds this overload through argument lookup in the same namespace. It prints a mismatching
// Shown as one bracketed line with the six fields split by bars.
void PrintTo(const Shown& s, std::ostream* out) {
  *out << '[' << s.title.toStdString() << '|' << s.artist.toStdString() << '|'
       << s.album.toStdString() << '|' << s.year.toStdString() << '|' << s.comment.toStdString()
       << '|' << s.genre.toStdString() << ']';
}

// Turns a missing tag into nullopt, so the rows that expect no tag compare directly with
// std::nullopt.
std::optional<Shown> ShownOf(const std::optional<id3v1::TTag>& tag) {
  if (!tag) return std::nullopt;
  return Shown{tag->Title, tag->Artist,  tag->Album,
               tag->Year,  tag->Comment, id3v1::GenreText(tag->Genre)};
}

// Frame-like bytes in front of the tag; they even hold a block of their own, which must not
// count because it is not at the end.
QByteArray Audio() {
  // The inner block sits 300 bytes before the end of the file. A reader that looked for the
  // identifier anywhere, rather than only at the end, would report "Not this one".
  return QByteArray(600, '\xFF') + id3v1test::Block({.title = "Not this one"}) +
         QByteArray(300, '\x55');
}

class Id3v1File : public ::testing::Test {
 protected:
  // The code page is process-wide state that each case sets. Restoring it here means later tests
  // never decode with a page left behind by a failed case.
  void TearDown() override { platform::setAnsiCodePage(AnsiCodePage::Windows1252); }
  // A failed open is only reported and the write still runs, so the read that follows shows what
  // the reader does with that path.
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(Id3v1File, ReadsTheFieldsOfTheLastBlock) {
  const std::string paddedTitle = "Song" + std::string(26, ' ');
  const Shown song{QStringLiteral("Song"), QStringLiteral("Artist"), QStringLiteral("Album"),
                   QStringLiteral("1999"), QStringLiteral("Note"),   QStringLiteral("Rock")};
  // Gives the expected result for the genre rows: every field as in song except the genre name.
  const auto withGenre = [&](const char* genre) {
    Shown s = song;
    s.genre = QLatin1String(genre);
    return s;
  };
  // Keeps all other fields fixed and varies only the genre byte, so the genre rows test nothing
  // but the name lookup.
  const auto songBlock = [](unsigned char genre) {
    return id3v1test::Block({.title = "Song",
                             .artist = "Artist",
                             .album = "Album",
                             .year = "1999",
                             .comment = "Note",
                             .genre = genre});
  };
  const struct {
    const char* name;
    QByteArray bytes;
    std::optional<Shown> shown;
    // Defaults to the page that TearDown restores, so only the rows about decoding need to set it.
    AnsiCodePage page = AnsiCodePage::Windows1252;
  } cases[] = {
      {"a title of Song then zero bytes", Audio() + songBlock(17), song},
      {"blanks that pad a field stay",
       Audio() +
           id3v1test::Block({.title = paddedTitle, .artist = "A ", .year = "99  ", .genre = 0}),
       Shown{QString::fromStdString(paddedTitle),
             QStringLiteral("A "),
             {},
             QStringLiteral("99  "),
             {},
             QStringLiteral("Blues")}},
      {"full slots without a zero byte",
       Audio() + id3v1test::Block({.title = "123456789012345678901234567890",
                                   .artist = "abcdefghijklmnopqrstuvwxyzABCD",
                                   .album = "Album of thirty characters ok!",
                                   .year = "2024",
                                   .comment = "A comment of thirty characters",
                                   .genre = 80}),
       Shown{QStringLiteral("123456789012345678901234567890"),
             QStringLiteral("abcdefghijklmnopqrstuvwxyzABCD"),
             QStringLiteral("Album of thirty characters ok!"), QStringLiteral("2024"),
             QStringLiteral("A comment of thirty characters"), QStringLiteral("Folk")}},
      {"an ID3v1.1 comment stops before its track number",
       Audio() + id3v1test::Block({.title = "Song",
                                   .artist = "Artist",
                                   .album = "Album",
                                   .year = "1999",
                                   .comment = "Twenty-eight characters long\0\x07"sv,
                                   .genre = 17}),
       [&] {
         // The comment slot holds 28 characters, then a zero byte, then a track byte. The zero
         // ends the text, so the track byte never shows in the comment.
         Shown s = song;
         s.comment = QStringLiteral("Twenty-eight characters long");
         return s;
       }()},
      {"a zero byte inside a field ends it",
       Audio() + id3v1test::Block({.title = "So\0ng"sv, .genre = 79}),
       Shown{QStringLiteral("So"), {}, {}, {}, {}, QStringLiteral("Hard Rock")}},
      {"genre 0", Audio() + songBlock(0), withGenre("Blues")},
      {"genre 79", Audio() + songBlock(79), withGenre("Hard Rock")},
      {"genre 80", Audio() + songBlock(80), withGenre("Folk")},
      {"genre 147", Audio() + songBlock(147), withGenre("Synthpop")},
      {"genre 148 as a number", Audio() + songBlock(148), withGenre("148")},
      {"genre 255 as a number", Audio() + songBlock(255), withGenre("255")},
      {"a file of the block alone", songBlock(17), song},
      {"cp1251 text while Bulgarian",
       Audio() + id3v1test::Block({.title = "\xCF\xE5\xF1\xE5\xED", .artist = "\xC0\xE7"}),
       Shown{QStringLiteral("Песен"), QStringLiteral("Аз"), {}, {}, {}, QStringLiteral("255")},
       AnsiCodePage::Windows1251},
      {"the same bytes while English",
       Audio() + id3v1test::Block({.title = "\xCF\xE5\xF1\xE5\xED"}),
       Shown{QStringLiteral("Ïåñåí"), {}, {}, {}, {}, QStringLiteral("255")}},
      {"UTF-8 text stays UTF-8", Audio() + id3v1test::Block({.title = "Песен"}),
       Shown{QStringLiteral("Песен"), {}, {}, {}, {}, QStringLiteral("255")},
       AnsiCodePage::Windows1251},
      {"lower-case tag is no tag",
       Audio() + id3v1test::Block({.identifier = "tag", .title = "Song"}), std::nullopt},
      {"TA then a zero byte is no tag",
       Audio() + id3v1test::Block({.identifier = "TA\0"sv, .title = "Song"}), std::nullopt},
      {"a block one byte before the end is no tag", Audio() + songBlock(17) + '\0', std::nullopt},
      {"a file of 100 bytes", songBlock(17).left(100), std::nullopt},
      {"a file of 127 bytes", songBlock(17).mid(1), std::nullopt},
      {"an empty file", QByteArray(), std::nullopt},
  };
  // The counter gives every case its own file name, so no row reads a file that an earlier row
  // wrote.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page is set before both reads because both decode 8-bit text with the current page. In
    // the "same bytes" rows, one byte string reads as Cyrillic under 1251 and as Latin letters
    // under 1252.
    platform::setAnsiCodePage(c.page);
    const QString path = Write(QStringLiteral("track %1.mp3").arg(index++), c.bytes);
    // Files with no tag, including the empty, 100-byte and 127-byte files, yield nullopt here
    // rather than an error. Errors are left to the unopenable files of the next test.
    EXPECT_EQ(ShownOf(id3v1::ReadFileTag(path)), c.shown);
    // The reader of bytes agrees with the reader of files.
    EXPECT_EQ(ShownOf(id3v1::ParseTag(c.bytes.toStdString())), c.shown);
  }
}

// The shared helper tries a missing path, a folder, a device and a named pipe with no writer. It
// fails any read that takes longer than five seconds.
TEST_F(Id3v1File, FilesThatCannotBeReadRaiseTheirErrorWithoutWaiting) {
  ExpectUnreadableTracksRaiseTheirError(dir.path(),
                                        [](const QString& path) { id3v1::ReadFileTag(path); });
}

TEST(Id3v1Genres, EveryByteHasItsOwnText) {
  QSet<QString> texts;
  // The counter is an int because a uint8_t counter would wrap after 255 and the loop would never
  // end.
  for (int genre = 0; genre <= 255; ++genre) {
    const QString text = id3v1::GenreText(static_cast<std::uint8_t>(genre));
    EXPECT_FALSE(text.isEmpty()) << genre;
    // Bytes below kGenreCount must have a name that differs from their number. The rows above
    // place the bound at 148: 147 gives Synthpop and 148 gives "148".
    EXPECT_EQ(text == QString::number(genre), genre >= id3v1::kGenreCount) << genre;
    texts.insert(text);
  }
  // 256 distinct texts means no table name repeats and no name matches the number text used for a
  // byte past the table.
  EXPECT_EQ(texts.size(), 256) << "two genre bytes share a name";
  EXPECT_EQ(id3v1::GenreText(17), QStringLiteral("Rock"));
  EXPECT_EQ(id3v1::GenreText(147), QStringLiteral("Synthpop"));
}

}  // namespace
