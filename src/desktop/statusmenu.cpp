/*
 * Builds the status menu once, with its fixed items and empty submenus, then refills the peer and
 * message submenus whenever new lists are handed in. Each refill clears the submenu and creates
 * new items, so pointers to its old actions must not be kept. Items show a cleaned, shortened text
 * but pass the original title to DesktopActions. Both refill methods run at the end of
 * construction, so the menu is presentable before any list arrives.
 */
#include "desktop/statusmenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "desktop/desktopactions.h"

namespace flicklet {

const QString StatusMenu::kMenuName = QStringLiteral("statusMenu");
const QString StatusMenu::kRecentMessagesMenuName = QStringLiteral("recentMessagesMenu");
const QString StatusMenu::kRecentTransfersMenuName = QStringLiteral("recentTransfersMenu");
const QString StatusMenu::kPreferencesTitle = QStringLiteral("Preferences...");
const QString StatusMenu::kCancelCurrentTransferTitle = QStringLiteral("Cancel Current Transfer");
const QString StatusMenu::kNoRecentMessagesTitle = QStringLiteral("no recent messages");
const QString StatusMenu::kClearListTitle = QStringLiteral("Clear List");

namespace {

// The parent menu owns the submenu, so the plain pointers kept in the members stay valid as long
// as m_menu does.
QMenu* addSubmenu(QMenu& parent, const QString& title, const QString& objectName) {
  QMenu* menu = parent.addMenu(title);
  menu->setObjectName(objectName);
  return menu;
}

}  // namespace

StatusMenu::StatusMenu(DesktopActions& actions, QObject* parent)
    : QObject(parent), m_actions(actions), m_menu(std::make_unique<QMenu>()) {
  m_menu->setObjectName(kMenuName);
  m_cancel =
      m_menu->addAction(kCancelCurrentTransferTitle, this, [this] { m_actions.cancelTransfer(); });
  // Starts disabled; StatusItem::setCancelMenuItemEnabled switches it through
  // cancelCurrentTransferAction.
  m_cancel->setEnabled(false);
  m_menu->addSeparator();
  m_getClipboard =
      addSubmenu(*m_menu, QStringLiteral("Get Clipboard"), QStringLiteral("getClipboardMenu"));
  m_sendClipboard =
      addSubmenu(*m_menu, QStringLiteral("Send Clipboard"), QStringLiteral("sendClipboardMenu"));
  m_sendMessage =
      addSubmenu(*m_menu, QStringLiteral("Send Message"), QStringLiteral("sendMessageMenu"));
  m_recentMessages =
      addSubmenu(*m_menu, QStringLiteral("Recent Messages"), kRecentMessagesMenuName);
  m_recentTransfers =
      addSubmenu(*m_menu, QStringLiteral("Recent Transfers"), kRecentTransfersMenuName);
  m_menu->addSeparator();
  m_menu->addAction(QStringLiteral("Add Destination…"), this,
                    [this] { m_actions.showAdditionalDestinationsWindow(); });
  m_menu->addAction(QStringLiteral("Add Remote Destination…"), this,
                    [this] { m_actions.showAdditionalRemoteDestinationsWindow(); });
  m_menu->addAction(QStringLiteral("Create SSH Tunnel…"), this,
                    [this] { m_actions.showSSHTunnelWindow(); });
  m_menu->addSeparator();
  m_preferences = m_menu->addAction(kPreferencesTitle, this, &StatusMenu::preferencesRequested);
  // Kept as the anchor for addItemBeforeQuit, which inserts above it.
  m_quitSeparator = m_menu->addSeparator();
  m_menu->addAction(QStringLiteral("Quit Flicklet"), qApp, &QCoreApplication::quit);

  // With empty lists the three peer submenus are greyed out, and the recent messages show their
  // placeholder.
  setDestinationMenus({}, {}, {});
  setRecentIncomingMessages({});
}

StatusMenu::~StatusMenu() = default;

QAction* StatusMenu::addItemBeforeQuit(const QString& title) {
  auto* action = new QAction(title, m_menu.get());
  // Inserting before the same separator each time leaves added items in the order of their calls,
  // below the preferences. The title skips menuItemText, so a single "&" in it marks a mnemonic.
  m_menu->insertAction(m_quitSeparator, action);
  return action;
}

QString StatusMenu::menuItemText(const QString& title) {
  QString line;
  line.reserve(title.size());
  for (const QChar c : title) {
    // Replacement is one for one: a carriage return plus line feed becomes two spaces, and runs of
    // spaces inside the text are not collapsed.
    line += (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
             c == QChar::ParagraphSeparator)
                ? QLatin1Char(' ')
                : c;
  }
  line = line.trimmed();
  if (line.size() > kMaxItemTextLength) {
    // One place is kept for the ellipsis: 61 characters become the first 59 plus "…", 60 in all.
    // The second trim avoids a space before the ellipsis.
    line = line.left(kMaxItemTextLength - 1).trimmed() + QChar(0x2026);
  }
  // Doubling comes last, so the cut can't split a "&&" pair and the added characters don't count
  // towards the limit. "A & B" becomes "A && B", which Qt draws as "A & B".
  line.replace(QLatin1Char('&'), QLatin1String("&&"));
  return line;
}

void StatusMenu::fillPeerMenu(QMenu& menu, const QList<StatusMenuPort::DestinationMenuItem>& items,
                              Entry entry) {
  // Clearing also deletes the old actions, which the menu owns, and their connections with them.
  menu.clear();
  for (const StatusMenuPort::DestinationMenuItem& item : items) {
    QAction* action = menu.addAction(menuItemText(item.title));
    // A negative index marks a line that can be read but not chosen, so no handler is connected.
    if (item.destinationIndex < 0) {
      action->setEnabled(false);
      continue;
    }
    const QString title = item.title;
    // entry is the DesktopActions method for this submenu, which lets one routine serve all three.
    // It receives the title alone, not the index.
    connect(action, &QAction::triggered, this, [this, entry, title] { (m_actions.*entry)(title); });
  }
  // Only an empty list greys out the submenu; one holding just disabled lines can still be opened.
  menu.menuAction()->setEnabled(!items.isEmpty());
}

void StatusMenu::setDestinationMenus(
    const QList<StatusMenuPort::DestinationMenuItem>& clipboards,
    const QList<StatusMenuPort::DestinationMenuItem>& sendClipboards,
    const QList<StatusMenuPort::DestinationMenuItem>& sendMessages) {
  fillPeerMenu(*m_getClipboard, clipboards, &DesktopActions::getClipboardFromMenu);
  fillPeerMenu(*m_sendClipboard, sendClipboards, &DesktopActions::sendClipboardFromMenu);
  fillPeerMenu(*m_sendMessage, sendMessages, &DesktopActions::sendMessageFromMenu);
}

void StatusMenu::setRecentIncomingMessages(const QStringList& titles) {
  QMenu& menu = *m_recentMessages;
  menu.clear();
  // Unlike the peer submenus, this one stays enabled when empty and explains itself with a
  // disabled line.
  if (titles.isEmpty()) {
    menu.addAction(kNoRecentMessagesTitle)->setEnabled(false);
    return;
  }
  for (const QString& title : titles) {
    menu.addAction(menuItemText(title), this,
                   [this, title] { m_actions.displayPreviousMessage(title); });
  }
  menu.addSeparator();
  menu.addAction(kClearListTitle, this, [this] { m_actions.clearRecentIncomingMessagesMenu(); });
}

}  // namespace flicklet
