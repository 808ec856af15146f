/*
 * Shares files with browsers over HTTP under random seven-character ids. A worker thread prepares
 * the item, the queue thread registers it as a drop and opens a listener, and the link is
 * delivered on the server object's own thread. Several threads reach m_drops, so it is guarded by
 * m_dropsLock; listeners, m_served and m_waiting have no lock and belong to the queue thread. An
 * accepted socket is served, takes over an idle slot or waits, and each connection that ends
 * offers its slot to the waiting ones. Expiry timers sweep old drops and close the listeners once
 * none remain.
 */
#include "browsershare/browserdropserver.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>

#include <sys/socket.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "browsershare/dropid.h"
#include "browsershare/linkhttp.h"
#include "browsershare/linklistener.h"
#include "platform/clock.h"
#include "platform/logging.h"

namespace flicklet {
namespace {

std::atomic<BrowserDropServer*> g_shared{nullptr};

constexpr int kIDLength = 7;
constexpr int kListenerPendingLimit = 30;

qint64 toMs(double seconds) {
  return static_cast<qint64>(seconds * 1000.0);
}

}  // namespace

BrowserDropServer::BrowserDropServer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  Q_ASSERT(m_options.clock != nullptr);
  m_queueThread.setObjectName(QStringLiteral("com.Orvanta.Flicklet.browserdrop"));
  // Created without a parent, since Qt refuses to move an object that has one to another thread.
  // It serves as the target for calls that must run on the queue thread, and is deleted there when
  // that thread finishes.
  m_queue = new QObject;
  m_queue->moveToThread(&m_queueThread);
  connect(&m_queueThread, &QThread::finished, m_queue, &QObject::deleteLater);
  m_queueThread.start();
  // sendfile(2) raises SIGPIPE on a peer that went away; on this thread it is
  // blocked and taken back by the connection instead.
  QMetaObject::invokeMethod(m_queue, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  });
  m_workers.setMaxThreadCount(2);

  m_connectionHost.lookupDrop = [this](const QString& id) { return lookupDrop(id); };
  m_connectionHost.receivePage = [this] { return receivePage(); };
  m_connectionHost.sendStallTimeout = m_options.sendStallTimeout;
  // The pool gets the smaller of the configured limit and the processor's thread count, the latter
  // taken as at least 1. A limit of 8 on a four-thread machine gives 4.
  m_streamPool = std::make_unique<LinkStreamPool>(
      std::min(m_options.maxStreamThreads, std::max(1, QThread::idealThreadCount())));
  m_connectionHost.acquireStreamSlot = [this] { return m_streamPool->acquire(); };
}

BrowserDropServer::~BrowserDropServer() {
  // The order matters from here on. Share tasks use this object and post to m_queue, so they must
  // finish first. The listeners are then closed on their own thread, before the pool shuts down,
  // so that no new connection can reach it.
  m_workers.waitForDone();
  runOnQueueAndWait([this] {
    stopListeners();
    // Open connections end with the server.
    closeAllConnections();
  });
  // Connections handed over meanwhile have arrived there and end with their threads.
  m_streamPool->shutdown();
  // Archives made for local drops serve nothing once the process ends.
  for (const auto& [id, drop] : m_drops) {
    ShareItems::removeOwnedFolder(drop.ownedFolder);
  }
  m_queueThread.quit();
  m_queueThread.wait();
  BrowserDropServer* self = this;
  // Clears the shared pointer only if it still names this server. A failed exchange overwrites its
  // first argument, hence the local copy of this.
  g_shared.compare_exchange_strong(self, nullptr);
}

BrowserDropServer* BrowserDropServer::shared() {
  return g_shared.load();
}

void BrowserDropServer::setShared(BrowserDropServer* server) {
  g_shared.store(server);
}

void BrowserDropServer::runOnQueueAndWait(const std::function<void()>& fn) {
  // A blocking queued call from the queue thread to itself would deadlock, so it runs directly
  // there.
  if (QThread::currentThread() == &m_queueThread) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(m_queue, fn, Qt::BlockingQueuedConnection);
}

QString BrowserDropServer::randomDropID(int length) {
  return flicklet::randomDropID(length);
}

std::optional<QString> BrowserDropServer::localIPv4Address() {
  return lanaddress::systemLanAddress();
}

std::optional<ShareItem> BrowserDropServer::prepareShareItem(const QStringList& paths,
                                                             const QString& tempDir) {
  return ShareItems::prepareShareItem(paths, tempDir);
}

QImage BrowserDropServer::qrImage(const QUrl& url, double size) const {
  return ShareItems::qrImage(url, static_cast<int>(size));
}

void BrowserDropServer::shareFile(const QString& path, QObject* context, LinkCallback done) {
  shareFiles({path}, context, std::move(done));
}

// Returns at once; done runs later on this object's thread, with no link if preparing or
// registering failed. If context has been destroyed by then, done is not called, but the drop
// stays registered.
void BrowserDropServer::shareFiles(const QStringList& paths, QObject* context, LinkCallback done) {
  QPointer<QObject> guard(context);
  const QString tempDir = m_options.temporaryDirectory;
  m_workers.start([this, paths, tempDir, guard, done = std::move(done)] {
    const std::optional<ShareItem> item = ShareItems::prepareShareItem(paths, tempDir);
    QMetaObject::invokeMethod(m_queue, [this, item, guard, done] {
      std::optional<QUrl> link;
      if (item) {
        link = registerLocalDrop(*item);
        if (!link) {
          // No drop took over the prepared item, so nothing else would delete its folder later.
          ShareItems::removeOwnedFolder(item->ownedFolder);
        }
      }
      QMetaObject::invokeMethod(this, [guard, done, link] {
        if (guard && done) {
          done(link);
        }
      });
    });
  });
}

// Must run on the queue thread because it uses m_listeners. Gives no link when there is no LAN
// address or the listener cannot be opened, and in both cases no drop is stored.
std::optional<QUrl> BrowserDropServer::registerLocalDrop(const ShareItem& item) {
  const std::optional<QString> address = m_options.addressSource();
  if (!address || !startListener(*address)) {
    return std::nullopt;
  }
  const quint16 listenerPort = m_listeners.at(*address)->serverPort();
  const QFileInfo info(item.path);
  Drop drop;
  drop.fileURL = item.path;
  drop.name = info.fileName();
  drop.type = ShareItems::mimeTypeFor(item.path);
  drop.size = info.exists() ? info.size() : 0;
  drop.expires = m_options.clock->now().addMSecs(toMs(ttl));
  drop.isTunnel = false;
  drop.ownedFolder = item.ownedFolder;
  const QString id = insertDropWithNewID(std::move(drop));
  scheduleExpiry();
  return QUrl(QStringLiteral("http://%1:%2/%3").arg(*address).arg(listenerPort).arg(id));
}

QString BrowserDropServer::insertDropWithNewID(Drop drop) {
  // The lock covers both the search for a free id and the insertion, so two threads cannot settle
  // on the same id.
  std::lock_guard lock(m_dropsLock);
  QString id;
  do {
    id = flicklet::randomDropID(kIDLength);
  } while (m_drops.count(id) != 0);
  drop.id = id;
  m_drops[id] = std::move(drop);
  return id;
}

tunnelrequest::Reply BrowserDropServer::handleTunnelRequest(const QString& path) {
  return tunnelrequest::handleTunnelRequest(
      path, [this](const QString& id) { return lookupDrop(id); },
      &tunnelrequest::canOpenCiphertext);
}

void BrowserDropServer::storeDrops(std::vector<Drop> drops) {
  std::lock_guard lock(m_dropsLock);
  for (Drop& drop : drops) {
    // The id is copied out before the drop is moved. A stored drop with the same id is replaced.
    const QString id = drop.id;
    m_drops[id] = std::move(drop);
  }
}

bool BrowserDropServer::startListener(const QString& address) {
  const auto found = m_listeners.find(address);
  // A listener that is still up on this address is reused, so later shares keep the same port and
  // earlier links go on working.
  if (found != m_listeners.end() && found->second->isListening()) {
    return true;
  }
  const QHostAddress host(address);
  if (host.isNull()) {
    return false;
  }
  auto* listener = new LinkListener([this](int fd) { acceptConnection(fd); }, m_queue);
  // Port 0 lets the system choose a free port, which is read back below through serverPort().
  if (!listener->listen(host, 0)) {
    qCWarning(lcBrowserShare, "cannot listen on %s: %s", qPrintable(address),
              qPrintable(listener->errorString()));
    delete listener;
    return false;
  }
  // A listener that has stopped is replaced only after the new one is up, so a failed attempt
  // leaves the map unchanged.
  if (found != m_listeners.end()) {
    delete found->second;
    m_listeners.erase(found);
  }
  // Every connection is accepted at once, so the server, not the kernel's
  // queue, decides which client is served next.
  listener->setMaxPendingConnections(kListenerPendingLimit);
  m_listeners[address] = listener;
  m_port = listener->serverPort();
  return true;
}

void BrowserDropServer::stopListeners() {
  const bool hadListeners = !m_listeners.empty();
  for (auto& [address, listener] : m_listeners) {
    listener->close();
    delete listener;
  }
  m_listeners.clear();
  m_port = 0;
  // The signal is sent only if there was something to stop, so repeated calls stay silent. It is
  // emitted from the queue thread.
  if (hadListeners) {
    emit listenerStopped();
  }
}

void BrowserDropServer::stopIfIdle() {
  bool empty = false;
  {
    std::lock_guard lock(m_dropsLock);
    empty = m_drops.empty();
  }
  if (empty) {
    stopListeners();
  }
}

void BrowserDropServer::acceptConnection(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // A client may be gone before its socket is handled; without a peer address it cannot be counted
  // against the limits, so it is closed.
  if (m_closing || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    ::close(fd);
    return;
  }
  const QString address = QHostAddress(reinterpret_cast<const sockaddr*>(&peer)).toString();
  // An address below both limits is served at once. One that has no connection served may also
  // take over an idle slot, while one that already has some must wait.
  if (hasSlotFor(address) || (servedFrom(address) == 0 && makeRoomForNewAddress())) {
    serveConnection(fd, address);
  } else {
    waitForSlot(fd, address);
  }
}

int BrowserDropServer::servedFrom(const QString& address) const {
  return static_cast<int>(std::count_if(m_served.begin(), m_served.end(), [&](const auto& entry) {
    return entry.second.address == address;
  }));
}

bool BrowserDropServer::hasSlotFor(const QString& address) const {
  return static_cast<int>(m_served.size()) < m_options.maxConnections &&
         servedFrom(address) < m_options.maxConnectionsPerAddress;
}

void BrowserDropServer::serveConnection(int fd, const QString& address) {
  // Ids are not reused, unlike pointers or descriptors, so a late time-out or end notice cannot
  // hit a newer connection.
  const quint64 id = m_nextConnectionID++;
  auto* connection = new LinkConnection(fd, m_connectionHost, m_queue);
  Served& served = m_served[id];
  served.address = address;
  served.connection = connection;
  // The fake clock of the tests fires on its own thread: the time-out is
  // always handled here.
  served.headTimer = m_options.clock->startTimer(m_options.headTimeout, false, [this, id] {
    QMetaObject::invokeMethod(m_queue, [this, id] { headTimedOut(id); });
  });
  // Once the head has arrived the null pointer marks the connection as busy: neither the time-out
  // nor makeRoomForNewAddress will abandon it. Its entry stays and still counts as a used slot.
  connect(connection, &LinkConnection::headReceived, m_queue, [this, id] {
    if (const auto found = m_served.find(id); found != m_served.end()) {
      // The connection may move to a streaming thread now.
      found->second.connection = nullptr;
      found->second.headTimer.reset();
    }
  });
  // The slot is freed by the object's destruction, whichever way the connection ended.
  connect(connection, &QObject::destroyed, m_queue, [this, id] { connectionEnded(id); });
}

void BrowserDropServer::headTimedOut(quint64 id) {
  const auto found = m_served.find(id);
  if (found != m_served.end() && found->second.connection != nullptr) {
    found->second.connection->abandon();
  }
}

// When every slot is taken, a client address that has none gets the one of
// an idle connection (still without its request head) of the address that
// holds the most, so one client's idle connections cannot lock others out.
bool BrowserDropServer::makeRoomForNewAddress() {
  auto victim = m_served.end();
  int victimShare = 0;
  for (auto it = m_served.begin(); it != m_served.end(); ++it) {
    if (it->second.connection == nullptr) {
      continue;
    }
    // The share counts busy connections too, though only an idle one can be taken. If A holds
    // three with one idle and B holds two idle ones, A's idle one goes.
    const int share = servedFrom(it->second.address);
    if (share > victimShare) {
      victim = it;
      victimShare = share;
    }
  }
  if (victim == m_served.end()) {
    return false;
  }
  LinkConnection* connection = victim->second.connection;
  // Erased before abandoning, so the slot is free at once for the caller. The later
  // connectionEnded for this id then finds nothing to erase.
  m_served.erase(victim);
  connection->abandon();
  return static_cast<int>(m_served.size()) < m_options.maxConnections;
}

void BrowserDropServer::waitForSlot(int fd, const QString& address) {
  // Bounded per address and in all: the oldest waiting connection of the
  // address (or of the address with the most waiting) makes way.
  const auto waitingFrom = [this](const QString& from) {
    return static_cast<int>(std::count_if(m_waiting.begin(), m_waiting.end(),
                                          [&](const Waiting& w) { return w.address == from; }));
  };
  // Stays null when there is room, and then nobody is dropped. With limits of 2 per address and 4
  // in all, a third waiter from A closes A's oldest. If A has two waiting and B and C one each, a
  // newcomer D also costs A its oldest.
  QString dropFrom;
  if (waitingFrom(address) >= m_options.maxConnectionsPerAddress) {
    dropFrom = address;
  } else if (static_cast<int>(m_waiting.size()) >= m_options.maxConnections) {
    int most = 0;
    for (const Waiting& w : m_waiting) {
      if (const int n = waitingFrom(w.address); n > most) {
        most = n;
        dropFrom = w.address;
      }
    }
  }
  if (!dropFrom.isNull()) {
    // New entries are appended at the back, so the first match is the one that has waited longest.
    const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(),
                                     [&](const Waiting& w) { return w.address == dropFrom; });
    ::close(oldest->fd);
    m_waiting.erase(oldest);
  }
  m_waiting.push_back({fd, address});
}

void BrowserDropServer::connectionEnded(quint64 id) {
  m_served.erase(id);
  serveWaitingConnections();
}

// Free slots go to waiting connections, those of the least served address first.
void BrowserDropServer::serveWaitingConnections() {
  while (!m_closing && !m_waiting.empty()) {
    auto next = m_waiting.end();
    int nextShare = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
      const int share = servedFrom(it->address);
      // The strict comparison lets the longest waiting connection win among equals. If A has two
      // served and B none, B goes first even if A queued earlier.
      if (hasSlotFor(it->address) && (next == m_waiting.end() || share < nextShare)) {
        next = it;
        nextShare = share;
      }
    }
    // Nobody waiting may have a slot now; the next connection to end tries again.
    if (next == m_waiting.end()) {
      return;
    }
    // Copied because erasing the entry invalidates it.
    const Waiting waiting = *next;
    m_waiting.erase(next);
    serveConnection(waiting.fd, waiting.address);
  }
}

void BrowserDropServer::closeAllConnections() {
  // Set first: deleting the connections below triggers connectionEnded, which would otherwise
  // start serving waiting sockets again.
  m_closing = true;
  for (const Waiting& waiting : m_waiting) {
    ::close(waiting.fd);
  }
  m_waiting.clear();
  m_served.clear();
  // Reaches only connections still on this thread, because a Qt child lives in its parent's
  // thread. Those that moved to a streaming thread end with the pool.
  qDeleteAll(m_queue->findChildren<LinkConnection*>(Qt::FindDirectChildrenOnly));
}

QByteArray BrowserDropServer::receivePage() const {
  if (!m_options.receivePagePath.isEmpty()) {
    QFile file(m_options.receivePagePath);
    if (file.open(QIODevice::ReadOnly) && file.size() <= linkhttp::kMaxPageFileBytes) {
      const QByteArray page = file.read(linkhttp::kMaxPageFileBytes);
      // An empty file read without error is served as an empty page. A file that is missing, too
      // large or unreadable falls back to the built-in page.
      if (!page.isEmpty() || file.error() == QFileDevice::NoError) {
        return page;
      }
    }
  }
  return linkhttp::builtInReceivePage();
}

std::optional<Drop> BrowserDropServer::lookupDrop(const QString& id) {
  std::optional<Drop> expired;
  {
    std::lock_guard lock(m_dropsLock);
    const auto found = m_drops.find(id);
    if (found == m_drops.end()) {
      return std::nullopt;
    }
    if (found->second.expires >= m_options.clock->now()) {
      // Returned as a copy, so the caller can go on using it after the lock is released and the
      // drop is revoked.
      return found->second;
    }
    expired = std::move(found->second);
    m_drops.erase(found);
  }
  // The folder is deleted after the lock is released, so slow disk work does not hold up other
  // lookups.
  removeOwnedFolders({*expired});
  return std::nullopt;
}

void BrowserDropServer::scheduleExpiry(std::optional<double> seconds) {
  // m_expiryTimers has no lock, so calls from other threads are passed to this object's thread.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, seconds] { scheduleExpiry(seconds); });
    return;
  }
  pruneTimers();
  // The extra second makes the timer fire after the expiry time, not just before it: 60 seconds
  // gives a delay of 61000 ms. Without an argument the delay is based on ttl.
  const auto delay = std::chrono::milliseconds(toMs(seconds.value_or(ttl) + 1.0));
  m_expiryTimers.push_back(m_options.clock->startTimer(delay, false, [this] { purgeExpired(); }));
}

void BrowserDropServer::pruneTimers() {
  std::erase_if(m_expiryTimers,
                [](const std::unique_ptr<ClockTimer>& t) { return !t || !t->isActive(); });
}

void BrowserDropServer::purgeExpired() {
  // The clock may fire on a thread of its own, while the sweep can close listeners and so must run
  // on the queue thread.
  QMetaObject::invokeMethod(m_queue, [this] { purgeOnQueue(); });
}

void BrowserDropServer::purgeOnQueue() {
  const QDateTime now = m_options.clock->now();
  std::vector<Drop> expired;
  size_t remaining = 0;
  {
    std::lock_guard lock(m_dropsLock);
    for (auto it = m_drops.begin(); it != m_drops.end();) {
      if (it->second.expires <= now) {
        expired.push_back(std::move(it->second));
        it = m_drops.erase(it);
      } else {
        ++it;
      }
    }
    remaining = m_drops.size();
  }
  bool removedTunnelDrop = false;
  for (const Drop& drop : expired) {
    // For a tunnel drop the file itself is deleted. The file of a local drop is left alone here,
    // and only a folder made for it is removed.
    if (drop.isTunnel) {
      removedTunnelDrop = true;
      QFile::remove(drop.fileURL);
    }
  }
  removeOwnedFolders(expired);
  if (removedTunnelDrop) {
    // Called under its lock, so a saver being replaced or removed is never
    // still running once setTunnelDropsSaver has returned.
    std::lock_guard lock(m_saverLock);
    if (m_tunnelDropsSaver) {
      m_tunnelDropsSaver();
    }
  }
  // Registration runs on this thread too, so no share can slip in between
  // the count above and this stop.
  if (remaining == 0) {
    stopListeners();
  }
}

void BrowserDropServer::revokeDrop(const QString& id) {
  std::vector<Drop> removed;
  {
    std::lock_guard lock(m_dropsLock);
    // An unknown id removes nothing, but the idle check below still runs.
    if (const auto found = m_drops.find(id); found != m_drops.end()) {
      removed.push_back(std::move(found->second));
      m_drops.erase(found);
    }
  }
  removeOwnedFolders(removed);
  QMetaObject::invokeMethod(m_queue, [this] { stopIfIdle(); });
}

void BrowserDropServer::stopAll() {
  std::map<QString, Drop> removed;
  {
    std::lock_guard lock(m_dropsLock);
    // The swap empties the map in one step, so lookups fail from here on even though the listeners
    // close a little later on the queue thread.
    removed.swap(m_drops);
  }
  for (const auto& [id, drop] : removed) {
    ShareItems::removeOwnedFolder(drop.ownedFolder);
  }
  QMetaObject::invokeMethod(m_queue, [this] { stopListeners(); });
}

void BrowserDropServer::setTunnelDropsSaver(std::function<void()> saver) {
  std::lock_guard lock(m_saverLock);
  m_tunnelDropsSaver = std::move(saver);
}

// Gives a snapshot of copies; later changes to the stored drops do not show in it.
std::vector<Drop> BrowserDropServer::drops() const {
  std::lock_guard lock(m_dropsLock);
  std::vector<Drop> out;
  out.reserve(m_drops.size());
  for (const auto& [id, drop] : m_drops) {
    out.push_back(drop);
  }
  return out;
}

void BrowserDropServer::removeOwnedFolders(const std::vector<Drop>& removed) const {
  for (const Drop& drop : removed) {
    ShareItems::removeOwnedFolder(drop.ownedFolder);
  }
}

}  // namespace flicklet
