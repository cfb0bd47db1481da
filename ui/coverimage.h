#pragma once
// Cover pictures from bytes a file or its folder holds, decoded within bounds: a damaged picture,
// a huge one or something that is no picture at all gives no image and never a box, and one too
// large is refused from its header.
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace cover {

// No side of a picture may exceed this: a header that claims more is not decoded.
inline constexpr int kMaxSide = 8000;

// The picture scaled, smoothly and keeping its shape, to fit `fit` (not enlarged beyond its own
// size); a null image for bytes over platform::kMaxCoverBytes, a picture larger than kMaxSide a
// side, or bytes that do not decode. Any thread.
QImage Decode(const QByteArray& bytes, QSize fit);

}  // namespace cover
