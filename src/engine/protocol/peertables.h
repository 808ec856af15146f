#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace flicklet {

// The addresses a resolved peer was seen with ("IPv4", "link-local") and its
// device name; empty texts where none is known.
struct PeerHostInfo {
  QString ipv4;
  QString linkLocal;
  QString deviceName;
};

// The peer tables filled by resolving (host or address keys).
struct PeerTables {
  QHash<QString, PeerHostInfo> hostsDictionary;     // host name -> addresses
  QHash<QString, float> destinationVersionsDict;    // host or address -> protocol version
  QHash<QString, QStringList> destinationCapsDict;  // host or address -> capability words
  QHash<QString, quint16> customPortsDict;          // address -> port other than 5052
};

// The peer's protocol version: the value under the host text itself, else
// under the host's IPv4 address, else under its link-local address; 0 when
// nothing is recorded.
float destinationProtocolVersionForHost(const PeerTables& tables, const QString& host);

// Whether the capability list found for the host (by the same fall-back)
// holds the word; false when no list is found.
bool destinationSupportsCapability(const PeerTables& tables, const QString& capability,
                                   const QString& host);

}  // namespace flicklet
