#include "ui/coverimage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>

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

TLoader::TLoader(QObject* parent)
    : QObject(parent), state_(std::make_shared<TState>(TState{this})) {}

TLoader::~TLoader() {
  state_->owner = nullptr;
}

std::uint64_t TLoader::Load(const QByteArray& bytes, QSize fit) {
  const std::uint64_t ticket = ++last_;
  // The answer goes by the application object, which outlives the loader: the owner is looked
  // at only there, on the thread that also destroys it.
  QThreadPool::globalInstance()->start([state = state_, bytes, fit, ticket] {
    QImage image = Decode(bytes, fit);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [state, ticket, image = std::move(image)] {
          TLoader* owner = state->owner;
          if (owner && ticket == owner->last_) Q_EMIT owner->Loaded(ticket, image);
        },
        Qt::QueuedConnection);
  });
  return ticket;
}

}  // namespace cover
