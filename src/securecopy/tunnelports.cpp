/*
 * Turns the port texts of a tunnel form into port numbers. The three port functions share one
 * lenient integer reader and differ in how they treat zero, low and negative values.
 */
#include "securecopy/tunnelports.h"

#include <netdb.h>
#include <netinet/in.h>

namespace flicklet {
namespace {

constexpr qint64 kMaxPort = 65535;
constexpr quint16 kDefaultTunnelPort = 22;
constexpr quint16 kLowestLocalPort = 1024;

std::optional<quint16> servicePort(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  if (bytes.isEmpty()) {
    return std::nullopt;
  }
  servent entry{};
  servent* result = nullptr;
  char buffer[1024];
  if (::getservbyname_r(bytes.constData(), "tcp", &entry, buffer, sizeof buffer, &result) != 0 ||
      result == nullptr) {
    return std::nullopt;
  }
  // The entry holds the port in network byte order; on a little-endian machine 22 would read as
  // 5632 without ntohs().
  return static_cast<quint16>(ntohs(static_cast<uint16_t>(result->s_port)));
}

}  // namespace

qint64 leadingIntegerValue(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  qint64 value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Stopping here keeps the value far from overflow and still above kMaxPort, so a long positive
    // number is refused by the callers.
    if (value > 1'000'000'000) {
      break;  // far beyond any port
    }
  }
  return negative ? -value : value;
}

std::optional<quint16> remoteTunnelPort(const QString& text) {
  // The name goes first: "http" has no leading digits and would read as 0.
  if (const auto port = servicePort(text.trimmed())) {
    return port;
  }
  const qint64 value = leadingIntegerValue(text);
  if (value <= 0 || value > kMaxPort) {
    return std::nullopt;
  }
  return static_cast<quint16>(value);
}

std::optional<quint16> tunnelHostPort(const QString& text) {
  const qint64 value = leadingIntegerValue(text);
  // Text without digits also lands here, so "" and "abc" both give 22.
  if (value == 0) {
    return kDefaultTunnelPort;
  }
  if (value < 0 || value > kMaxPort) {
    return std::nullopt;
  }
  return static_cast<quint16>(value);
}

std::optional<quint16> localTunnelPort(const QString& text) {
  const qint64 value = leadingIntegerValue(text);
  if (value > kMaxPort) {
    return std::nullopt;
  }
  // Negative numbers are raised too: "-5" and "80" both give 1024, while "8080" stays.
  return value < kLowestLocalPort ? kLowestLocalPort : static_cast<quint16>(value);
}

}  // namespace flicklet
