// Cover pictures decoded within bounds, and off the window's thread.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cstdint>

#include "platform/coverfile.h"
#include "ui/coverimage.h"

namespace {

QByteArray Encoded(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

QByteArray Be32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  return QByteArray(b, 4);
}

std::uint32_t Crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that claims width x height: a valid signature and header chunk, then a little data.
QByteArray PngClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray ihdr = "IHDR" + Be32(width) + Be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  png += Be32(13) + ihdr + Be32(Crc32(ihdr));
  png += QByteArray(64, '\0');
  return png;
}

TEST(CoverDecode, ShowsPicturesScaledAndRefusesTheRest) {
  const QByteArray jpeg = Encoded(1000, 500, "JPG");
  QByteArray damaged = jpeg;
  damaged.truncate(200);  // the header survives, the picture does not
  QByteArray huge = jpeg;
  huge.resize(platform::kMaxCoverBytes + 1);
  const struct {
    const char* name;
    QByteArray bytes;
    QSize expected;  // empty: no image
  } cases[] = {
      {"JPEG, scaled into the box keeping its shape", jpeg, QSize(200, 100)},
      {"PNG smaller than the box, not enlarged", Encoded(120, 80, "PNG"), QSize(120, 80)},
      {"damaged JPEG", damaged, QSize()},
      {"header of 20000 x 20000", PngClaiming(20000, 20000), QSize()},
      {"a real picture of 8001 x 8", Encoded(8001, 8, "PNG"), QSize()},
      {"over the byte bound", huge, QSize()},
      {"no picture", QByteArray("just text, no picture at all"), QSize()},
      {"nothing", QByteArray(), QSize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QElapsedTimer timer;
    timer.start();
    const QImage image = cover::Decode(c.bytes, QSize(200, 200));
    EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.expected);
    // What is refused is refused from its header, not by decoding it.
    if (c.expected.isEmpty()) {
      EXPECT_LT(timer.elapsed(), 1000);
    }
  }
}

TEST(CoverLoader, AnswersOnItsThreadOnlyTheNewestRequest) {
  cover::TLoader loader;
  QSignalSpy loaded(&loader, &cover::TLoader::Loaded);
  const QByteArray first = Encoded(300, 300, "PNG");
  const QByteArray second = Encoded(640, 320, "JPG");
  loader.Load(first, QSize(100, 100));
  const std::uint64_t newest = loader.Load(second, QSize(100, 100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() >= 1; }, 10000));
  QTest::qWait(100);  // any late answer to the first request would have come by now
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.at(0).at(0).value<std::uint64_t>(), newest);
  EXPECT_EQ(loaded.at(0).at(1).value<QImage>().size(), QSize(100, 50));

  // Cancelled, and a loader destroyed before its answer: nothing arrives, nothing breaks.
  loader.Load(first, QSize(100, 100));
  loader.Cancel();
  {
    cover::TLoader gone;
    gone.Load(Encoded(2000, 2000, "PNG"), QSize(100, 100));
  }
  QTest::qWait(500);
  EXPECT_EQ(loaded.count(), 1);
}

}  // namespace
