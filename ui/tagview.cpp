#include "ui/tagview.h"

#include <string>

#include "platform/coverfile.h"
#include "platform/regularfile.h"
#include "playback/streamentry.h"
#include "ui/coverimage.h"

namespace {

// The bytes of the picture file beside the track; empty when there is none or it is larger
// than any cover is allowed to be.
QByteArray PictureBeside(const QString& trackPath) {
  const QString picture = platform::pictureBeside(trackPath);
  if (picture.isEmpty()) return {};
  std::string bytes;
  if (platform::readRegularFile(picture, bytes, std::string::npos, platform::kMaxCoverBytes) != 0)
    return {};
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TTagView ReadTagView(const QString& path, QSize fit) {
  TTagView view;
  // A station has no tag, and no file to find one in.
  if (IsStationAddress(path)) return view;
  try {
    view.Tags = ReadFileTags(path);
  } catch (...) {
    view.Error = std::current_exception();
    return view;
  }
  // An embedded picture that does not decode does not hide a good one beside the file.
  if (!view.Tags.Cover.isEmpty()) view.Cover = cover::Decode(view.Tags.Cover, fit);
  if (view.Cover.isNull()) view.Cover = cover::Decode(PictureBeside(path), fit);
  view.Tags.Cover.clear();
  return view;
}
