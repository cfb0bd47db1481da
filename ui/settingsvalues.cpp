/*
 * Converts between the settings file's stored forms and Qt values: colours as 0x00BBGGRR integers
 * with two reserved forms, font styles as a bit set, and the ReplayGain section. Reads never fail:
 * a missing or unreadable value becomes the default, and numbers are clamped into range. Decibels
 * go through ParseDecibels when read and FormatDecibels when written, and for finite values the
 * written text parses back.
 */
#include "ui/settingsvalues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/inifile.h"

namespace settingsvalues {

namespace {
// A value with all top-byte bits set names a system colour; ToQColor treats each one except
// kInactiveCaption as no colour.
constexpr std::uint32_t kSystemColor = 0xFF000000u;
constexpr int kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8;

constexpr std::string_view kReplayGain = "ReplayGain";

// A missing key reads as an empty string, which ParseDecibels refuses, so the default is returned;
// a readable number is clamped to the allowed decibel range.
float ReadDecibels(const platform::IniFile& ini, std::string_view key, float def) {
  const QString text = ini.readString(kReplayGain, key, QString());
  const std::optional<float> value = ParseDecibels(text.toStdString());
  if (!value) return def;
  return std::clamp(*value, TReplayGainSettings::kMinDb, TReplayGainSettings::kMaxDb);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

QColor InactiveCaptionColor() {
  return QColor(191, 205, 219);
}

QColor ToQColor(std::int32_t value, const QColor& none) {
  const auto bits = static_cast<std::uint32_t>(value);
  // Tested before the system-colour mask, because this value also carries the 0xFF top byte.
  if (value == kInactiveCaption) return InactiveCaptionColor();
  if (value == kNoColor || (bits & kSystemColor) == kSystemColor) return none;
  // Low byte red, then green, then blue: 0x0000FF80 gives red 0x80, green 0xFF, blue 0.
  return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
}

std::int32_t FromQColor(const QColor& color) {
  const QRgb rgb = color.rgb();
  // Alpha is dropped, and the top byte is always zero, so a written colour never reads back as a
  // system colour or as kNoColor.
  return qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16);
}

int StyleBits(const QFont& font) {
  return (font.bold() ? kBold : 0) | (font.italic() ? kItalic : 0) |
         (font.underline() ? kUnderline : 0) | (font.strikeOut() ? kStrikeOut : 0);
}

void SetStyleBits(QFont& font, int bits) {
  // Bits above 8 are ignored.
  font.setBold(bits & kBold);
  font.setItalic(bits & kItalic);
  font.setUnderline(bits & kUnderline);
  font.setStrikeOut(bits & kStrikeOut);
}

std::optional<float> ParseDecibels(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars takes no leading '+', so a single one is dropped; "+-3" keeps it and is refused, as
  // is "+" alone.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  // from_chars alone would also take "inf", "nan" and hexadecimal spellings.
  const bool digitsOnly = std::all_of(text.begin(), text.end(), [](char c) {
    // The set still admits strings such as "1-2" or "e"; from_chars and the end check below refuse
    // those.
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
  });
  if (text.empty() || !digitsOnly) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use the whole text: "1.5.2" parses only "1.5" and is refused.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  // Beyond a float's range is out of any range the file allows; clamping keeps its sign.
  return static_cast<float>(std::clamp(value, -1e30, 1e30) + 0.0);  // no negative zero
}

QString FormatDecibels(float value) {
  // QString::number ignores the locale: always '.'. A negative zero is written as 0.
  return QString::number(value == 0 ? 0.0 : static_cast<double>(value), 'g', 6);
}

TReplayGainSettings ReadReplayGain(const platform::IniFile& ini) {
  const TReplayGainSettings defaults;
  TReplayGainSettings settings;
  // A mode out of range is clamped: 7 becomes Album and -1 becomes Off.
  const int mode = ini.readInteger(kReplayGain, "Mode", static_cast<int>(defaults.mode));
  settings.mode = static_cast<TReplayGainMode>(std::clamp(
      mode, static_cast<int>(TReplayGainMode::Off), static_cast<int>(TReplayGainMode::Album)));
  settings.preampDb = ReadDecibels(ini, "PreAmp", defaults.preampDb);
  settings.preventClipping =
      ini.readInteger(kReplayGain, "PreventClipping", defaults.preventClipping ? 1 : 0) != 0;
  settings.untaggedDb = ReadDecibels(ini, "Untagged", defaults.untaggedDb);
  return settings;
}

void WriteReplayGain(platform::IniFile& ini, const TReplayGainSettings& settings) {
  ini.writeInteger(kReplayGain, "Mode", static_cast<int>(settings.mode));
  ini.writeString(kReplayGain, "PreAmp", FormatDecibels(settings.preampDb));
  ini.writeInteger(kReplayGain, "PreventClipping", settings.preventClipping ? 1 : 0);
  ini.writeString(kReplayGain, "Untagged", FormatDecibels(settings.untaggedDb));
}

}  // namespace settingsvalues
