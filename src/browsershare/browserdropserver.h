#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "browsershare/drop.h"
#include "browsershare/lanaddress.h"
#include "browsershare/linkconnection.h"
#include "browsershare/linkstreampool.h"
#include "browsershare/shareitems.h"
#include "browsershare/tunnelrequest.h"

namespace flicklet {

class Clock;
class ClockTimer;
class LinkListener;

// The link server: a table of shared items (drops) under short random ids
// with an expiry, and one TCP listener on the LAN address that browsers
// fetch them from. The listener, its connections and the purge run on the
// server's own thread (its serial queue); the table is guarded by its lock.
// Made once at start-up and reachable through shared().
class BrowserDropServer final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(BrowserDropServer)

 public:
  static constexpr double ttl = 1800.0;         // seconds a local drop lives
  static constexpr double tunnelTTL = 86400.0;  // seconds a tunnel drop lives

  // A browser sends its request head at once; a connection that has not
  // within this time is closed.
  static constexpr std::chrono::milliseconds kHeadTimeout{10000};
  static constexpr int kMaxConnections = 64;
  // Connections one client address is served on at a time; its further
  // connections wait (at most as many again) until one of its own ends.
  static constexpr int kMaxConnectionsPerAddress = 16;

  struct Options {
    Clock* clock = nullptr;      // required: now(), the expiry and head timers
    QString temporaryDirectory;  // the private temporary folder (archives go here)
    lanaddress::AddressSource addressSource = &lanaddress::systemLanAddress;
    QString receivePagePath;  // an installed page, read anew per request; built-in when absent
    std::chrono::milliseconds headTimeout = kHeadTimeout;
    std::chrono::milliseconds sendStallTimeout{60000};
    int maxConnections = kMaxConnections;
    int maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    // Threads streaming file replies (started as parallel downloads need them).
    int maxStreamThreads = 16;
  };

  explicit BrowserDropServer(Options options, QObject* parent = nullptr);
  ~BrowserDropServer() override;

  // The process's server, installed by the start-up wiring.
  static BrowserDropServer* shared();
  static void setShared(BrowserDropServer* server);

  using LinkCallback = std::function<void(const std::optional<QUrl>& link)>;

  // Prepares the share item off the main thread, chooses the LAN address,
  // makes sure the listener runs and registers a local drop; `done` gets the
  // link "http://<address>:<port>/<id>" (nothing on failure) on the main
  // thread, unless `context` is gone by then.
  void shareFiles(const QStringList& paths, QObject* context, LinkCallback done);
  void shareFile(const QString& path, QObject* context, LinkCallback done);

  // The private temporary folder the share items are made in.
  QString temporaryDirectory() const { return m_options.temporaryDirectory; }

  static QString randomDropID(int length);
  static std::optional<QString> localIPv4Address();
  static std::optional<ShareItem> prepareShareItem(const QStringList& paths,
                                                   const QString& tempDir);
  QImage qrImage(const QUrl& url, double size = 220.0) const;

  // A live drop by id; an expired one is removed from the table (its own
  // archive folder is removed too) and not returned. Any thread.
  std::optional<Drop> lookupDrop(const QString& id);

  // Stores the drop under a fresh id (drawn again while one is taken) and
  // returns the id. For the tunnel registry; any thread.
  QString insertDropWithNewID(Drop drop);

  // The reply to a browser request relayed through the tunnel. Any thread.
  tunnelrequest::Reply handleTunnelRequest(const QString& path);

  // Stores the drops under their own ids, replacing entries of the same id
  // (drops restored at launch). Any thread.
  void storeDrops(std::vector<Drop> drops);

  // Arms a one-shot purge after `seconds` (ttl when absent) + 1 s.
  void scheduleExpiry(std::optional<double> seconds = std::nullopt);
  // Runs the purge on the server's thread now.
  void purgeExpired();
  void revokeDrop(const QString& id);
  void stopAll();

  // Called after a purge removed a tunnel drop (rewrites drops.json), on the
  // server's thread and under the lock this takes: once it returns, the old
  // saver is no longer running. The saver must not call it.
  void setTunnelDropsSaver(std::function<void()> saver);

  // A snapshot of the table (tests, the tunnel registry's save).
  std::vector<Drop> drops() const;
  // The port of the newest listener; 0 when none runs. Any thread.
  quint16 port() const { return m_port.load(); }
  // Runs fn on the server's thread and waits for it; never from the main
  // thread's hot paths (tests and shutdown).
  void runOnQueueAndWait(const std::function<void()>& fn);

 signals:
  void listenerStopped();

 private:
  // On the queue.
  std::optional<QUrl> registerLocalDrop(const ShareItem& item);
  bool startListener(const QString& address);
  void stopListeners();
  void stopIfIdle();
  void purgeOnQueue();
  // Connections: served ones (at most maxConnections, maxConnectionsPerAddress
  // per client address) and waiting ones, accepted but not yet read.
  void acceptConnection(int fd);
  void serveConnection(int fd, const QString& address);
  void waitForSlot(int fd, const QString& address);
  bool makeRoomForNewAddress();
  void connectionEnded(quint64 id);
  void serveWaitingConnections();
  void headTimedOut(quint64 id);
  void closeAllConnections();
  int servedFrom(const QString& address) const;
  bool hasSlotFor(const QString& address) const;
  QByteArray receivePage() const;

  void removeOwnedFolders(const std::vector<Drop>& removed) const;
  void pruneTimers();

  Options m_options;
  QThread m_queueThread;
  QObject* m_queue = nullptr;  // lives on m_queueThread
  QThreadPool m_workers;

  mutable std::mutex m_dropsLock;
  std::map<QString, Drop> m_drops;

  // Queue only.
  std::map<QString, LinkListener*> m_listeners;  // by bound address
  struct Served {
    QString address;
    LinkConnection* connection = nullptr;   // on this thread while reading its head
    std::unique_ptr<ClockTimer> headTimer;  // set while the head is awaited
  };
  struct Waiting {
    int fd = -1;
    QString address;
  };
  std::map<quint64, Served> m_served;  // by id, in the order they were served
  std::deque<Waiting> m_waiting;       // oldest first
  quint64 m_nextConnectionID = 1;
  bool m_closing = false;
  LinkConnectionHost m_connectionHost;
  std::unique_ptr<LinkStreamPool> m_streamPool;

  std::atomic<quint16> m_port{0};
  std::function<void()> m_tunnelDropsSaver;
  std::mutex m_saverLock;

  // Main thread only.
  std::vector<std::unique_ptr<ClockTimer>> m_expiryTimers;
};

}  // namespace flicklet
