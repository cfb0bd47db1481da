#pragma once
// How the settings file stores colours, font styles and the ReplayGain choice.
//
// A colour is a 32-bit value: 0x00BBGGRR is an RGB colour, 0xFF000000 plus an index is one of
// the desktop's system colours, and 0x1FFFFFFF is no colour at all.
#include <QColor>
#include <QFont>

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/replaygainsettings.h"

namespace platform {
class IniFile;
}

namespace settingsvalues {

inline constexpr std::int32_t kNoColor = 0x1FFFFFFF;
// The system colour the lists have unless the user chose another: -16777213 in the file.
inline constexpr std::int32_t kInactiveCaption = static_cast<std::int32_t>(0xFF000003u);

// What the inactive-caption system colour looked like on the desktop the file format comes from.
QColor InactiveCaptionColor();

// The colour to draw for a stored value. `none` stands for the no-colour value and for system
// colours other than the inactive caption, which this desktop has no counterpart of.
QColor ToQColor(std::int32_t value, const QColor& none);
std::int32_t FromQColor(const QColor& color);

// Style bits: 1 bold, 2 italic, 4 underline, 8 strike-out. Other bits mean nothing.
int StyleBits(const QFont& font);
void SetStyleBits(QFont& font, int bits);

// The section [ReplayGain]: Mode (0 off, 1 track, 2 album), PreAmp and Untagged (dB, '.' as the
// decimal point in every locale) and PreventClipping (0/1, any other integer counts as on). A
// missing or unreadable value is the default; a number out of range is clamped, the mode too.
TReplayGainSettings ReadReplayGain(const platform::IniFile& ini);
void WriteReplayGain(platform::IniFile& ini, const TReplayGainSettings& settings);

// A decibel value as the file stores it: a plain decimal number with '.' as the decimal point,
// optionally signed and with an exponent, blanks around. Nothing else, and nothing that is not
// finite: a ',' is refused rather than guessed at, as it may as well separate thousands.
std::optional<float> ParseDecibels(std::string_view text);
QString FormatDecibels(float value);

}  // namespace settingsvalues
