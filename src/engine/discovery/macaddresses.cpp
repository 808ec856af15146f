/*
 * Turns a destination into a hardware address by way of the kernel's ARP table. getMACAddressForIP
 * resolves the destination to an address, tries the caller's cache and only then reads the table
 * through lookUp, which hands the bytes to parseArpTable. The cache belongs to the caller; the one
 * piece of state held here is the table path override. Failures at each step come back as the
 * kUnknown text, not as an error.
 */
#include "engine/discovery/macaddresses.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QStringList>

namespace flicklet {

namespace {

// ATF_COM in the Flags column: the entry is complete.
constexpr unsigned kArpFlagComplete = 0x2;
constexpr int kMacGroups = 6;

// Returns a reference to one function-local string, so the setter writes the same object the
// getter reads. While it is empty the default path applies.
QString& arpTablePathOverride() {
  static QString path;
  return path;
}

// "aa:b:0c:..." -> "aa:0b:0c:...", or empty when it is not six hex groups of
// one or two digits or is all zero.
QString normalizedMac(const QByteArray& text) {
  const QList<QByteArray> groups = text.split(':');
  if (groups.size() != kMacGroups) {
    return {};
  }
  QStringList out;
  bool allZero = true;
  for (const QByteArray& group : groups) {
    // The length limit keeps each value within 0 to 255, so the two-digit padding below always
    // gives exactly two digits.
    if (group.isEmpty() || group.size() > 2) {
      return {};
    }
    bool ok = false;
    const uint value = group.toUInt(&ok, 16);
    if (!ok) {
      return {};
    }
    allZero = allZero && value == 0;
    out.append(QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')));
  }
  return allZero ? QString() : out.join(QLatin1Char(':'));
}

}  // namespace

QString MacAddresses::parseArpTable(const QByteArray& table, const QString& address) {
  const QHostAddress wanted(address.trimmed());
  if (wanted.isNull() || wanted.protocol() != QAbstractSocket::IPv4Protocol) {
    return QString::fromLatin1(kUnknown);
  }
  const QList<QByteArray> lines = table.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 is the header
    // The table pads its columns with runs of spaces; simplified() reduces them to one so that
    // split gives fixed column positions. The empty piece after the last newline has too few
    // columns and is skipped.
    const QList<QByteArray> columns = lines.at(i).simplified().split(' ');
    // IP address, HW type, Flags, HW address, Mask, Device
    if (columns.size() < 4 || QHostAddress(QString::fromLatin1(columns.at(0))) != wanted) {
      continue;
    }
    bool ok = false;
    // Base 0 lets the "0x" prefix choose hexadecimal. Flags of 0x6 pass, since 0x6 & 0x2 is 0x2,
    // while 0x0 is an entry still unresolved.
    const uint flags = columns.at(2).toUInt(&ok, 0);
    if (!ok || (flags & kArpFlagComplete) == 0) {
      continue;
    }
    const QString mac = normalizedMac(columns.at(3));
    // A malformed or all-zero address does not end the search, as a later row may hold the same IP
    // on another device.
    if (!mac.isEmpty()) {
      return mac;
    }
  }
  return QString::fromLatin1(kUnknown);
}

QString MacAddresses::lookUp(const QString& address, const QString& arpTablePath) {
  QFile file(arpTablePath);
  if (!file.open(QIODevice::ReadOnly)) {
    return QString::fromLatin1(kUnknown);
  }
  return parseArpTable(file.read(kMaxArpTableBytes), address);
}

QString MacAddresses::arpTablePath() {
  const QString& path = arpTablePathOverride();
  return path.isEmpty() ? QString::fromLatin1(kDefaultArpTablePath) : path;
}

void MacAddresses::setArpTablePathForTesting(const QString& path) {
  arpTablePathOverride() = path;
}

QString MacAddresses::addressForDestination(const PeerTables& tables, const QString& destination) {
  const auto entry = tables.hostsDictionary.constFind(destination);
  if (entry != tables.hostsDictionary.constEnd() && !entry->ipv4.isEmpty()) {
    return entry->ipv4;
  }
  return destination;
}

QString MacAddresses::getMACAddressForIP(const QString& destination, const PeerTables& tables,
                                         QVariantMap& cache, const QString& lastChosenDestination) {
  const QString address = addressForDestination(tables, destination);
  if (!lastChosenDestination.isEmpty() && cache.contains(lastChosenDestination)) {
    return cache.value(address, QString::fromLatin1(kUnknown)).toString();
  }
  if (cache.contains(address)) {
    return cache.value(address).toString();
  }
  const QString mac = lookUp(address);
  // An address not known yet may be known at the next try.
  if (mac != QLatin1String(kUnknown)) {
    cache.insert(destination, mac);
  }
  return mac;
}

}  // namespace flicklet
