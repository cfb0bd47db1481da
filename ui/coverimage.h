#pragma once
// Cover pictures from bytes a file or its folder holds, decoded within bounds and off the
// window's thread: a damaged picture, a huge one or something that is no picture at all gives
// no image, never a box and never a stall.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <cstdint>
#include <memory>

namespace cover {

// No side of a picture may exceed this: a header that claims more is not decoded.
inline constexpr int kMaxSide = 8000;

// The picture scaled, smoothly and keeping its shape, to fit `fit` (not enlarged beyond its own
// size); a null image for bytes over platform::kMaxCoverBytes, a picture larger than kMaxSide a
// side, or bytes that do not decode. Any thread.
QImage Decode(const QByteArray& bytes, QSize fit);

// Decodes on the process's worker threads and answers on the thread it lives on. Only the answer
// to the newest request is given: a list walked quickly does not paint every cover it passed.
class TLoader : public QObject {
  Q_OBJECT
 public:
  explicit TLoader(QObject* parent = nullptr);
  ~TLoader() override;

  // Returns the request's ticket, which Loaded carries.
  std::uint64_t Load(const QByteArray& bytes, QSize fit);
  // Drops any answer still to come.
  void Cancel() { ++last_; }

 Q_SIGNALS:
  void Loaded(std::uint64_t ticket, const QImage& image);

 private:
  // What a decode that ends after the loader is gone finds: no owner.
  struct TState {
    TLoader* owner;
  };
  std::shared_ptr<TState> state_;
  std::uint64_t last_ = 0;
};

}  // namespace cover
