// Pictures beside a track and the cache of pictures taken out of files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <set>

#include "platform/coverfile.h"
#include "platform/pathcodec.h"

namespace {

using namespace platform;
using namespace Qt::StringLiterals;

// Each picture is a signature followed by padding, so it is long enough for a signature check.
// kJpeg and kPng differ from the first byte, so they hash to different cache names.
const QByteArray kJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(300, 'j');
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(300, 'p');

// An ASSERT inside a void helper returns only from the helper. The calling test carries on and
// fails at a later check.
void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each row fills a fresh folder and names the file that pictureBeside must return for a track in
// it.
TEST(PictureBeside, FindsTheFolderPictureInAnyCaseAndOnlyARegularFile) {
  const struct {
    const char* name;
    std::function<void(const QString& folder)> make;
    const char* expected;  // the name found, or "" for none
  } cases[] = {
      {"none", [](const QString&) {}, ""},
      {"folder in capitals", [](const QString& d) { Write(d + u"/Folder.JPG"_s, kJpeg); },
       "Folder.JPG"},
      {"cover before folder and front",
       [](const QString& d) {
         // The files are written in the order front, folder, cover. Getting COVER.jpg back shows
         // the choice follows a fixed name order, not creation order.
         Write(d + u"/front.jpg"_s, kJpeg);
         Write(d + u"/folder.jpg"_s, kJpeg);
         Write(d + u"/COVER.jpg"_s, kJpeg);
       },
       "COVER.jpg"},
      {"a folder named cover.jpg is passed over",
       [](const QString& d) {
         ASSERT_TRUE(QDir(d).mkdir(u"cover.jpg"_s));
         Write(d + u"/front.jpg"_s, kJpeg);
       },
       "front.jpg"},
      {"a pipe named cover.jpg is passed over, unopened",
       [](const QString& d) {
         // A search that opened this pipe would block waiting for a writer. The empty result shows
         // the pipe is skipped without being opened.
         ASSERT_EQ(::mkfifo(QFile::encodeName(d + u"/cover.jpg"_s).constData(), 0600), 0);
       },
       ""},
      {"a link to a picture counts",
       [](const QString& d) {
         Write(d + u"/elsewhere.bin"_s, kJpeg);
         // The relative target resolves against the link's own folder. The link is returned under
         // its own name, not under the target's name.
         ASSERT_EQ(::symlink("elsewhere.bin", QFile::encodeName(d + u"/folder.jpg"_s).constData()),
                   0);
       },
       "folder.jpg"},
      {"a broken link does not",
       [](const QString& d) {
         ASSERT_EQ(::symlink("gone.bin", QFile::encodeName(d + u"/folder.jpg"_s).constData()), 0);
       },
       ""},
      {"other names do not", [](const QString& d) { Write(d + u"/cover.jpeg"_s, kJpeg); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    c.make(dir.path());
    const QString track = dir.filePath(u"01 Track.mp3"_s);
    // An empty expected string stands for "no picture" and is compared as a null QString.
    const QString expected =
        *c.expected ? dir.filePath(QString::fromLatin1(c.expected)) : QString();
    EXPECT_EQ(pictureBeside(track), expected);
  }
}

// The folder name bytes are not valid UTF-8. The path decodePath makes from them must lead
// pictureBeside back to the real bytes on disk.
TEST(PictureBeside, InAFolderWhoseNameIsNotUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray folder = QFile::encodeName(dir.path()) + "/\xCF\xE5\xF1\xED\xE8";  // cp1251
  ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
  const QString decoded = decodePath(std::string_view(folder.constData(), folder.size()));
  const QByteArray picture = folder + "/cover.jpg";
  // The file is made with POSIX calls on the raw bytes, because the folder is named by bytes
  // rather than by text.
  const int fd = ::open(picture.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kJpeg.constData(), kJpeg.size()), kJpeg.size());
  ::close(fd);
  const QString found = pictureBeside(decoded + QStringLiteral("/track.mp3"));
  ASSERT_FALSE(found.isEmpty());
  // The check compares bytes, so the found path must encode to exactly the file that was written.
  EXPECT_EQ(encodePath(found), picture);
}

// The kind comes from the leading bytes alone. A signature cut short, markup text and empty input
// all give an empty kind.
TEST(ImageKind, BySignatureOnly) {
  const struct {
    QByteArray bytes;
    const char* kind;
  } cases[] = {
      {kJpeg, "jpg"},
      {kPng, "png"},
      {QByteArray("GIF89a") + QByteArray(20, 0), "gif"},
      {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
      {QByteArray("BM") + QByteArray(40, 0), "bmp"},
      {QByteArray("\xFF\xD8", 2), ""},  // cut short
      {QByteArray("<svg xmlns=...>"), ""},
      {QByteArray(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(imageKind(c.bytes), QString::fromLatin1(c.kind)) << c.kind;
}

// The file name comes from a hash of the content, and the extension from imageKind.
TEST(CoverCache, WritesEachPictureOnceUnderItsHash) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TCoverCache cache(dir.filePath(u"covers"_s));
  const QString jpeg = cache.FileFor(kJpeg);
  ASSERT_FALSE(jpeg.isEmpty());
  EXPECT_TRUE(jpeg.endsWith(u".jpg"_s));
  QFile file(jpeg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kJpeg);
  // The inode is recorded so the next check can tell if a second FileFor replaced the file, which
  // would change the inode.
  struct stat first {};
  ASSERT_EQ(::stat(QFile::encodeName(jpeg).constData(), &first), 0);

  EXPECT_EQ(cache.FileFor(kJpeg), jpeg);
  struct stat again {};
  ASSERT_EQ(::stat(QFile::encodeName(jpeg).constData(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino) << "not written again";

  const QString png = cache.FileFor(kPng);
  EXPECT_TRUE(png.endsWith(u".png"_s));
  EXPECT_NE(png, jpeg);
  // A new cache over the same folder finds them.
  EXPECT_EQ(TCoverCache(dir.filePath(u"covers"_s)).FileFor(kPng), png);
}

TEST(CoverCache, RefusesWhatIsNoPictureOrTooLargeOrCannotBeWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TCoverCache cache(dir.filePath(u"covers"_s));
  EXPECT_TRUE(cache.FileFor(QByteArray("not a picture")).isEmpty());
  QByteArray huge = kJpeg;
  huge.resize(kMaxCoverBytes + 1);
  EXPECT_TRUE(cache.FileFor(huge).isEmpty());
  Write(dir.filePath(u"plainfile"_s), "x");
  // The cache folder's parent is a plain file, so the folder cannot be made. FileFor then returns
  // an empty path.
  EXPECT_TRUE(TCoverCache(dir.filePath(u"plainfile/covers"_s)).FileFor(kJpeg).isEmpty());
}

TEST(CoverCache, KeepsTheMostRecentlyUsedWithinItsBoundsAndNothingElseIsTouched) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(u"covers"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  Write(folder + u"/notes.txt"_s, "mine");
  // The cache is bounded to three pictures. notes.txt is not one of its pictures and must survive
  // pruning.
  TCoverCache cache(folder, 3);
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    // Appending the index gives distinct contents that still start with the JPEG signature, so
    // each one is a separate entry.
    files << cache.FileFor(kJpeg + QByteArray::number(i));
    ::usleep(20000);  // mtimes apart
  }
  // Using entry 0 again makes entry 1 the oldest. Adding a fourth picture should therefore evict
  // files[1] and keep files[0].
  EXPECT_EQ(cache.FileFor(kJpeg + QByteArray::number(0)), files[0]);  // used again: now newest
  ::usleep(20000);
  const QString fourth = cache.FileFor(kJpeg + QByteArray::number(3));
  const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(left.size(), 4) << left.join(u' ').toStdString();  // three pictures and the notes
  EXPECT_TRUE(QFile::exists(files[0]));
  EXPECT_FALSE(QFile::exists(files[1])) << "the least recently used goes";
  EXPECT_TRUE(QFile::exists(files[2]));
  EXPECT_TRUE(QFile::exists(fourth));
  EXPECT_TRUE(QFile::exists(folder + u"/notes.txt"_s));

  // A byte bound, too: one picture over it leaves only that one.
  TCoverCache small(folder, 100, 10);
  // The byte bound of 10 is smaller than any picture. The picture just added stays anyway, while
  // every older picture is removed.
  const QString only = small.FileFor(kPng);
  EXPECT_TRUE(QFile::exists(only));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);  // it and the notes
}

TEST(CoverCache, DefaultFolderFollowsAnAbsoluteCacheHome) {
  const QByteArray saved = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", "/tmp/somewhere");
  // An absolute XDG_CACHE_HOME is used as the base. A relative value is ignored in favour of
  // .cache under the home folder.
  EXPECT_EQ(TCoverCache::DefaultFolder(), QStringLiteral("/tmp/somewhere/velmo/covers/"));
  qputenv("XDG_CACHE_HOME", "relative/path");
  EXPECT_EQ(TCoverCache::DefaultFolder(), QDir::homePath() + u"/.cache/velmo/covers/"_s);
  // The variable is restored exactly, and unset when it was absent, because an empty value is not
  // the same as no value.
  if (saved.isNull())
    qunsetenv("XDG_CACHE_HOME");
  else
    qputenv("XDG_CACHE_HOME", saved);
}

}  // namespace
