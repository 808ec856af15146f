#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <utility>

namespace flicklet {

// Showing received items in the desktop's file manager. The engine has no
// windows of its own, so it goes through this; tests record the calls.
class Workspace {
 public:
  Workspace() = default;
  virtual ~Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Shows the item (an absolute path) selected in the file manager; where no
  // file manager answers, opens its folder. Never opens the item itself.
  virtual void revealItem(const QString& absolutePath) = 0;
};

// org.freedesktop.FileManager1.ShowItems on the session bus; fallback: the
// item's folder opened with the desktop's URL handler, also when no file
// manager answers within kShowItemsTimeoutMs.
class FreedesktopWorkspace final : public Workspace {
 public:
  static constexpr int kShowItemsTimeoutMs = 3000;

  // Opens a folder with the desktop's URL handler.
  using FolderOpener = std::function<void(const QString& folder)>;

  explicit FreedesktopWorkspace(QDBusConnection bus = QDBusConnection::sessionBus(),
                                FolderOpener openFolder = openFolderWithDesktop)
      : m_bus(std::move(bus)), m_openFolder(std::move(openFolder)) {}
  void revealItem(const QString& absolutePath) override;

  // The folder opened when no file manager takes the reveal.
  static QString folderToOpenFor(const QString& absolutePath);
  static void openFolderWithDesktop(const QString& folder);

 private:
  QDBusConnection m_bus;
  FolderOpener m_openFolder;
};

}  // namespace flicklet
