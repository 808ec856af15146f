#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace flicklet {

// One DNS-SD service instance as a browser reports it. Types are written in
// the dotted form "_Flicklet._tcp." (with the trailing dot); `interfaceIndex`
// and `protocol` are the daemon's own numbers for the resolve, -1 for any.
struct MdnsServiceRef {
  QString name;
  QString type;
  QString domain;
  int interfaceIndex = -1;
  int protocol = -1;
};

// What a resolve found: the host name (without trailing dot), its IPv4
// addresses in dotted form, the port and the TXT record (key -> value bytes;
// a key without "=" maps to an empty value and is listed in txtKeys).
struct MdnsResolved {
  MdnsServiceRef service;
  QString hostName;
  QStringList addresses;
  quint16 port = 0;
  bool hasTxt = false;
  QMap<QString, QByteArray> txt;
};

// One published service. Destroying the handle withdraws it.
class MdnsPublication {
 public:
  MdnsPublication() = default;
  virtual ~MdnsPublication() = default;
  MdnsPublication(const MdnsPublication&) = delete;
  MdnsPublication& operator=(const MdnsPublication&) = delete;
  // The name the service is registered under (after collision renames).
  virtual QString currentName() const = 0;
};

// A running browse. Destroying the handle stops it without a stop report.
class MdnsBrowse {
 public:
  MdnsBrowse() = default;
  virtual ~MdnsBrowse() = default;
  MdnsBrowse(const MdnsBrowse&) = delete;
  MdnsBrowse& operator=(const MdnsBrowse&) = delete;
};

// A running resolve (service or host name). Destroying the handle cancels it;
// its callback is then never called.
class MdnsLookup {
 public:
  MdnsLookup() = default;
  virtual ~MdnsLookup() = default;
  MdnsLookup(const MdnsLookup&) = delete;
  MdnsLookup& operator=(const MdnsLookup&) = delete;
};

// Multicast DNS service discovery as the program uses it: publish one
// service, browse a type, resolve an instance, resolve a ".local" host name.
// All callbacks run on the main thread, never from inside the call that
// started them. A service is reported found once per name (not once per
// interface) and removed when its last announcement goes.
class MdnsService {
 public:
  struct PublishRequest {
    QString name;
    QString type;  // "_Flicklet._tcp."
    QString domain;
    quint16 port = 0;
    // TXT pairs in this order, each written "key=value".
    QList<std::pair<QString, QString>> txt;
  };
  // The registered name once the network accepted it (after any rename).
  using PublishedCallback = std::function<void(const QString& name)>;
  using ServiceCallback = std::function<void(const MdnsServiceRef& service, bool moreComing)>;
  using StoppedCallback = std::function<void()>;
  struct BrowseCallbacks {
    ServiceCallback found;
    ServiceCallback removed;
    // The browse ended on its own (the daemon went away); a new browse is
    // needed to see services again.
    StoppedCallback stopped;
  };
  using ResolveCallback = std::function<void(const MdnsResolved& resolved)>;
  // An empty address when the name did not resolve.
  using HostCallback = std::function<void(const QString& address)>;
  using HostNameCallback = std::function<void()>;

  MdnsService() = default;
  virtual ~MdnsService() = default;
  MdnsService(const MdnsService&) = delete;
  MdnsService& operator=(const MdnsService&) = delete;

  // Whether a daemon answers now (without one nothing is found or seen).
  virtual bool isAvailable() const = 0;
  // The daemon's host name with its domain ("name.local"), empty without a
  // daemon. The daemon may rename its host (after a clash on the network, or
  // when its owner sets a new name): the name follows.
  virtual QString localHostName() const = 0;
  // Called (one listener, empty to stop) whenever localHostName() changes
  // while the daemon runs: its host became known, or was renamed. Services
  // published before carry the old name and are still up under it.
  virtual void setHostNameChangedCallback(HostNameCallback changed) = 0;

  virtual std::unique_ptr<MdnsPublication> publish(const PublishRequest& request,
                                                   PublishedCallback published) = 0;
  virtual std::unique_ptr<MdnsBrowse> browse(const QString& type, BrowseCallbacks callbacks) = 0;
  // Resolves until the handle is destroyed: reports the service once found,
  // and again each time the network shows it changed (its publisher put it
  // up anew under the same name with another port, host, address or TXT
  // record, which a browse does not report). A failed resolve reports
  // nothing (time-outs are the caller's).
  virtual std::unique_ptr<MdnsLookup> resolve(const MdnsServiceRef& service,
                                              ResolveCallback done) = 0;
  virtual std::unique_ptr<MdnsLookup> resolveHostName(const QString& hostName,
                                                      HostCallback done) = 0;
};

}  // namespace flicklet
