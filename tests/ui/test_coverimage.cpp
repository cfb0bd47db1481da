// Cover pictures decoded within bounds, and off the window's thread.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QThread>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/coverfile.h"
#include "tests/ui/coverbytes.h"
#include "ui/coverimage.h"
#include "ui/newestanswer.h"

namespace {

TEST(CoverDecode, ShowsPicturesScaledAndRefusesTheRest) {
  const QByteArray jpeg = covertest::Encoded(1000, 500, "JPG");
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
      {"PNG smaller than the box, not enlarged", covertest::Encoded(120, 80, "PNG"),
       QSize(120, 80)},
      {"damaged JPEG", damaged, QSize()},
      {"header of 20000 x 20000", covertest::PngClaiming(20000, 20000), QSize()},
      {"a real picture of 8001 x 8", covertest::Encoded(8001, 8, "PNG"), QSize()},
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

TEST(NewestAnswer, AnswersOnTheMainThreadOnlyTheNewestRequest) {
  TNewestAnswer<QImage> loads;
  std::vector<std::pair<std::uint64_t, QSize>> answers;
  const auto answer = [&](std::uint64_t ticket, const QImage& image) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    answers.emplace_back(ticket, image.size());
  };
  const auto decode = [](QByteArray bytes) {
    return [bytes] { return cover::Decode(bytes, QSize(100, 100)); };
  };
  const QByteArray first = covertest::Encoded(300, 300, "PNG");
  const QByteArray second = covertest::Encoded(640, 320, "JPG");
  EXPECT_FALSE(loads.Pending());
  loads.Run(decode(first), answer);
  const std::uint64_t newest = loads.Run(decode(second), answer);
  EXPECT_TRUE(loads.Pending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 10000));
  EXPECT_FALSE(loads.Pending());
  QTest::qWait(100);  // any late answer to the first request would have come by now
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(newest, QSize(100, 50)));

  // Cancelled, and an owner destroyed before its answer: nothing arrives, nothing breaks.
  loads.Run(decode(first), answer);
  loads.Cancel();
  EXPECT_FALSE(loads.Pending());
  {
    TNewestAnswer<QImage> gone;
    gone.Run(decode(covertest::Encoded(2000, 2000, "PNG")), answer);
  }
  QTest::qWait(500);
  EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
