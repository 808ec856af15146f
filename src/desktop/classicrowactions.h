#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace flicklet {

class AlertPresenter;
class ClassicHost;
class DesktopActions;
class Settings;

// The row actions of the classic destination tables. Every action carries
// the entry text it was started for with the row index, and acts only when
// that entry still stands at that index (the list re-sorts as peers come
// and go); an index outside the list does nothing.
class ClassicRowActions final {
 public:
  ClassicRowActions(DesktopActions& actions, Settings& settings, AlertPresenter& alerts,
                    ClassicHost& host);
  ClassicRowActions(const ClassicRowActions&) = delete;
  ClassicRowActions& operator=(const ClassicRowActions&) = delete;

  bool entryStillAt(int row, const QString& entry) const;
  // The entry at a row of discoveredServices; empty when outside.
  QString entryAt(int row) const;

  std::optional<QString> hostForRow(int row) const;
  // A selection: stores the row in last_selected (every row may be selected).
  void selectRow(int row, const QString& entry);
  int lastSelected() const;
  void clearSelection();

  void doClick(int row, const QString& entry);
  void doDoubleClick(int row, const QString& entry);
  void doDoubleClickWithIndex(int row, const QString& entry);
  void setContextualMenuTrue();
  void sendToRow();
  void deleteRow();

  // The context menu's actions.
  void removeDestination(int row, const QString& entry);
  void chatWithDestination(int row, const QString& entry);
  void sendClipboardToDestination(int row, const QString& entry);
  void getClipboardFromDestination(int row, const QString& entry);

  // A drop of files onto a row; answers whether it was taken.
  bool acceptDropOnRow(int row, const QString& entry, const QStringList& paths);

 private:
  DesktopActions& m_actions;
  Settings& m_settings;
  AlertPresenter& m_alerts;
  ClassicHost& m_host;
  QString m_lastSelectedEntry;
};

}  // namespace flicklet
