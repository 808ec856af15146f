#pragma once

#include <QString>

#include <optional>

namespace flicklet {

// The leading integer of a text the way a text field reads it: blanks,
// an optional sign and digits; 0 when there are none.
qint64 leadingIntegerValue(const QString& text);

// The remote port of a tunnel: a TCP service name known to the system, else
// the number in the text. Nothing for 0 or a number outside 1...65535.
std::optional<quint16> remoteTunnelPort(const QString& text);

// The tunnel host's port: 22 when the text reads as 0; nothing above 65535.
std::optional<quint16> tunnelHostPort(const QString& text);

// The local port: 1024 when the text reads below 1024; nothing above 65535.
std::optional<quint16> localTunnelPort(const QString& text);

}  // namespace flicklet
