#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace flicklet {

class BrowserShare;
class Clipboard;
class dealWithTheData;

// A session-bus object for the whole-process tests: it starts a send to a
// destination by index, lists the destinations and starts a local browser
// share, as a user would through the interface. Registered only when the
// environment variable FLICKLET_TEST_SEAM is 1; no menu or user road leads
// to it.
class TestSeam final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.Orvanta.Flicklet.Testing")
  Q_DISABLE_COPY_MOVE(TestSeam)

 public:
  TestSeam(dealWithTheData& controller, BrowserShare& browserShare, Clipboard& clipboard,
           QObject* parent = nullptr);
  ~TestSeam() override;

  static bool isEnabled();
  // Registers com.Orvanta.Flicklet.Testing at /Testing on the session bus.
  bool registerOnSessionBus();

 public slots:
  // The menu road (send to a destination picked from a menu or panel).
  Q_SCRIPTABLE bool SendFiles(const QStringList& paths, int destinationIndex);
  // The row-drop road (items dropped on a row of the destination list).
  Q_SCRIPTABLE bool DropOnRow(const QStringList& paths, int row);
  Q_SCRIPTABLE QStringList Destinations() const;
  Q_SCRIPTABLE bool TransferInProgress() const;
  Q_SCRIPTABLE void CancelTransfer();
  Q_SCRIPTABLE void ShareLocally(const QStringList& paths);
  // The global link, key included, comes back through LastShareLink only.
  Q_SCRIPTABLE void ShareGlobally(const QStringList& paths);
  Q_SCRIPTABLE QString LastShareLink() const;
  // Messages and clipboards.
  Q_SCRIPTABLE void SendChat(const QString& host, const QString& text);
  Q_SCRIPTABLE void GetClipboard(const QString& host);
  Q_SCRIPTABLE void PushClipboard(const QString& host);
  Q_SCRIPTABLE void SetClipboard(const QString& text);
  Q_SCRIPTABLE QString ClipboardText() const;
  Q_SCRIPTABLE void DismissMessage();
  // Paths handed in and waiting for a destination pick.
  Q_SCRIPTABLE QStringList HandedInPaths() const;
  // The item titles of every menu whose object name is `objectName`, in
  // order; a separator is "-". Empty when no such menu exists.
  Q_SCRIPTABLE QStringList MenuTitles(const QString& objectName) const;
  // Triggers the enabled item titled `title` of the menu named `objectName`
  // (its submenus included), as a click on it would; false when none.
  Q_SCRIPTABLE bool TriggerMenuItem(const QString& objectName, const QString& title);
  // Where a pointer clicks: "x y w h" on the screen of the item titled
  // `title` of the shown menu named `objectName`, or of the shown widget
  // named `objectName`; empty when it is not on the screen.
  Q_SCRIPTABLE QString MenuItemRect(const QString& objectName, const QString& title) const;
  Q_SCRIPTABLE QString WidgetRect(const QString& objectName) const;
  // The data window's three lines: message, file names, percentage (hidden
  // lines read as empty).
  Q_SCRIPTABLE QStringList DataWindowTexts() const;
  // From now on every alert box that has a button titled `buttonTitle` is
  // answered with it as soon as it is shown, as a user clicking it would
  // (benchmarks of folders large enough to ask first). Empty stops it.
  Q_SCRIPTABLE void AnswerAlertsWith(const QString& buttonTitle);
  // Clicks the enabled button named `objectName`, as the user would; false
  // when there is none.
  Q_SCRIPTABLE bool ClickButton(const QString& objectName);
  // The rows of the table named `objectName` as shown, cells joined by a
  // tab; empty when no such table exists.
  Q_SCRIPTABLE QStringList TableRows(const QString& objectName) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  dealWithTheData& m_controller;
  BrowserShare& m_browserShare;
  Clipboard& m_clipboard;
  QString m_lastShareLink;
  QString m_alertAnswer;
};

}  // namespace flicklet
