/*
 * Accepts only http or https addresses that the stream reader's own address check also passes.
 */
#include "playback/stationaddress.h"

#include "audio/bass.h"
#include "audio/streamaddress.h"
#include "playback/streamentry.h"

bool IsOpenableStationAddress(const QString& text) {
  return IsStationAddress(text) &&
         netstream::CheckStreamAddress(text.toUtf8().toStdString()) == BASS_OK;
}
