/*
 * Finds what is recorded for a peer, whichever of its names or addresses the entry was stored
 * under. Both public functions go through one template and turn a miss into 0 or false.
 */
#include "engine/protocol/peertables.h"

#include <optional>

namespace flicklet {

namespace {

// The value under the host, else under its recorded IPv4 address, else under
// its link-local address.
template <typename T>
std::optional<T> lookUpWithAddressFallback(const PeerTables& tables, const QHash<QString, T>& table,
                                           const QString& host) {
  // Asking contains first keeps a recorded zero apart from a missing key, which value would also
  // give as zero.
  if (table.contains(host)) {
    return table.value(host);
  }
  if (!tables.hostsDictionary.contains(host)) {
    return std::nullopt;
  }
  const PeerHostInfo entry = tables.hostsDictionary.value(host);
  // IPv4 wins when both addresses have entries; an unknown address is empty and is skipped.
  for (const QString& address : {entry.ipv4, entry.linkLocal}) {
    if (!address.isEmpty() && table.contains(address)) {
      return table.value(address);
    }
  }
  return std::nullopt;
}

}  // namespace

float destinationProtocolVersionForHost(const PeerTables& tables, const QString& host) {
  return lookUpWithAddressFallback(tables, tables.destinationVersionsDict, host).value_or(0.0f);
}

bool destinationSupportsCapability(const PeerTables& tables, const QString& capability,
                                   const QString& host) {
  const std::optional<QStringList> caps =
      lookUpWithAddressFallback(tables, tables.destinationCapsDict, host);
  return caps && !capability.isEmpty() && caps->contains(capability);
}

}  // namespace flicklet
