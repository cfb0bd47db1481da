/*
 * Finds a picture file beside a track by a case-blind name match, tells an image's kind from its
 * leading bytes, and stores pictures taken from files in a folder as files named by the SHA-256 of
 * their bytes plus that kind. FileFor checks the kind and size, reuses an existing file of the
 * same name and size by touching its modification time, or else writes it atomically and then
 * calls Trim. Trim treats modification time as last use and deletes the oldest hash-named files
 * until the count and byte limits hold, sparing the file just written.
 */
#include "platform/coverfile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/pathcodec.h"

namespace platform {
namespace {

// Only A-Z are folded to lower case; every other byte, including those of UTF-8 letters, must
// match exactly, so "Cover.JPG" matches "cover.jpg" but an accented letter matches only itself.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A buffer shorter than `at` plus the prefix never matches, so a 10-byte buffer is never read past
// its end when testing "WEBP" at offset 8.
bool StartsWith(const QByteArray& bytes, std::string_view prefix, qsizetype at = 0) {
  return bytes.size() >= at + static_cast<qsizetype>(prefix.size()) &&
         std::memcmp(bytes.constData() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

QString pictureBeside(const QString& trackPath) {
  const qsizetype slash = trackPath.lastIndexOf(QLatin1Char('/'));
  // "/a/b.mp3" gives "/a"; "/b.mp3" has its slash at 0, and max(0, 1) keeps "/"; "b.mp3" with no
  // slash gives ".".
  const QString folder =
      slash < 0 ? QStringLiteral(".") : trackPath.left(std::max<qsizetype>(slash, 1));
  constexpr std::array<std::string_view, 3> kNames = {"cover.jpg", "folder.jpg", "front.jpg"};
  std::array<QString, kNames.size()> found;
  // The folder is scanned rather than each name tried, so "FOLDER.JPG" is found; each slot keeps
  // the first matching entry in readdir's order when two spellings of one name exist.
  DIR* dir = ::opendir(encodePath(folder).constData());
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir)) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (found[i].isEmpty() && SameLetters(entry->d_name, kNames[i]))
        found[i] = decodePath(entry->d_name);
    }
  }
  ::closedir(dir);
  // The preference is the order of kNames, not of the folder; a match that isFile rejects is
  // passed over for the next name.
  for (const QString& name : found) {
    if (name.isEmpty()) continue;
    // Avoids a doubled slash when the folder is "/".
    const QString path =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + name;
    if (isFile(path)) return path;
  }
  return {};
}

QString imageKind(const QByteArray& bytes) {
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return QStringLiteral("jpg");
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return QStringLiteral("png");
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return QStringLiteral("gif");
  if (StartsWith(bytes, "RIFF") && StartsWith(bytes, "WEBP", 8)) return QStringLiteral("webp");
  if (StartsWith(bytes, "BM") && bytes.size() > 26) return QStringLiteral("bmp");
  return {};
}

QString TCoverCache::DefaultFolder() {
  QString base = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
  // The variable must hold an absolute path to count; otherwise the default applies.
  if (!base.startsWith(QLatin1Char('/'))) base = QDir::homePath() + QStringLiteral("/.cache");
  return base + QStringLiteral("/velmo/covers/");
}

TCoverCache::TCoverCache(QString folder, int maxFiles, std::int64_t maxBytes)
    : folder_(std::move(folder)), maxFiles_(std::max(1, maxFiles)), maxBytes_(maxBytes) {
  // With the trailing slash, names are appended directly here and in Trim.
  if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
}

QString TCoverCache::FileFor(const QByteArray& bytes) {
  const QString kind = imageKind(bytes);
  if (kind.isEmpty() || bytes.size() > kMaxCoverBytes) return {};
  // Equal bytes give an equal name, so a picture shared by many tracks is stored once.
  const QString path =
      folder_ +
      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) +
      QLatin1Char('.') + kind;
  const QByteArray encoded = encodePath(path);
  struct stat st {};
  // A file of the right name but another size is written again rather than returned.
  if (::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes.size()) {
    // Used again: the last to go when the cache is trimmed.
    ::utime(encoded.constData(), nullptr);
    return path;
  }
  // When the folder or the file cannot be written, the result is empty and Trim is not run.
  if (!QDir().mkpath(folder_) ||
      !writeFileAtomically(
          path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    return {};
  // Run after the write so the new file counts toward the limits; passing it as `keep` means it is
  // never the one removed.
  Trim(path);
  return path;
}

void TCoverCache::Trim(const QString& keep) {
  struct Entry {
    QByteArray path;
    std::int64_t bytes;
    timespec used;
  };
  std::vector<Entry> entries;
  std::int64_t total = 0;
  const QByteArray folder = encodePath(folder_);
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Only what this cache names: a hash and a kind; nothing else in the folder is touched.
    const auto dot = name.find('.');
    // Accepted names are exactly 64 lowercase hex digits, then a dot, then anything: the first
    // non-hex character must be that dot, so "." and ".." are skipped too.
    if (dot != 64 || name.find_first_not_of("0123456789abcdef") != 64) continue;
    const QByteArray path = folder + QByteArray(entry->d_name);
    struct stat st {};
    // lstat keeps links and subfolders out of both the deletions and the totals.
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, st.st_size, st.st_mtim});
    total += st.st_size;
  }
  ::closedir(dir);
  // Oldest modification time first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  const QByteArray kept = encodePath(keep);
  auto count = static_cast<std::int64_t>(entries.size());
  // Stops as soon as both limits hold: with maxFiles 200 and 202 files under the byte limit, the
  // two oldest go.
  for (const Entry& e : entries) {
    if (count <= maxFiles_ && total <= maxBytes_) break;
    // The kept file is skipped even when it alone exceeds maxBytes, so the loop can end with a
    // limit still exceeded.
    if (e.path == kept) continue;
    // A failed unlink leaves the counts unchanged and the next entry is tried.
    if (::unlink(e.path.constData()) == 0) {
      --count;
      total -= e.bytes;
    }
  }
}

}  // namespace platform
