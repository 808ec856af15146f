#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "engine/protocol/peertables.h"

namespace flicklet {

// Hardware addresses of LAN peers, read from the kernel's neighbour table
// (/proc/net/arp) rather than from a tool's output.
class MacAddresses final {
 public:
  MacAddresses() = delete;

  static constexpr char kUnknown[] = "unknown";
  static constexpr char kDefaultArpTablePath[] = "/proc/net/arp";
  // More than this of the table is never read.
  static constexpr qint64 kMaxArpTableBytes = 1024 * 1024;

  // The hardware address the table holds for the IPv4 address: six groups of
  // two lower-case hex digits joined by ":", or "unknown" when the table has
  // no complete entry for it (incomplete entries, all-zero addresses and
  // malformed rows do not count).
  static QString parseArpTable(const QByteArray& table, const QString& address);

  // The table read now (at most kMaxArpTableBytes); "unknown" when it cannot
  // be read.
  static QString lookUp(const QString& address, const QString& arpTablePath);
  static QString lookUp(const QString& address) { return lookUp(address, arpTablePath()); }

  // The table read by default; a test points it at a file of its own.
  static QString arpTablePath();
  static void setArpTablePathForTesting(const QString& path);

  // The address of a destination: its resolved "IPv4" when the peer tables
  // know the name, else the destination text itself.
  static QString addressForDestination(const PeerTables& tables, const QString& destination);

  // The cached look-up of the Wake-on-LAN road: a cached answer wins; while
  // the cache knows the last chosen destination, addresses it does not hold
  // are "unknown" without reading the table; otherwise the table is read and
  // the answer cached under the destination text asked for.
  static QString getMACAddressForIP(const QString& destination, const PeerTables& tables,
                                    QVariantMap& cache, const QString& lastChosenDestination);
};

}  // namespace flicklet
