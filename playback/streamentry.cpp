/*
 * Finds the address and title of a radio entry. A station address passes through unchanged. A
 * local play list file is read whole under a size cap, and its File1 value or its last line
 * becomes the address. The bytes-only readers take outside input, and the path readers wrap them.
 * Stream metadata yields the title bytes, and ShownStationTitle strips whatever must not reach a
 * display.
 */
#include "playback/streamentry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/inifile.h"
#include "platform/pathcodec.h"
#include "platform/textcodec.h"

namespace {

// Radio play lists are a few lines; anything much larger is not one, and reading it whole
// would only cost memory.
constexpr std::size_t kMaxPlaylistBytes = 1 << 20;

// Returns nullopt when the file cannot be opened, is not a regular file, fails a read or exceeds
// kMaxPlaylistBytes.
std::optional<std::string> ReadSmallFile(const QString& path) {
  // Non-blocking, so a pipe named like a play list cannot stall the open.
  const int fd = ::open(platform::encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Directories, devices and fifos are refused before any read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[16384];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(n));
    // Reading stops at most one chunk past the cap, and the size check after the loop then refuses
    // the file.
    if (bytes.size() > kMaxPlaylistBytes) break;
  }
  ::close(fd);
  if (n < 0 || bytes.size() > kMaxPlaylistBytes) return std::nullopt;
  return bytes;
}

}  // namespace

QString PlsAddressOf(std::string_view bytes) {
  const platform::IniFile ini = platform::IniFile::fromBytes(bytes);
  if (ini.readInteger("playlist", "NumberOfEntries", 0) <= 0) return {};
  return ini.readString("playlist", "File1", QString());
}

QString StreamAddressOf(std::string_view bytes, bool pls) {
  const QStringList lines = platform::decodeLines(bytes);
  if (lines.isEmpty()) return {};
  return pls ? PlsAddressOf(bytes) : lines.last();
}

QString ReadPlsAddress(const QString& path) {
  const std::optional<std::string> bytes = ReadSmallFile(path);
  return bytes ? PlsAddressOf(*bytes) : QString();
}

bool IsStationAddress(QStringView path) {
  return path.startsWith(u"http://", Qt::CaseInsensitive) ||
         path.startsWith(u"https://", Qt::CaseInsensitive);
}

QString ResolveStreamAddress(const QString& path) {
  if (IsStationAddress(path)) return path;
  const std::optional<std::string> bytes = ReadSmallFile(path);
  if (!bytes) return {};
  // "/r/jazz.pls" has its dot after the last slash and ends in ".pls", so File1 is used.
  // "/r.d/list" and "/r/jazz.PLS" take the last line instead, since the comparison is
  // case-sensitive.
  const qsizetype dot = path.lastIndexOf(u'.');
  const bool pls =
      dot >= 0 && dot > path.lastIndexOf(u'/') && QStringView(path).mid(dot) == u".pls";
  return StreamAddressOf(*bytes, pls);
}

std::optional<std::string> StreamTitleOf(std::string_view meta) {
  constexpr std::string_view kKey = "StreamTitle=";
  const std::size_t p = meta.find(kKey);
  if (p == std::string_view::npos) return std::nullopt;
  // Past the key and its opening quote, up to the character before the block's first ';'.
  const std::size_t start = p + kKey.size() + 1;
  const std::size_t q = meta.find(';');
  if (q == std::string_view::npos || q <= start + 1) return std::string();
  return std::string(meta.substr(start, q - start - 1));
}

QString ShownStationTitle(const QString& title) {
  QString shown;
  shown.reserve(title.size());
  bool blank = false;
  for (const QChar c : title) {
    const char16_t u = c.unicode();
    const bool control = c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029;
    const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                           u == 0x200E || u == 0x200F || u == 0x061C;
    if (direction) continue;
    if (control || c.isSpace()) {
      // A blank is remembered only after visible text, so leading blanks vanish and trailing ones
      // are never written: "\tA\n\nB " becomes "A B".
      blank = !shown.isEmpty();
      continue;
    }
    if (blank) shown += QLatin1Char(' ');
    blank = false;
    shown += c;
  }
  return shown;
}
