#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace flicklet {

// The troubleshooting window: this machine's own IPv4 addresses, one a
// line, and what discovery found (peer names, and "name: address" lines),
// with a button that rescans. Opening it fills the own addresses afresh and
// starts a rescan; the found texts follow discovery while the window is up.
class TroubleshootingWindow final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TroubleshootingWindow)

 public:
  static const QString kTitle;  // "Flicklet Troubleshooting"
  static constexpr std::chrono::milliseconds kRefreshInterval{1000};

  struct Sources {
    std::function<QStringList()> ownAddresses;
    std::function<QString()> discoveredHostsText;
    std::function<QString()> discoveredFlickletHostsText;
    std::function<void()> rescanRendezvous;
    std::function<void()> rescanDiscoveredHosts;
  };

  TroubleshootingWindow(Sources sources, Clock& clock, QObject* parent = nullptr);
  ~TroubleshootingWindow() override;

  void showTroubleshootingWindow();
  // Null until first shown.
  QWidget* window() const { return m_window.get(); }
  QString localHostsText() const;
  QString discoveredHostsText() const;
  QString discoveredFlickletHostsText() const;
  QPushButton* rescanButton() const { return m_rescan; }

 private:
  void makeWindow();
  void refreshDiscovered();
  void startRefreshTimer();

  Sources m_sources;
  Clock& m_clock;
  std::unique_ptr<QWidget> m_window;
  QPlainTextEdit* m_localHostsTableView = nullptr;
  QPlainTextEdit* m_discoveredHostsTableView = nullptr;
  QPlainTextEdit* m_discoveredFlickletHostsTableView = nullptr;
  QPushButton* m_rescan = nullptr;
  std::unique_ptr<ClockTimer> m_refreshTimer;
};

}  // namespace flicklet
