// Feeds arbitrary bytes as an MP3 file to the start-of-stream parser, the length measurement and
// the decode-only path the MP3 device plays from: open, measure, decode a few frames, seek to the
// middle and near the end, decode again. The two ways of measuring must agree, and the decoder
// must never hand back more than it was asked for. The same bytes then follow themselves as the
// next file, which a tagless stream continues into.
#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "audio/mp3length.h"
#include "fuzz/fuzzcheck.h"

namespace {

// A file in memory, opened by its path as the player opens files: no disk is written.
class TMemoryFile {
 public:
  TMemoryFile() : fd_(::memfd_create("velmo-fuzz-mp3", MFD_CLOEXEC)) {}
  ~TMemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Fill(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  QString Path() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

 private:
  int fd_;
};

#define CHECK(condition) fuzz::Check((condition), #condition)

void DecodeSome(TMp3Decoder& decoder, int reads) {
  std::vector<std::uint8_t> buffer(1152 * 4 + 3);  // not a whole number of PCM frames
  for (int i = 0; i < reads; ++i) {
    bool end = false;
    CHECK(decoder.Read(buffer.data(), buffer.size(), &end) <= buffer.size());
    if (end) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mp3::TStreamInfo info;
  if (mp3::ParseStreamStart(data, size, 0, static_cast<std::int64_t>(size), &info)) {
    CHECK(info.firstFrame >= 0 && info.header.frameBytes > 0);
    CHECK(info.firstFrame + info.header.frameBytes <= static_cast<std::int64_t>(size));
    mp3::TagLengthSamples(info, static_cast<std::int64_t>(size));
  }

  static TMemoryFile file;
  if (!file.Fill(data, size)) std::abort();
  std::int64_t ms = -1;
  const int measured = MeasureMp3Length(file.Path(), &ms);
  TMp3Decoder decoder;
  CHECK(decoder.Open(file.Path()) == measured);
  if (measured != MP3_OK) {
    CHECK(ms == -1 && !decoder.IsOpen());
    return 0;
  }
  CHECK(ms == decoder.LengthMs() && decoder.LengthSamples() > 0);
  CHECK(decoder.Rate() > 0 && (decoder.Channels() == 1 || decoder.Channels() == 2));

  DecodeSome(decoder, 4);
  if (decoder.Seek(decoder.LengthSamples() / 2)) DecodeSome(decoder, 4);
  if (decoder.Seek(decoder.LengthSamples())) DecodeSome(decoder, 2);

  // Continued or not, the next file measures as it does alone.
  TMp3Decoder next;
  CHECK(next.Open(file.Path(), &decoder) == MP3_OK);
  CHECK(next.LengthSamples() == decoder.LengthSamples() && next.Rate() == decoder.Rate());
  DecodeSome(next, 4);
  if (next.Seek(next.LengthSamples() / 3)) DecodeSome(next, 2);
  return 0;
}
