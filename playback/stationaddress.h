#pragma once
// The addresses a person or another program may open as a station.
#include <QString>

// A station address the stream reader would fetch: http or https, a host, a port in range, no
// blank or control character. Anything else is refused before it reaches the list.
bool IsOpenableStationAddress(const QString& text);
