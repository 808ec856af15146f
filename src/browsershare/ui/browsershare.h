#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "engine/ports/browsershareservices.h"

class QWidget;

namespace flicklet {

class AlertPresenter;
class BrowserDropServer;
class Clock;
class SharePanelWindow;
class TunnelClient;
class TunnelDropRegistry;
class UsageReport;
struct EncryptedDrop;
struct ShareItem;

// Turns dropped files into a browser link and shows it: the local flow
// (served on the LAN by the link server), the global flow (encrypted, served
// through the relay tunnel, the key only in the link's fragment) and the
// window slot that holds the progress window of a global share or the share
// panel. Main thread only.
class BrowserShare final : public QObject, public BrowserShareService {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(BrowserShare)

 public:
  BrowserShare(BrowserDropServer& server, AlertPresenter& alerts, Clock& clock,
               QObject* parent = nullptr);
  ~BrowserShare() override;

  // What the global flow needs; all outlive this object. Without them a
  // global share ends in its failure alert.
  struct GlobalServices {
    TunnelDropRegistry* registry = nullptr;
    TunnelClient* tunnel = nullptr;
    UsageReport* usage = nullptr;
    QString tunnelFolder;
  };
  void setGlobalServices(GlobalServices services) { m_global = std::move(services); }

  // BrowserShareService. Entries may be paths or file URLs.
  void presentWithFileURLs(const QStringList& paths) override;
  void presentGlobalWithFileURLs(const QStringList& paths) override;

  void presentPaths(const QStringList& paths);
  void presentWithFileURL(const QString& path);

  // The local flow.
  void present(const QStringList& paths);
  // The global flow: the item is prepared and encrypted on workers, then
  // registered as a tunnel drop; once the tunnel is ready the share panel
  // shows base + id + "#" + key.
  void presentGlobal(const QStringList& paths);

  void showProgressPanel(const QString& message);
  void showSharePanel(const QString& fileName, const QUrl& link, bool isRemote);
  void resizeSharePanel(double height);
  void closePanel();

  // The window in the slot (possibly closed by the user); null when empty.
  QWidget* panelWindow() const;

 signals:
  // A share panel went into the slot (the test seam reads the link here).
  void sharePanelShown(const QString& fileName, const QUrl& link, bool isRemote);
  // A flow could not make a link and showed its alert.
  void shareFailed();

 private:
  bool onMainThread(const char* entry);
  void putInSlot(SharePanelWindow* window);
  void finishGlobalShare(const ShareItem& item, const QString& name, qint64 itemSize);
  void connectGlobalShare(const EncryptedDrop& drop, const QString& id, const QString& name,
                          qint64 usageBytes);
  void failGlobalShare();

  BrowserDropServer& m_server;
  AlertPresenter& m_alerts;
  Clock& m_clock;
  GlobalServices m_global;
  std::unique_ptr<SharePanelWindow> m_panelWindow;
};

}  // namespace flicklet
