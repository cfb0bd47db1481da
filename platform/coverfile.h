#pragma once
// Pictures of a track as files that other programs can be given by name: the one its folder
// keeps beside it, or a picture taken out of the file, kept in a bounded cache.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace platform {

// Larger pictures are not taken: no cover needs them, and a hostile tag could hold one.
inline constexpr std::int64_t kMaxCoverBytes = 16 * 1024 * 1024;

// "cover.jpg", "folder.jpg" or "front.jpg" beside `trackPath`, in any case of letters and in
// that order of preference; a regular file only (a link to one counts). Empty when none.
QString pictureBeside(const QString& trackPath);

// The image kind of `bytes` by their signature: "jpg", "png", "gif", "webp" or "bmp"; empty for
// anything else, whatever a tag claims it is.
QString imageKind(const QByteArray& bytes);

// Picture files named from a hash of their bytes, written once and found again; the least
// recently used go once there are more than `maxFiles` or `maxBytes` in all.
class TCoverCache {
 public:
  // "$XDG_CACHE_HOME/velmo/covers/", by default "~/.cache/velmo/covers/"; ends with '/'.
  static QString DefaultFolder();

  explicit TCoverCache(QString folder = DefaultFolder(), int maxFiles = 200,
                       std::int64_t maxBytes = 64 * 1024 * 1024);

  // The cached file holding `bytes`, written now if it is not there yet. Empty for bytes that are
  // no known image or larger than kMaxCoverBytes, or when the folder cannot be written.
  QString FileFor(const QByteArray& bytes);

  const QString& Folder() const { return folder_; }

 private:
  void Trim(const QString& keep);

  QString folder_;
  int maxFiles_;
  std::int64_t maxBytes_;
};

}  // namespace platform
