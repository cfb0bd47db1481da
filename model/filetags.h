#pragma once
// The text fields and front cover of an MP3 file, from the best of its tags: an ID3v2 tag at the
// start (2.2, 2.3 or 2.4), an APEv2 tag at the end, an ID3v1 block at the very end. Field by
// field, an empty field of a better tag is taken from the next one. Read only: nothing is ever
// written to a file.
//
// Threading: any thread. The one shared setting is the tag library's decoder of 8-bit text,
// installed once (InstallTagTextDecoder) and reading the current code page at each call.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/id3v1tag.h"

// The tag that gave a file's fields their main source: the best tag it has.
enum class TTagSource { None, Id3v1, Ape, Id3v2 };

struct TFileTags {
  QString Title, Artist, Album, Year, Genre, Comment;
  // The front cover's bytes as stored, and their MIME type ("image/jpeg"); empty when the file
  // has none or it is larger than kMaxCoverBytes.
  QByteArray Cover;
  QString CoverMime;
  TTagSource Source = TTagSource::None;

  bool operator==(const TFileTags&) const = default;
};

namespace filetags {

inline constexpr std::size_t kMaxCoverBytes = 16 * 1024 * 1024;
// Longest text kept in a field: a frame can hold megabytes, an edit shows a line.
inline constexpr qsizetype kMaxFieldChars = 4096;
// How much of a file's start and end the file reader takes at most: room for a cover of the
// largest size and the other frames of its tag.
inline constexpr std::size_t kMaxTagBytes = kMaxCoverBytes + 1024 * 1024;
// The end read first: it holds any ID3v1 block and the footer of an APEv2 tag.
inline constexpr std::size_t kTailBytes = 64 * 1024;

// The genre as a text frame (TCON) or an APEv2 item holds it: references to the ID3v1 table
// such as "(17)" and plain numbers such as "17" become the genre's name, "((" stands for a
// literal "(", and a refinement after the references ("(4)Eurodisco") is kept. Several genres
// are joined by " / ", each named once.
QString GenreOfText(const QString& text);

}  // namespace filetags

// From the file's first bytes `head` and its last bytes `tail` (which may overlap, or be empty
// when `head` is the whole file) of a file of `fileSize` bytes. Pure: reads nothing else.
TFileTags ParseFileTags(std::string_view head, std::string_view tail, std::uint64_t fileSize);

// The tags of the regular file at `path`, reading only its ID3v2 tag as its header gives the
// length (at most kMaxTagBytes) and its end (kTailBytes, more for a longer APEv2 tag, at most
// kMaxTagBytes). Only a regular file is opened, without blocking. Throws id3v1::TTagFileError
// when the file cannot be opened or read.
TFileTags ReadFileTags(const QString& path);

// Makes the tag library decode text marked Latin-1 in an ID3v2 frame by this program's rule:
// valid UTF-8 as UTF-8, anything else in the current 8-bit code page. Process-wide; safe to call
// from any thread any number of times. ParseFileTags calls it itself; a program that also reads
// tags elsewhere calls it at start, before any thread reads a tag.
void InstallTagTextDecoder();
