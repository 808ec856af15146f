#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "engine/ports/featureports.h"

class QWidget;

namespace flicklet {

class StatusMenu;

// "Check for Updates...": Flicklet is updated by the system's package
// manager, so the item opens a window that says so, with the running
// version. Nothing is downloaded, started or contacted.
class UpdateCheckWindow final : public QObject, public UpdateCheckPort {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UpdateCheckWindow)

 public:
  explicit UpdateCheckWindow(StatusMenu& menu, QObject* parent = nullptr);
  ~UpdateCheckWindow() override;

  // Once; a second call changes nothing.
  void addCheckForUpdatesMenuItem(const QString& title) override;
  // Shows the window (made on first use) in front.
  void checkForUpdates();
  // Null until first shown.
  QWidget* window() const { return m_window.get(); }
  static QString messageText();

 private:
  StatusMenu& m_menu;
  bool m_itemAdded = false;
  std::unique_ptr<QWidget> m_window;
};

}  // namespace flicklet
