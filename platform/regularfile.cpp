/*
 * Opens the named file without waiting on it, checks through fstat on the open descriptor that it
 * is a regular file no larger than the limit, and only then reads it with pread, either its tail
 * or a given range. O_NONBLOCK lets the open of a FIFO return without waiting for a writer; the
 * fstat check then refuses it with EINVAL. A scope guard closes the descriptor on every return
 * after a successful open.
 */
#include "platform/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/pathcodec.h"

namespace platform {

namespace {

// Opens `path` for reading if it is a regular file of at most `maxSize` bytes; returns 0 or the
// errno, and the descriptor and size.
int openRegular(const QString& path, off_t maxSize, int* fd, off_t* size) {
  *fd = ::open(encodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A failed open returns its errno at once; `*fd` stays negative and `*size` is left unwritten.
  if (*fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(*fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size > maxSize) {
    error = EFBIG;
  }
  if (error != 0) {
    ::close(*fd);
    *fd = -1;
    return error;
  }
  *size = st.st_size;
  return 0;
}

// Reads until `want` bytes are in or the file ends, retrying reads interrupted by a signal; on
// success `bytes` is shrunk to what was read.
int readAt(int fd, std::string& bytes, off_t start, std::size_t want) {
  bytes.resize(want);
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, want - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // the file shrank while being read
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return 0;
}

// Closes the descriptor when the caller's scope ends, so every return after a successful open
// closes it.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int readRegularFile(const QString& path, std::string& bytes, std::size_t last, off_t maxSize) {
  bytes.clear();
  int fd = -1;
  off_t fileSize = 0;
  if (const int error = openRegular(path, maxSize, &fd, &fileSize)) return error;
  const Closer closer{fd};
  const auto size = static_cast<std::size_t>(fileSize);
  // A file of 1000 bytes with `last` 300 gives want 300, read from offset 700; the default `last`
  // reads the whole file from 0.
  const std::size_t want = size < last ? size : last;
  return readAt(fd, bytes, fileSize - static_cast<off_t>(want), want);
}

int readRegularFileRange(const QString& path, std::string& bytes, off_t start, std::size_t length,
                         off_t* size) {
  bytes.clear();
  int fd = -1;
  // Range reads take no size limit, so the file's size is always returned when the open succeeds.
  if (const int error = openRegular(path, std::numeric_limits<off_t>::max(), &fd, size)) {
    return error;
  }
  const Closer closer{fd};
  // A start outside the file returns 0 with `bytes` empty and `*size` still set.
  if (start < 0 || start >= *size) return 0;
  // With size 1000, start 900 and length 500, left is 100 and 100 bytes are read.
  const auto left = static_cast<std::size_t>(*size - start);
  return readAt(fd, bytes, start, left < length ? left : length);
}

std::string openErrorText(const QString& path, int error) {
  return QStringLiteral("Cannot open file \"%1\". %2")
      .arg(path, QString::fromLocal8Bit(std::strerror(error)))
      .toStdString();
}

}  // namespace platform
