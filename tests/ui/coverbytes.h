#pragma once
// Pictures for the tests of covers: real encoded images, and headers that only claim a size.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <cstdint>

namespace covertest {

// `color` tells pictures apart once they are decoded.
inline QByteArray Encoded(int width, int height, const char* format, QColor color = Qt::darkCyan) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

inline QByteArray Be32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  return QByteArray(b, 4);
}

inline std::uint32_t Crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that claims width x height: a valid signature and header chunk, then a little data.
inline QByteArray PngClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray ihdr = "IHDR" + Be32(width) + Be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  png += Be32(13) + ihdr + Be32(Crc32(ihdr));
  png += QByteArray(64, '\0');
  return png;
}

}  // namespace covertest
