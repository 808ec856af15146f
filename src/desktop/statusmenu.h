#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "engine/ports/desktopviews.h"

class QAction;
class QMenu;

namespace flicklet {

class DesktopActions;

// The status menu, top to bottom: "Cancel Current Transfer"; the peers'
// "Get Clipboard", "Send Clipboard" and "Send Message" submenus; "Recent
// Messages" and "Recent Transfers"; the two adding windows and the SSH tunnel
// panel; the preferences and the items added later (the update check);
// "Quit Flicklet". The engine fills the peer submenus and the recent messages;
// every item hands its title, as the engine gave it, back to the matching
// entry point.
class StatusMenu final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(StatusMenu)

 public:
  static const QString kMenuName;                 // "statusMenu"
  static const QString kRecentMessagesMenuName;   // "recentMessagesMenu"
  static const QString kRecentTransfersMenuName;  // "recentTransfersMenu"
  static const QString kPreferencesTitle;         // until the version labels come
  static const QString kCancelCurrentTransferTitle;
  static const QString kNoRecentMessagesTitle;  // "no recent messages"
  static const QString kClearListTitle;         // "Clear List"
  // Longer peer texts are cut for display (the item still stands for the
  // whole text).
  static constexpr int kMaxItemTextLength = 60;

  explicit StatusMenu(DesktopActions& actions, QObject* parent = nullptr);
  ~StatusMenu() override;

  QMenu& menu() { return *m_menu; }
  QAction& cancelCurrentTransferAction() { return *m_cancel; }
  QMenu& getClipboardMenu() { return *m_getClipboard; }
  QMenu& sendClipboardMenu() { return *m_sendClipboard; }
  QMenu& sendMessageMenu() { return *m_sendMessage; }
  QMenu& recentMessagesMenu() { return *m_recentMessages; }
  // Filled by RecentTransfersMenu.
  QMenu& recentTransfersMenu() { return *m_recentTransfers; }
  // Emits preferencesRequested.
  QAction& preferencesAction() { return *m_preferences; }
  // A new item above the separator before "Quit Flicklet"; its title shown
  // as given.
  QAction* addItemBeforeQuit(const QString& title);

  // The three peer submenus; an item with index -1 is shown disabled.
  void setDestinationMenus(const QList<StatusMenuPort::DestinationMenuItem>& clipboards,
                           const QList<StatusMenuPort::DestinationMenuItem>& sendClipboards,
                           const QList<StatusMenuPort::DestinationMenuItem>& sendMessages);
  // The recent messages, newest first, then "Clear List"; "no recent
  // messages" alone when there are none.
  void setRecentIncomingMessages(const QStringList& titles);

  // How a peer's text reads as a menu item: one line (control characters,
  // tabs and line breaks become spaces), "&" shown as itself, cut to
  // kMaxItemTextLength characters.
  static QString menuItemText(const QString& title);

 signals:
  void preferencesRequested();

 private:
  using Entry = void (DesktopActions::*)(const QString&);
  void fillPeerMenu(QMenu& menu, const QList<StatusMenuPort::DestinationMenuItem>& items,
                    Entry entry);

  DesktopActions& m_actions;
  std::unique_ptr<QMenu> m_menu;
  QAction* m_cancel = nullptr;
  QMenu* m_getClipboard = nullptr;
  QMenu* m_sendClipboard = nullptr;
  QMenu* m_sendMessage = nullptr;
  QMenu* m_recentMessages = nullptr;
  QMenu* m_recentTransfers = nullptr;
  QAction* m_preferences = nullptr;
  QAction* m_quitSeparator = nullptr;
};

}  // namespace flicklet
