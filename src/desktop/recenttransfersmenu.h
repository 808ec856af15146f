#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "engine/ports/featureports.h"

class QMenu;

namespace flicklet {

class Settings;

// The "Recent Transfers" submenu of the status menu: "↑ " for a sent file,
// "↓ " for a received one, then the name; newest first, at most
// kMaxTransfers, a repeat moved to the top; then a separator and "Clear
// List". With none, the single item "no recent files".
class RecentTransfersMenu final : public QObject, public RecentTransfersPort {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RecentTransfersMenu)

 public:
  static constexpr int kMaxTransfers = 8;
  static const QString kNoRecentFilesTitle;  // "no recent files"
  static const QString kSentPrefix;          // "↑ "
  static const QString kReceivedPrefix;      // "↓ "

  // reveal gets the title of the item chosen.
  RecentTransfersMenu(QMenu& menu, Settings& settings,
                      std::function<void(const QString& title)> reveal, QObject* parent = nullptr);

  // The name a transfer is listed under: the last path component, without
  // the suffix of the archive it travelled in.
  static QString listedName(const QString& path);

  // Any thread; the menu changes on the main thread.
  void addToRecentTransfers(const QString& path, bool sent) override;
  void restoreRecentFiles(const QStringList& titles) override;
  std::optional<QStringList> recentIncomingFileTitles() const override;
  // "Clear List": the menu emptied and lastRecentIncoming removed.
  void clearRecentIncomingFilesMenu();

 private:
  void addOnMainThread(const QString& path, bool sent);
  void rebuild();

  QMenu& m_menu;
  Settings& m_settings;
  std::function<void(const QString&)> m_reveal;
  QStringList m_titles;  // newest first
};

}  // namespace flicklet
