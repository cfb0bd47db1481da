#pragma once
// What a radio entry's file and its stream's metadata say: the address to open and the title.
// The readers of bytes take outside input and are fuzzed; the file readers wrap them.
#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

// Whether a list entry's path is a station's own address (http:// or https://, any case) rather
// than a local file: list paths of files are absolute, so the two never meet.
bool IsStationAddress(QStringView path);
// The address in a radio entry's file: the value of File1 of a ".pls" file, the last line of
// any other. Empty when the file cannot be read, is empty or is too large to be a play list. An
// entry that is a station address is its own address.
QString ResolveStreamAddress(const QString& path);
QString ReadPlsAddress(const QString& path);
// The same, of a file's bytes.
QString StreamAddressOf(std::string_view bytes, bool pls);
QString PlsAddressOf(std::string_view bytes);
// The title in a metadata block ("StreamTitle='Artist - Song';..."), as bytes; nullopt when the
// block names none.
std::optional<std::string> StreamTitleOf(std::string_view meta);
// A station's title as it may be shown and published: control characters (line breaks, ESC, C1)
// become blanks and direction overrides, embeddings, isolates and marks are dropped, since a
// server's text must not steer a terminal or turn the text around it; runs of blanks become
// one, and the ends are trimmed.
QString ShownStationTitle(const QString& title);
