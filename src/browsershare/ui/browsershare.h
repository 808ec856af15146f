#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "engine/browsershareservices.h"

class QWidget;

namespace flicklet {

class AlertPresenter;
class BrowserDropServer;
class Clock;
class SharePanelWindow;

// Turns dropped files into a browser link and shows it: the local flow
// (served on the LAN by the link server) and the window slot that holds the
// progress window of a global share or the share panel. Main thread only.
class BrowserShare final : public QObject, public BrowserShareService {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(BrowserShare)

 public:
  BrowserShare(BrowserDropServer& server, AlertPresenter& alerts, Clock& clock,
               QObject* parent = nullptr);
  ~BrowserShare() override;

  // BrowserShareService. Entries may be paths or file URLs.
  void presentWithFileURLs(const QStringList& paths) override;
  // The relay is not built yet: a non-empty list ends in the global flow's
  // failure alert.
  void presentGlobalWithFileURLs(const QStringList& paths) override;

  void presentPaths(const QStringList& paths);
  void presentWithFileURL(const QString& path);

  // The local flow.
  void present(const QStringList& paths);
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
  // The local flow could not make a link and showed its alert.
  void shareFailed();

 private:
  bool onMainThread(const char* entry);
  void putInSlot(SharePanelWindow* window);

  BrowserDropServer& m_server;
  AlertPresenter& m_alerts;
  Clock& m_clock;
  std::unique_ptr<SharePanelWindow> m_panelWindow;
};

}  // namespace flicklet
