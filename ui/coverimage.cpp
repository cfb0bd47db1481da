#include "ui/coverimage.h"

#include <QBuffer>
#include <QImageReader>

#include "platform/coverfile.h"

namespace cover {

QImage Decode(const QByteArray& bytes, QSize fit) {
  if (bytes.isEmpty() || bytes.size() > platform::kMaxCoverBytes || fit.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The header says how large the picture is before any of it is decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
  QImage image;
  if (!reader.read(&image) || image.isNull()) return {};
  if (image.width() <= fit.width() && image.height() <= fit.height()) return image;
  return image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace cover
