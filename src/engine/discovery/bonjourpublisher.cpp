/*
 * Composes the DNS-SD service name and TXT record that announce this machine and holds the one
 * live publication in m_service. Starting, a changed port, a changed host name and the retry timer
 * all lead to setupService, which looks up the own host, stores it under theHost, builds the name
 * from that stored value and publishes. stopService ends the publication but keeps m_lastRequest,
 * which startService can send again unchanged. The static helpers fit the name to its byte limit
 * and keep separators out of its fields.
 */
#include "engine/discovery/bonjourpublisher.h"

#include <array>

#include "engine/discovery/ownhost.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

// One letter per decimal digit, then the one for ".". The same on every peer.
constexpr std::array<char, 11> kScramble = {'k', 'w', 'z', 'm', 'f', 'q', 'x', 'h', 'v', 'j', 'p'};

// QString::number ignores the locale, so the decimal sign is always a point; a decimal comma would
// add a field to the service name.
QString versionText() {
  return QString::number(double(float(kFlickletVersion)), 'f', 2);
}

qsizetype utf8Size(const QString& text) {
  return text.toUtf8().size();
}

// Counts code points, not UTF-16 units: an emoji stored as a surrogate pair counts once.
qsizetype characterCount(const QString& text) {
  return text.toUcs4().size();
}

QString firstCharacters(const QString& text, qsizetype count) {
  const QList<uint> ucs4 = text.toUcs4();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()),
                           std::min(count, ucs4.size()));
}

// For host "mac", user "Ann" and a version text of "1.50" this gives "mac,Ann,0,1.50"; the
// scrambled address, if there is one, follows as a fifth field. The third field is the state,
// fixed at "0" here.
QString form(const QString& host, const QString& user, const QString& scrambled) {
  QString name = QStringLiteral("%1,%2,0,%3").arg(host, user, versionText());
  if (!scrambled.isEmpty()) {
    name += QLatin1Char(',') + scrambled;
  }
  return name;
}

// A match does not stop the publish; setupService only plans another try.
bool suspiciousOwnEntry(const QString& own) {
  return own.isEmpty() || own.contains(QLatin1String("127.0.0.1")) ||
         own.contains(QLatin1Char(':')) || own.contains(QLatin1String("extension_placeholder")) ||
         own.contains(QLatin1String("localhost")) || !own.contains(QLatin1Char(','));
}

}  // namespace

BonjourPublisher::BonjourPublisher(Context context) : m_c(std::move(context)) {}

BonjourPublisher::~BonjourPublisher() = default;

QString BonjourPublisher::withoutFieldSeparators(const QString& text) {
  QString out = text;
  out.remove(QLatin1Char(','));
  out.remove(QLatin1Char('|'));
  out.remove(QLatin1Char('\r'));
  out.remove(QLatin1Char('\n'));
  return out;
}

// Adds whole code points until the next one would pass the limit, so no UTF-8 sequence is split.
// "aé" cut to 2 bytes gives "a", because "é" needs two bytes itself.
QString BonjourPublisher::truncatedToUtf8Bytes(const QString& text, int maxBytes) {
  QString out;
  qsizetype bytes = 0;
  for (const uint code : text.toUcs4()) {
    const char32_t c = code;
    const QString one = QString::fromUcs4(&c, 1);
    const qsizetype size = utf8Size(one);
    if (bytes + size > maxBytes) {
      break;
    }
    bytes += size;
    out += one;
  }
  return out;
}

// Each digit picks the table letter at its own index and a dot picks index 10, so "1.2" becomes
// "!!wpz". Other characters are dropped, so only dotted IPv4 text survives the round trip through
// ungarbledString.
QString BonjourPublisher::garbledString(const QString& address) {
  QString out = QStringLiteral("!!");
  for (const QChar ch : address) {
    if (ch == QLatin1Char('.')) {
      out += QLatin1Char(kScramble[10]);
    } else if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
      out += QLatin1Char(kScramble[size_t(ch.unicode() - '0')]);
    }
  }
  return out;
}

QString BonjourPublisher::ungarbledString(const QString& scrambled) {
  QString text = scrambled;
  text.remove(QStringLiteral("!!"));
  QString out;
  for (const QChar ch : text) {
    for (size_t i = 0; i < kScramble.size(); ++i) {
      if (ch == QLatin1Char(kScramble[i])) {
        out += i == 10 ? QLatin1Char('.') : QLatin1Char(char('0' + i));
        break;
      }
    }
    // A character outside the table is left out.
  }
  return out;
}

// At 26 characters or more only the first word is kept; if that is still too long, it becomes 21
// characters plus "...", 24 in all. A name of 25 characters stays whole.
QString BonjourPublisher::shortUserName(const QString& user) {
  QString shortUser = user;
  if (characterCount(shortUser) >= kLongUserChars) {
    shortUser = shortUser.section(QLatin1Char(' '), 0, 0);
    if (characterCount(shortUser) >= kLongUserChars) {
      shortUser = firstCharacters(shortUser, kShortUserChars) + QStringLiteral("...");
    }
  }
  return shortUser;
}

// Tries forms from the fullest to the shortest and returns the first that fits 63 bytes of UTF-8:
// the full name, then a short user, then the address in place of the host, then no scrambled
// address.
QString BonjourPublisher::serviceNameFor(const QString& host, const QString& user,
                                         const QString& address) {
  const QString scrambled = address.isEmpty() ? QString() : garbledString(address);
  const QString a = form(host, user, scrambled);
  if (utf8Size(a) <= kMaxServiceNameBytes) {
    return a;
  }
  const QString shortUser = shortUserName(user);
  const QString b = form(host, shortUser, scrambled);
  if (utf8Size(b) <= kMaxServiceNameBytes) {
    return b;
  }
  // Without an address the next two forms equal the one that just failed, so the result is that
  // form cut at its end.
  const QString hostOrAddress = address.isEmpty() ? host : address;
  const QString c = form(hostOrAddress, shortUser, scrambled);
  if (utf8Size(c) <= kMaxServiceNameBytes) {
    return c;
  }
  // Form D; DNS-SD refuses longer names, so a name still too long is cut.
  const QString d = form(hostOrAddress, shortUser, QString());
  return truncatedToUtf8Bytes(d, kMaxServiceNameBytes);
}

QList<std::pair<QString, QString>> BonjourPublisher::txtRecord(bool busy, const QString& host) {
  return {{QStringLiteral("busy"), busy ? QStringLiteral("yes") : QStringLiteral("no")},
          {QStringLiteral("version"), versionText()},
          {QStringLiteral("host"), host},
          {QStringLiteral("caps"), QLatin1String(kCaps)}};
}

void BonjourPublisher::getGoing(bool busy) {
  m_c.peers.indicateBusy = busy;
  setupService();
}

// The argument only decides whether to publish again; the number published comes from
// portToListenOn, which must already report the new port.
void BonjourPublisher::followListeningPort(quint16 port) {
  if (m_service != nullptr && m_lastRequest.port != port) {
    setupService();
  }
}

// Reads the host from settings, so setupService must store theHost before calling this.
QString BonjourPublisher::getBonjourServiceVariables() {
  const QString address = m_c.ownHost.getCurrentIP();
  const QString host = withoutFieldSeparators(m_c.services.settings->value(settingkeys::theHost));
  const QString user = withoutFieldSeparators(m_c.platform.truncatedUserNameFromBonjour);
  m_passingVariablesInServiceName = serviceNameFor(host, user, address);
  return m_passingVariablesInServiceName;
}

void BonjourPublisher::setupService() {
  if (m_c.ownHost.getCurrentIP().isEmpty()) {
    return;
  }
  Settings& settings = *m_c.services.settings;
  if (settings.value(settingkeys::noBonjour)) {
    return;
  }
  const QString own = m_c.ownHost.findMyHost();
  // Publishing goes on with the entry at hand; the retry a minute later runs the whole setup
  // again.
  if (suspiciousOwnEntry(own)) {
    // One retry at a time: a later publish restarts it.
    m_retryTimer = m_c.services.clock->startTimer(std::chrono::milliseconds(kRetryMs), false,
                                                  [this] { redoSetupService(); });
  }
  const QString host = withoutFieldSeparators(own.section(QLatin1Char(','), 0, 0));
  settings.set(settingkeys::theHost, host);
  const QString name = getBonjourServiceVariables();
  // The old publication goes before the new one is requested. Plain assignment would run publish
  // first and let both exist for a moment.
  m_service.reset();

  MdnsService* mdns = m_c.mdnsService();
  if (mdns == nullptr) {
    if (!m_warnedNoMdns) {
      m_warnedNoMdns = true;
      qCWarning(lcEngine, "no mDNS service: this machine is not published");
    }
    return;
  }
  MdnsService::PublishRequest request;
  request.name = name;
  request.type = QLatin1String(kServiceType);
  request.port = m_c.portToListenOn();
  request.txt = txtRecord(m_c.peers.indicateBusy, host);
  // Kept for startService to send again and for followListeningPort to compare ports.
  m_lastRequest = request;
  netServiceWillPublish(name);
  m_service = mdns->publish(request, {});
}

void BonjourPublisher::followHostName() {
  if (m_service == nullptr) {
    return;  // the next publish looks the name up anyway
  }
  const QString host =
      withoutFieldSeparators(m_c.ownHost.findMyHost().section(QLatin1Char(','), 0, 0));
  // Both sides have had their separators removed; comparing the raw name would see a change on
  // each call if it held a "|".
  if (host == m_c.services.settings->value(settingkeys::theHost)) {
    return;
  }
  qCInfo(lcEngine).noquote()
      << QStringLiteral("own host name is now %1: publishing again").arg(host);
  setupService();
}

void BonjourPublisher::redoSetupService() {
  setupService();
}

void BonjourPublisher::netServiceWillPublish(const QString& name) {
  m_c.services.settings->set(settingkeys::previousHost, name);
}

void BonjourPublisher::stopService() {
  m_service.reset();
}

// Repeats the last request as it was, without looking up host, port or busy flag again. An empty
// name means no request has been built yet.
void BonjourPublisher::startService() {
  qCInfo(lcEngine, "startService");
  MdnsService* mdns = m_c.mdnsService();
  if (mdns == nullptr || m_lastRequest.name.isEmpty()) {
    return;
  }
  m_service.reset();
  m_service = mdns->publish(m_lastRequest, {});
}

}  // namespace flicklet
