// Threading: no state of our own; the tag library's 8-bit text decoder is installed once under
// std::call_once and only reads the atomic code page. See filetags.h.
#include "model/filetags.h"

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/regularfile.h"
#include "platform/textcodec.h"

namespace {

constexpr qsizetype kMaxMimeChars = 128;

// ID3v2 frames marked Latin-1 hold, in practice, whatever 8-bit text the writer's system used.
class TCodePageLatin1Handler : public TagLib::ID3v2::Latin1StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    std::string_view bytes(data.data(), data.size());
    bytes = bytes.substr(0, bytes.find('\0'));  // a text ends at its first zero byte
    return TagLib::String(platform::decodeText(bytes).toStdString(), TagLib::String::UTF8);
  }
};

// A file for the tag library made of bytes in memory; it never writes them back.
class TMemoryFile : public TagLib::File {
 public:
  explicit TMemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

TagLib::ByteVector Bytes(std::string_view bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// A field as the page can show it: up to its first zero character, no unpaired surrogate, at
// most `limit` characters and no character cut in half.
QString Clean(const QString& text, qsizetype limit = filetags::kMaxFieldChars) {
  QString out = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
  for (qsizetype i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      out[i] = QChar::ReplacementCharacter;
    }
  }
  if (out.size() > limit) {
    qsizetype cut = limit;
    if (out[cut - 1].isHighSurrogate()) --cut;
    out.truncate(cut);
  }
  return out;
}

// The library holds UTF-16 code units in its wide strings, even where wchar_t is wider.
QString ToQString(const TagLib::String& s) {
  const std::wstring units = s.toWString();
  QString out;
  out.reserve(static_cast<qsizetype>(std::min<std::size_t>(units.size(), 1 << 20)));
  for (const wchar_t unit : units) {
    if (unit == 0) break;
    out.append(QChar(static_cast<char16_t>(unit)));
    if (out.size() > filetags::kMaxFieldChars) break;  // Clean cuts it; no need to copy more
  }
  return Clean(out);
}

QString Joined(const TagLib::StringList& values) {
  QStringList parts;
  for (const TagLib::String& value : values) {
    const QString text = ToQString(value);
    if (!text.isEmpty()) parts << text;
  }
  return Clean(parts.join(QStringLiteral(" / ")));
}

// "2004" of a timestamp such as "2004-05-06T10:00"; any other text as it is.
QString YearOf(const QString& text) {
  if (text.size() < 4) return text;
  for (qsizetype i = 0; i < 4; ++i) {
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return text;
  }
  if (text.size() == 4 || text[4] == QLatin1Char('-') || text[4] == QLatin1Char('T')) {
    return text.left(4);
  }
  return text;
}

bool IsGenreNumber(QStringView text) {
  return !text.isEmpty() && text.size() <= 3 && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
}

// The name of a genre number of one to three digits; a number past a byte stays as written.
QString GenreOfNumber(QStringView digits) {
  const int value = digits.toInt();
  if (value > 255) return digits.toString();
  return id3v1::GenreText(static_cast<std::uint8_t>(value));
}

void AppendGenres(const QString& text, QStringList& names) {
  const auto add = [&names](const QString& name) {
    if (!name.isEmpty() && !names.contains(name)) names << name;
  };
  qsizetype at = 0;
  while (at < text.size() && text[at] == QLatin1Char('(')) {
    if (at + 1 < text.size() && text[at + 1] == QLatin1Char('(')) break;
    const qsizetype close = text.indexOf(QLatin1Char(')'), at + 1);
    if (close < 0) break;
    const QStringView ref = QStringView(text).mid(at + 1, close - at - 1);
    if (IsGenreNumber(ref)) {
      add(GenreOfNumber(ref));
    } else if (ref == QLatin1String("RX")) {
      add(QStringLiteral("Remix"));
    } else if (ref == QLatin1String("CR")) {
      add(QStringLiteral("Cover"));
    } else {
      break;  // not a reference: the text from here is a name
    }
    at = close + 1;
  }
  QString rest = text.mid(at);
  if (rest.startsWith(QLatin1String("(("))) rest.remove(0, 1);
  if (at == 0 && IsGenreNumber(rest)) {
    add(GenreOfNumber(rest));
  } else {
    add(rest);
  }
}

// --- ID3v2 -----------------------------------------------------------------------------------

const TagLib::ID3v2::FrameList& Frames(const TagLib::ID3v2::Tag& tag, const char* id) {
  static const TagLib::ID3v2::FrameList none;
  const TagLib::ID3v2::FrameListMap& map = tag.frameListMap();
  const auto it = map.find(id);
  return it == map.end() ? none : it->second;
}

// The first frame of `id` that holds some text.
QString FirstText(const TagLib::ID3v2::Tag& tag, const char* id) {
  for (const TagLib::ID3v2::Frame* frame : Frames(tag, id)) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (!text) continue;
    const QString joined = Joined(text->fieldList());
    if (!joined.isEmpty()) return joined;
  }
  return {};
}

QString Id3v2Genre(const TagLib::ID3v2::Tag& tag) {
  for (const TagLib::ID3v2::Frame* frame : Frames(tag, "TCON")) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (!text) continue;
    QStringList names;
    for (const TagLib::String& value : text->fieldList()) AppendGenres(ToQString(value), names);
    if (!names.isEmpty()) return Clean(names.join(QStringLiteral(" / ")));
  }
  return {};
}

QString Id3v2Comment(const TagLib::ID3v2::Tag& tag) {
  const TagLib::ID3v2::CommentsFrame* first = nullptr;
  for (const TagLib::ID3v2::Frame* frame : Frames(tag, "COMM")) {
    const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
    if (!comment) continue;
    if (comment->description().isEmpty()) return ToQString(comment->text());
    if (!first) first = comment;
  }
  return first ? ToQString(first->text()) : QString();
}

void Id3v2Cover(const TagLib::ID3v2::Tag& tag, TFileTags& out) {
  const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
  for (const TagLib::ID3v2::Frame* frame : Frames(tag, "APIC")) {
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // "-->" marks a picture given by its address, which is not read.
    if (!picture || picture->mimeType() == "-->" || picture->picture().isEmpty()) continue;
    if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
      chosen = picture;
      break;
    }
    if (!chosen) chosen = picture;
  }
  if (!chosen) return;
  const TagLib::ByteVector bytes = chosen->picture();
  if (bytes.size() > filetags::kMaxCoverBytes) return;
  out.Cover = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  out.CoverMime = Clean(ToQString(chosen->mimeType()), kMaxMimeChars);
}

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint32_t Synchsafe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) |
         p[3];
}

// The tag as the library reads it right, where it would not: the library takes a 2.3 extended
// header's size as counting itself, as in 2.4, and loses every frame after it; and of a tag cut
// short it reads the frame cut in half as far as it goes. So a 2.3 extended header is taken out
// (with the unsynchronisation it is under undone first), and a tag cut short is ended after its
// last whole frame. Any other tag is returned as it is.
std::string_view ReadableId3v2(std::string_view start, std::string& rewritten) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(start.data());
  const int version = p[3];
  std::uint8_t flags = p[5];
  const std::uint64_t declared = Synchsafe32(p + 6);
  const std::string_view stored = start.substr(10, declared);
  const bool whole = declared <= stored.size();
  const bool extended23 = version == 3 && (flags & 0x40) != 0;
  if (whole && !extended23) return start;

  std::string body;
  if (version <= 3 && (flags & 0x80) != 0) {
    body.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      body += stored[i];
      if (stored[i] == '\xFF' && i + 1 < stored.size() && stored[i + 1] == '\0') ++i;
    }
    flags &= ~0x80;
  } else {
    body.assign(stored);
  }
  const auto b = [&body] { return reinterpret_cast<const std::uint8_t*>(body.data()); };
  std::size_t at = 0;  // where the frames begin
  if ((flags & 0x40) != 0 && version >= 3 && body.size() >= 4) {
    if (version == 3) {
      body.erase(0, std::min<std::uint64_t>(body.size(), 4 + std::uint64_t{Be32(b())}));
      flags &= ~0x40;
    } else {
      at = std::min<std::size_t>(body.size(), Synchsafe32(b()));
    }
  }
  if (!whole) {
    const std::size_t header = version == 2 ? 6 : 10;
    while (at + header <= body.size() && body[at] != '\0') {
      const std::uint8_t* h = b() + at;
      const std::uint64_t size = version == 2   ? (std::uint32_t{h[3]} << 16) | (h[4] << 8) | h[5]
                                 : version == 3 ? Be32(h + 4)
                                                : Synchsafe32(h + 4);
      if (at + header + size > body.size()) break;
      at += header + size;
    }
    body.resize(at);
    flags &= ~0x10;  // a footer would stand past the end
  }
  const std::uint32_t size = static_cast<std::uint32_t>(body.size());
  rewritten = "ID3";
  rewritten += static_cast<char>(version);
  rewritten += start[4];
  rewritten += static_cast<char>(flags);
  for (const int shift : {21, 14, 7, 0}) rewritten += static_cast<char>((size >> shift) & 0x7F);
  rewritten += body;
  return rewritten;
}

// The ID3v2 tag at the start of `start`, the file's own first bytes: a tag longer than they are
// gives only the frames that lie whole within them.
bool ReadId3v2(std::string_view start, TFileTags& out) {
  if (start.size() < 10 || !start.starts_with("ID3")) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(start.data());
  if (p[3] < 2 || p[3] > 4 || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) {
    return false;
  }
  std::string rewritten;
  TagLib::ByteVectorStream stream(Bytes(ReadableId3v2(start, rewritten)));
  TMemoryFile file(&stream);
  const TagLib::ID3v2::Tag tag(&file, 0);
  out.Title = FirstText(tag, "TIT2");
  out.Artist = FirstText(tag, "TPE1");
  out.Album = FirstText(tag, "TALB");
  out.Year = FirstText(tag, "TDRC");
  if (out.Year.isEmpty()) out.Year = FirstText(tag, "TYER");
  out.Year = YearOf(out.Year);
  out.Genre = Id3v2Genre(tag);
  out.Comment = Id3v2Comment(tag);
  Id3v2Cover(tag, out);
  return true;
}

// --- APEv2 -----------------------------------------------------------------------------------

std::uint32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return (std::uint32_t{u[3]} << 24) | (std::uint32_t{u[2]} << 16) | (std::uint32_t{u[1]} << 8) |
         u[0];
}

const TagLib::APE::Item* ApeItem(const TagLib::APE::Tag& tag, const char* key) {
  for (const auto& [name, item] : tag.itemListMap()) {
    if (name.upper() == key) return &item;
  }
  return nullptr;
}

QString ApeText(const TagLib::APE::Tag& tag, const char* key) {
  const TagLib::APE::Item* item = ApeItem(tag, key);
  if (!item || item->type() != TagLib::APE::Item::Text) return {};
  return Joined(item->values());
}

QString MimeOfPicture(const QByteArray& bytes, const QString& name) {
  if (bytes.startsWith("\xFF\xD8\xFF")) return QStringLiteral("image/jpeg");
  if (bytes.startsWith("\x89PNG\r\n\x1A\n")) return QStringLiteral("image/png");
  if (bytes.startsWith("GIF8")) return QStringLiteral("image/gif");
  if (bytes.startsWith("BM")) return QStringLiteral("image/bmp");
  if (bytes.size() >= 12 && bytes.startsWith("RIFF") &&
      bytes.mid(8, 4) == QByteArrayLiteral("WEBP")) {
    return QStringLiteral("image/webp");
  }
  const QString suffix = name.section(QLatin1Char('.'), -1).toLower();
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
    return QStringLiteral("image/jpeg");
  }
  if (suffix == QLatin1String("png")) return QStringLiteral("image/png");
  return {};
}

// "Cover Art (Front)" as most writers store it: a file name, a zero byte, the picture's bytes.
void ApeCover(const TagLib::APE::Tag& tag, TFileTags& out) {
  const TagLib::APE::Item* item = ApeItem(tag, "COVER ART (FRONT)");
  if (!item || item->type() != TagLib::APE::Item::Binary) return;
  const TagLib::ByteVector value = item->binaryData();
  const std::string_view data(value.data(), value.size());
  const std::size_t zero = data.find('\0');
  if (zero == std::string_view::npos) return;
  const std::string_view picture = data.substr(zero + 1);
  if (picture.empty() || picture.size() > filetags::kMaxCoverBytes) return;
  out.Cover = QByteArray(picture.data(), static_cast<qsizetype>(picture.size()));
  out.CoverMime = MimeOfPicture(out.Cover, Clean(platform::decodeText(data.substr(0, zero))));
}

// The APEv2 tag whose footer ends `end` (the file's last bytes) or stands just before an ID3v1
// block there; only a tag held whole by `end` is read.
bool ReadApe(std::string_view end, TFileTags& out) {
  const bool id3v1 =
      end.size() >= id3v1::kBlockSize && end.substr(end.size() - id3v1::kBlockSize, 3) == "TAG";
  const std::size_t footerEnd = end.size() - (id3v1 ? id3v1::kBlockSize : 0);
  constexpr std::size_t kFooter = 32;
  if (footerEnd < kFooter || end.substr(footerEnd - kFooter, 8) != "APETAGEX") return false;
  const std::uint32_t tagSize = Le32(end.data() + footerEnd - kFooter + 12);  // items and footer
  if (tagSize < kFooter || tagSize > footerEnd) return false;
  TagLib::ByteVectorStream stream(Bytes(end));
  TMemoryFile file(&stream);
  const TagLib::APE::Tag tag(&file, static_cast<long>(footerEnd - kFooter));
  out.Title = ApeText(tag, "TITLE");
  out.Artist = ApeText(tag, "ARTIST");
  out.Album = ApeText(tag, "ALBUM");
  out.Year = YearOf(ApeText(tag, "YEAR"));
  out.Genre = ApeText(tag, "GENRE");
  out.Comment = ApeText(tag, "COMMENT");
  ApeCover(tag, out);
  return true;
}

// --- ID3v1 -----------------------------------------------------------------------------------

bool ReadId3v1(std::string_view end, TFileTags& out) {
  const std::optional<id3v1::TTag> tag = id3v1::ParseTag(end);
  if (!tag) return false;
  out.Title = tag->Title;
  out.Artist = tag->Artist;
  out.Album = tag->Album;
  out.Year = tag->Year;
  out.Genre = id3v1::GenreText(tag->Genre);
  out.Comment = tag->Comment;
  return true;
}

void FillFrom(TFileTags& best, const TFileTags& next) {
  for (QString TFileTags::*field : {&TFileTags::Title, &TFileTags::Artist, &TFileTags::Album,
                                    &TFileTags::Year, &TFileTags::Genre, &TFileTags::Comment}) {
    if ((best.*field).isEmpty()) best.*field = next.*field;
  }
  if (best.Cover.isEmpty() && !next.Cover.isEmpty()) {
    best.Cover = next.Cover;
    best.CoverMime = next.CoverMime;
  }
}

// The bytes taken by the ID3v2 tag at the start of `bytes` by its header, footer included; 0
// when there is none.
std::uint64_t Id3v2Length(std::string_view bytes) {
  if (bytes.size() < 10 || !bytes.starts_with("ID3")) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) return 0;
  const std::uint64_t size = (std::uint64_t{p[6]} << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
  return 10 + size + ((p[5] & 0x10) != 0 ? 10 : 0);
}

}  // namespace

namespace filetags {

QString GenreOfText(const QString& text) {
  QStringList names;
  AppendGenres(text, names);
  return Clean(names.join(QStringLiteral(" / ")));
}

}  // namespace filetags

void InstallTagTextDecoder() {
  static std::once_flag once;
  // Never deleted: the library keeps the pointer for the life of the process.
  std::call_once(once,
                 [] { TagLib::ID3v2::Tag::setLatin1StringHandler(new TCodePageLatin1Handler); });
}

TFileTags ParseFileTags(std::string_view head, std::string_view tail, std::uint64_t fileSize) {
  InstallTagTextDecoder();
  fileSize = std::max<std::uint64_t>({fileSize, head.size(), tail.size()});
  // Where head and tail meet or overlap they are the whole file.
  std::string whole;
  std::string_view start = head;
  std::string_view end = tail;
  if (head.size() == fileSize) {
    end = head;
  } else if (head.size() + tail.size() >= fileSize) {
    whole.reserve(fileSize);
    whole.append(head).append(tail.substr(head.size() + tail.size() - fileSize));
    start = end = whole;
  }
  // The same bounds as the file reader's, and within what the tag library can index.
  start = start.substr(0, filetags::kMaxTagBytes);
  const std::string_view apeEnd =
      end.substr(end.size() - std::min(end.size(), filetags::kMaxTagBytes));

  TFileTags v2, ape, v1;
  const bool hasV2 = ReadId3v2(start, v2);
  const bool hasApe = ReadApe(apeEnd, ape);
  const bool hasV1 = ReadId3v1(end, v1);

  TFileTags tags = hasV2 ? v2 : hasApe ? ape : v1;
  tags.Source = hasV2    ? TTagSource::Id3v2
                : hasApe ? TTagSource::Ape
                : hasV1  ? TTagSource::Id3v1
                         : TTagSource::None;
  if (hasV2 && hasApe) FillFrom(tags, ape);
  if (hasV2 || hasApe) FillFrom(tags, v1);
  return tags;
}

TFileTags ReadFileTags(const QString& path) {
  const auto read = [&path](std::string& bytes, std::uint64_t from, std::uint64_t length,
                            off_t* size) {
    if (const int error = platform::readRegularFileRange(path, bytes, static_cast<off_t>(from),
                                                         static_cast<std::size_t>(length), size)) {
      throw id3v1::TTagFileError(path, error);
    }
  };
  off_t sizeNow = 0;
  std::string head;
  read(head, 0, filetags::kTailBytes, &sizeNow);
  const std::uint64_t tagLength =
      std::min<std::uint64_t>(Id3v2Length(head), filetags::kMaxTagBytes);
  if (tagLength > head.size() && head.size() < static_cast<std::uint64_t>(sizeNow)) {
    read(head, 0, tagLength, &sizeNow);
  }
  auto size = static_cast<std::uint64_t>(sizeNow);
  if (head.size() >= size) return ParseFileTags(head, {}, head.size());

  // The end, never again what the head holds already.
  std::string tail;
  const auto readTail = [&](std::uint64_t want) {
    const std::uint64_t from = size - std::min(want, size - head.size());
    read(tail, from, size - from, &sizeNow);
  };
  readTail(filetags::kTailBytes);
  const bool id3v1 = tail.size() >= id3v1::kBlockSize &&
                     tail.compare(tail.size() - id3v1::kBlockSize, 3, "TAG") == 0;
  const std::size_t footerEnd = tail.size() - (id3v1 ? id3v1::kBlockSize : 0);
  if (footerEnd >= 32 && tail.compare(footerEnd - 32, 8, "APETAGEX") == 0) {
    const std::uint64_t need =
        std::min<std::uint64_t>(Le32(tail.data() + footerEnd - 20), filetags::kMaxTagBytes) + 32 +
        (id3v1 ? id3v1::kBlockSize : 0);
    if (need > tail.size()) readTail(need);
  }
  // The file may have changed size between the reads: the last size read goes with the tail.
  size = static_cast<std::uint64_t>(sizeNow);
  return ParseFileTags(head, tail, size);
}
