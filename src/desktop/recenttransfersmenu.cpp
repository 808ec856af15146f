/*
 * Keeps a short list of arrow-marked titles and builds the whole submenu anew from it after each
 * change. A transfer's path is reduced to its listed name, marked as sent or received and put
 * first; calls from another thread are queued to this object's own thread before they touch the
 * list. Choosing an item hands the stored title, not the text shown, to the reveal callback.
 */
#include "desktop/recenttransfersmenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QThread>

#include "desktop/statusmenu.h"
#include "platform/settings.h"

namespace flicklet {
const QString RecentTransfersMenu::kNoRecentFilesTitle = QStringLiteral("no recent files");
const QString RecentTransfersMenu::kSentPrefix = QStringLiteral("\u2191 ");
const QString RecentTransfersMenu::kReceivedPrefix = QStringLiteral("\u2193 ");

RecentTransfersMenu::RecentTransfersMenu(QMenu& menu, Settings& settings,
                                         std::function<void(const QString& title)> reveal,
                                         QObject* parent)
    : QObject(parent), m_menu(menu), m_settings(settings), m_reveal(std::move(reveal)) {
  rebuild();
}

QString RecentTransfersMenu::listedName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  for (const QLatin1String suffix :
       {QLatin1String(".tar"), QLatin1String(".ditto"), QLatin1String(".izip")}) {
    // The size test keeps a file named just ".tar" from ending up with an empty name. One suffix
    // at most goes: "a.tar.izip" is listed as "a.tar".
    if (name.size() > suffix.size() && name.endsWith(suffix)) {
      name.chop(suffix.size());
      break;
    }
  }
  return name;
}

void RecentTransfersMenu::addToRecentTransfers(const QString& path, bool sent) {
  if (path.isEmpty()) {
    return;
  }
  if (QThread::currentThread() != thread()) {
    // The lambda holds its own copy of the path, as the caller's may be gone when it runs. With
    // this as context, Qt drops the call if the menu object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, path, sent] { addOnMainThread(path, sent); }, Qt::QueuedConnection);
    return;
  }
  addOnMainThread(path, sent);
}

void RecentTransfersMenu::addOnMainThread(const QString& path, bool sent) {
  const QString name = listedName(path);
  if (name.isEmpty()) {
    return;
  }
  const QString title = (sent ? kSentPrefix : kReceivedPrefix) + name;
  // Equality is by title, so a file both sent and received keeps two entries, while same-named
  // files from different folders share one.
  m_titles.removeAll(title);
  m_titles.prepend(title);
  while (m_titles.size() > kMaxTransfers) {
    m_titles.removeLast();
  }
  rebuild();
}

void RecentTransfersMenu::restoreRecentFiles(const QStringList& titles) {
  m_titles.clear();
  for (const QString& title : titles) {
    // Titles are taken as they come, arrows included, in the given order; of duplicates the first
    // stays, and those past the limit are dropped.
    if (!title.isEmpty() && !m_titles.contains(title) && m_titles.size() < kMaxTransfers) {
      m_titles << title;
    }
  }
  rebuild();
}

std::optional<QStringList> RecentTransfersMenu::recentIncomingFileTitles() const {
  return m_titles;
}

void RecentTransfersMenu::clearRecentIncomingFilesMenu() {
  m_titles.clear();
  rebuild();
  m_settings.remove(settingkeys::lastRecentIncoming);
}

void RecentTransfersMenu::rebuild() {
  m_menu.clear();
  if (m_titles.isEmpty()) {
    m_menu.addAction(kNoRecentFilesTitle)->setEnabled(false);
    return;
  }
  for (const QString& title : std::as_const(m_titles)) {
    // The title holds a peer's file name: one plain line, "&" as itself.
    m_menu.addAction(StatusMenu::menuItemText(title), this, [this, title] {
      if (m_reveal) {
        m_reveal(title);
      }
    });
  }
  m_menu.addSeparator();
  m_menu.addAction(StatusMenu::kClearListTitle, this, [this] { clearRecentIncomingFilesMenu(); });
}

}  // namespace flicklet
