// Feeds arbitrary bytes, in memory, to the tag reader of the tag page as a file's head and tail:
// whole, apart with bytes unread between them, or overlapping. Every field is well-formed text
// of bounded length without a zero character, the cover stays within its limit and has a type
// only when it is there, and reading the same bytes again gives the same tags.
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "model/filetags.h"
#include "platform/textcodec.h"

namespace {

using fuzz::Check;

void CheckField(const QString& text) {
  Check(text.size() <= filetags::kMaxFieldChars, "a field longer than its limit");
  Check(QStringView(text).isValidUtf16(), "a field that is not well-formed text");
  Check(!text.contains(QChar(u'\0')), "a field that holds a zero character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: the code page (bit 0) and how the rest is cut (bits 1-2); the second: how
  // much lies between the head and the tail, or how much they share.
  const std::uint8_t how = data[0];
  const std::uint8_t amount = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  platform::setAnsiCodePage(how & 1 ? platform::AnsiCodePage::Windows1251
                                    : platform::AnsiCodePage::Windows1252);
  std::string_view head = bytes;
  std::string_view tail;
  std::uint64_t fileSize = bytes.size();
  const int mode = (how >> 1) & 3;
  if (mode != 0) {
    // Cut at 1/33 to 32/33 of the bytes, by the first byte's upper five bits.
    const std::size_t cut = (bytes.size() * ((how >> 3) + 1)) / 33;
    head = bytes.substr(0, cut);
    tail = bytes.substr(cut);
    if (mode == 1) {
      fileSize = bytes.size() + std::uint64_t{amount} * 4093;  // unread bytes between them
    } else {
      // The tail's first bytes stand for the head's last ones; they need not agree.
      fileSize = bytes.size() - std::min<std::size_t>({amount, head.size(), tail.size()});
    }
  }
  const TFileTags tags = ParseFileTags(head, tail, fileSize);
  for (const QString* field : {&tags.Title, &tags.Artist, &tags.Album, &tags.Year, &tags.Genre,
                               &tags.Comment, &tags.CoverMime}) {
    CheckField(*field);
  }
  Check(static_cast<std::size_t>(tags.Cover.size()) <= filetags::kMaxCoverBytes,
        "a cover past its limit");
  Check(!tags.Cover.isEmpty() || tags.CoverMime.isEmpty(), "a cover type without a cover");
  if (tags.Source == TTagSource::None) Check(tags == TFileTags(), "fields without a tag");
  Check(ParseFileTags(head, tail, fileSize) == tags, "a second reading differs");
  return 0;
}
