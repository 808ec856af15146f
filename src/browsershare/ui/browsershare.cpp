/*
 * Takes dropped files to a shown link along two flows. The local flow hands the paths to the link
 * server and shows the panel when a link comes back. The global flow runs in steps, each started
 * when the one before has finished: prepare the item on a worker, encrypt it, register the
 * ciphertext, connect the tunnel, build the link. Both flows end in a slot for one window, where a
 * new window replaces the old one; a failure raises an alert and emits shareFailed.
 */
#include "browsershare/ui/browsershare.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>

#include "browsershare/browserdropserver.h"
#include "browsershare/encrypteddrop.h"
#include "browsershare/tunnelclient.h"
#include "browsershare/tunneldropregistry.h"
#include "browsershare/ui/browsershareview.h"
#include "browsershare/ui/progresscontent.h"
#include "browsershare/ui/sharepanelwindow.h"
#include "browsershare/usagereport.h"
#include "platform/alerts.h"
#include "platform/logging.h"

namespace flicklet {
namespace {

constexpr double kQRSize = 220.0;
constexpr double kResizeTolerance = 0.5;

QStringList toPaths(const QStringList& entries) {
  QStringList paths;
  for (const QString& entry : entries) {
    paths.append(entry.startsWith(QLatin1String("file:")) ? QUrl(entry).toLocalFile() : entry);
  }
  return paths;
}

}  // namespace

BrowserShare::BrowserShare(BrowserDropServer& server, AlertPresenter& alerts, Clock& clock,
                           QObject* parent)
    : QObject(parent), m_server(server), m_alerts(alerts), m_clock(clock) {}

BrowserShare::~BrowserShare() = default;

// Logs a call from the wrong thread and returns false. The caller then posts itself to this
// object's thread and returns, so the work still happens, only later.
bool BrowserShare::onMainThread(const char* entry) {
  if (QThread::currentThread() == thread()) {
    return true;
  }
  qCCritical(lcBrowserShare, "%s must be called on the main thread", entry);
  return false;
}

void BrowserShare::presentWithFileURLs(const QStringList& paths) {
  if (!onMainThread("presentWithFileURLs")) {
    // The list is captured by value, as the caller's own may be gone when the posted call runs.
    QMetaObject::invokeMethod(this, [this, paths] { presentWithFileURLs(paths); });
    return;
  }
  present(toPaths(paths));
}

void BrowserShare::presentGlobalWithFileURLs(const QStringList& paths) {
  if (!onMainThread("presentGlobalWithFileURLs")) {
    QMetaObject::invokeMethod(this, [this, paths] { presentGlobalWithFileURLs(paths); });
    return;
  }
  presentGlobal(toPaths(paths));
}

void BrowserShare::presentPaths(const QStringList& paths) {
  if (!onMainThread("presentPaths")) {
    QMetaObject::invokeMethod(this, [this, paths] { presentPaths(paths); });
    return;
  }
  // Unlike in presentWithFileURLs, the entries are not converted: a relative path that starts with
  // "file:" stays a path.
  present(paths);
}

void BrowserShare::presentWithFileURL(const QString& path) {
  if (!onMainThread("presentWithFileURL")) {
    QMetaObject::invokeMethod(this, [this, path] { presentWithFileURL(path); });
    return;
  }
  present(toPaths({path}));
}

void BrowserShare::present(const QStringList& paths) {
  if (paths.isEmpty()) {
    return;
  }
  // cleanPath drops a trailing slash: "/a/photos/" would otherwise give an empty name instead of
  // "photos".
  const QString fileName = paths.size() == 1 ? QFileInfo(QDir::cleanPath(paths.first())).fileName()
                                             : tr("%1 items (zip)").arg(paths.size());
  m_server.shareFiles(paths, this, [this, fileName](const std::optional<QUrl>& link) {
    if (!link) {
      m_alerts.showMessage(AlertStyle::Warning, tr("Couldn\u2019t prepare the download"),
                           tr("Make sure you\u2019re connected to Wi-Fi and try again."));
      emit shareFailed();
      return;
    }
    showSharePanel(fileName, *link, false);
  });
}

void BrowserShare::presentGlobal(const QStringList& paths) {
  if (paths.isEmpty()) {
    return;
  }
  // Checked before any work starts, as the later steps use these pointers without checking them
  // again.
  if (!m_global.registry || !m_global.tunnel || !m_global.usage) {
    failGlobalShare();
    return;
  }
  // Copying and zipping may take a while: off the main thread, like the
  // local flow. The slot is left alone until an item exists.
  const QString tempDir = m_server.temporaryDirectory();
  auto* watcher = new QFutureWatcher<std::optional<ShareItem>>(this);
  // Connected before setFuture, so that a job which finishes at once is still noticed.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    const std::optional<ShareItem> item = watcher->result();
    if (!item) {
      m_alerts.showMessage(AlertStyle::Warning, tr("Couldn\u2019t prepare the download"),
                           tr("Please try again."));
      emit shareFailed();
      return;
    }
    // The size is taken now because an archive made for the share is deleted after encryption. -1
    // marks an item that was not found; the ciphertext's size is then reported in its place.
    const QFileInfo info(item->path);
    showProgressPanel(tr("Preparing secure link\u2026"));
    finishGlobalShare(*item, info.fileName(), info.exists() ? info.size() : -1);
  });
  // The worker gets its own copies of the list and the folder and does not touch this object.
  watcher->setFuture(QtConcurrent::run(
      [paths, tempDir] { return BrowserDropServer::prepareShareItem(paths, tempDir); }));
}

void BrowserShare::finishGlobalShare(const ShareItem& item, const QString& name, qint64 itemSize) {
  EncryptedDrops::makeEncryptedDropAsync(
      item.path, m_global.tunnelFolder, this,
      [this, item, name, itemSize](const tl::expected<EncryptedDrop, EncryptError>& drop) {
        // Only the ciphertext is served: an archive made for this share is
        // not needed any more.
        if (!item.ownedFolder.isEmpty()) {
          // Done before the result is checked, so it also runs when the encryption failed.
          QDir(item.ownedFolder).removeRecursively();
        }
        if (!drop) {
          failGlobalShare();
          return;
        }
        const std::optional<QString> id = m_global.registry->registerTunnelDrop(*drop);
        if (!id) {
          failGlobalShare();
          return;
        }
        connectGlobalShare(*drop, *id, name, itemSize >= 0 ? itemSize : drop->size);
      });
}

void BrowserShare::connectGlobalShare(const EncryptedDrop& drop, const QString& id,
                                      const QString& name, qint64 usageBytes) {
  // Copied out because drop is a reference from the previous callback, and the tunnel may answer
  // after that callback has returned.
  const QString keyB64 = drop.keyB64;
  m_global.tunnel->connectAsync(
      this, [this, id, keyB64, name, usageBytes](const TunnelClient::ConnectResult& base) {
        // A relay failure leaves the drop registered until it expires.
        if (!base) {
          failGlobalShare();
          return;
        }
        // The link carries the key: it is never logged.
        const QUrl link(*base + id + QLatin1Char('#') + keyB64, QUrl::StrictMode);
        // StrictMode turns a malformed base into an invalid URL instead of repairing it. A base
        // without a scheme or host can still parse as a valid relative URL, so validity alone is
        // not enough.
        if (!link.isValid() || link.isRelative() || link.host().isEmpty()) {
          failGlobalShare();
          return;
        }
        // Reported only once a usable link exists, so a share that failed on the way is not
        // counted.
        m_global.usage->reportUsage(m_global.tunnel->relayStatURL(), usageBytes);
        showSharePanel(name, link, true);
      });
}

void BrowserShare::failGlobalShare() {
  // Takes the progress window down before the alert, so that it does not go on announcing a link;
  // with an empty slot this does nothing.
  closePanel();
  m_alerts.showMessage(AlertStyle::Warning, tr("Couldn\u2019t create a global link"),
                       tr("Make sure you\u2019re online and try again."));
  emit shareFailed();
}

// Takes ownership of the window. The old one has to leave through closePanel: a plain reset would
// delete it at once, perhaps inside one of its own event handlers.
void BrowserShare::putInSlot(SharePanelWindow* window) {
  closePanel();
  m_panelWindow.reset(window);
  window->centreOnScreen();
  window->show();
  window->raise();
  window->activateWindow();
}

void BrowserShare::showProgressPanel(const QString& message) {
  auto* window =
      new SharePanelWindow(new ProgressContent(message),
                           QSize(ProgressContent::kWidth, ProgressContent::kHeight), false);
  window->setWindowTitle(QString());
  putInSlot(window);
}

void BrowserShare::showSharePanel(const QString& fileName, const QUrl& link, bool isRemote) {
  BrowserShareView::Fields fields;
  fields.fileName = fileName;
  fields.shareURL = link;
  fields.qr = m_server.qrImage(link, kQRSize);
  fields.isRemote = isRemote;
  // The view asks for a new height through this callback; the window is resized here, by its
  // owner.
  fields.onResize = [this](double height) { resizeSharePanel(height); };
  fields.onClose = [this] { closePanel(); };
  auto* view = new BrowserShareView(std::move(fields), m_clock);
  auto* window =
      new SharePanelWindow(view, QSize(BrowserShareView::kWidth, BrowserShareView::kHeight), true);
  window->setWindowTitle(BrowserShareView::titleText(isRemote));
  putInSlot(window);
  // Emitted once the window is in the slot, so a listener can already reach it through
  // panelWindow.
  emit sharePanelShown(fileName, link, isRemote);
}

void BrowserShare::resizeSharePanel(double height) {
  if (!m_panelWindow) {
    return;
  }
  const double difference = height - m_panelWindow->height();
  // Skips an animation nobody would see: 520.4 against a height of 520 is within the tolerance,
  // 521 is not.
  if (std::abs(difference) <= kResizeTolerance) {
    return;
  }
  m_panelWindow->animateToHeight(static_cast<int>(std::lround(height)));
}

// The slot is emptied before the window is closed, so a second call made during the closing finds
// nothing and returns. The window itself is freed later, from the event loop.
void BrowserShare::closePanel() {
  if (!m_panelWindow) {
    return;
  }
  // The window may be in the middle of handling one of its own events.
  SharePanelWindow* window = m_panelWindow.release();
  window->close();
  window->deleteLater();
}

QWidget* BrowserShare::panelWindow() const {
  return m_panelWindow.get();
}

}  // namespace flicklet
