/*
 * Drives the running program over D-Bus: some slots forward to the controller, the browser share
 * and the clipboard, others find live widgets by object name and read or click them. The share
 * slots return nothing; their link arrives by signal and stays in m_lastShareLink until the next
 * share clears it. AnswerAlertsWith arms an application-wide event filter that stays installed
 * while m_alertAnswer is non-empty. The controller, the share and the clipboard are held by
 * reference, so they must outlive this object.
 */
#include "app/testseam.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include "browsershare/ui/browsershare.h"
#include "desktop/datawindow.h"
#include "engine/dealwiththedata.h"
#include "platform/clipboard.h"
#include "platform/logging.h"

namespace flicklet {

TestSeam::TestSeam(dealWithTheData& controller, BrowserShare& browserShare, Clipboard& clipboard,
                   QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_browserShare(browserShare),
      m_clipboard(clipboard) {
  // Local and remote shares report into the same field, so the link of the panel shown last wins.
  connect(&m_browserShare, &BrowserShare::sharePanelShown, this,
          [this](const QString& /*fileName*/, const QUrl& link, bool /*isRemote*/) {
            m_lastShareLink = link.toString();
          });
}

TestSeam::~TestSeam() = default;

bool TestSeam::isEnabled() {
  return qEnvironmentVariable("FLICKLET_TEST_SEAM") == "1";
}

bool TestSeam::registerOnSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    qCWarning(lcApp, "test seam: no session bus");
    return false;
  }
  // The object goes on the bus before the name, so a client that waits for the name finds /Testing
  // already there. If the object is refused, the && stops and the name is not requested.
  const bool registered = bus.registerObject(QStringLiteral("/Testing"), this,
                                             QDBusConnection::ExportScriptableSlots) &&
                          bus.registerService(QStringLiteral("com.Orvanta.Flicklet.Testing"));
  qCInfo(lcApp, "test seam %s", registered ? "registered" : "could not register");
  return registered;
}

bool TestSeam::SendFiles(const QStringList& paths, int destinationIndex) {
  return m_controller.sendFilesFromServiceMenu(paths, destinationIndex);
}

bool TestSeam::DropOnRow(const QStringList& paths, int row) {
  // A drop on a row the list does not have goes nowhere; say so.
  if (row < 0 || row >= m_controller.peers.discoveredServices.size()) {
    return false;
  }
  return m_controller.tableViewAcceptDrop(paths, row);
}

QStringList TestSeam::Destinations() const {
  return m_controller.peers.discoveredServices;
}

bool TestSeam::TransferInProgress() const {
  return m_controller.transfer.transferInProgress;
}

void TestSeam::CancelTransfer() {
  m_controller.cancelTransfer();
}

void TestSeam::ShareLocally(const QStringList& paths) {
  // Cleared before the share starts, so a caller polling LastShareLink reads an empty string, not
  // the previous link, while it waits for the new panel.
  m_lastShareLink.clear();
  m_browserShare.presentWithFileURLs(paths);
}

void TestSeam::ShareGlobally(const QStringList& paths) {
  m_lastShareLink.clear();
  m_browserShare.presentGlobalWithFileURLs(paths);
}

QString TestSeam::LastShareLink() const {
  return m_lastShareLink;
}

}  // namespace flicklet

namespace flicklet {

void TestSeam::SendChat(const QString& host, const QString& text) {
  m_controller.sendChatMessageFromButton(host, text);
}

void TestSeam::GetClipboard(const QString& host) {
  m_controller.getClipboardFromHost(host);
}

void TestSeam::PushClipboard(const QString& host) {
  m_controller.sendClipboardToHost(host);
}

void TestSeam::SetClipboard(const QString& text) {
  m_clipboard.setText(text);
}

QString TestSeam::ClipboardText() const {
  return m_clipboard.text();
}

void TestSeam::DismissMessage() {
  m_controller.incomingInfo_Dismiss();
}

QStringList TestSeam::HandedInPaths() const {
  return m_controller.handedIn.servicesFilesArray;
}

bool TestSeam::ClickButton(const QString& objectName) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    // A disabled button is passed over: click() would do nothing on it, and returning true would
    // report a click that had no effect.
    if (button != nullptr && button->objectName() == objectName && button->isEnabled()) {
      // click() runs the connected slots before it returns, and they may delete widgets. The loop
      // is therefore left at once instead of walking on through pointers that may dangle.
      button->click();
      return true;
    }
  }
  return false;
}

// Reads each model's display data, not the painted cells. Empty cells keep their place: "a.txt",
// "" and "5 KB" give a.txt, two tabs, then 5 KB. Tables that share the name add their rows to one
// list.
QStringList TestSeam::TableRows(const QString& objectName) const {
  QStringList rows;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* table = qobject_cast<QTableView*>(widget);
    if (table == nullptr || table->objectName() != objectName || table->model() == nullptr) {
      continue;
    }
    const QAbstractItemModel& model = *table->model();
    for (int row = 0; row < model.rowCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < model.columnCount(); ++column) {
        cells << model.index(row, column).data().toString();
      }
      rows << cells.join(QLatin1Char('\t'));
    }
  }
  return rows;
}

QStringList TestSeam::MenuTitles(const QString& objectName) const {
  QStringList titles;
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* menu = qobject_cast<QMenu*>(widget);
    if (menu == nullptr || menu->objectName() != objectName) {
      continue;
    }
    for (const QAction* action : menu->actions()) {
      titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
  }
  return titles;
}

bool TestSeam::TriggerMenuItem(const QString& objectName, const QString& title) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* menu = qobject_cast<QMenu*>(widget);
    if (menu == nullptr || menu->objectName() != objectName) {
      continue;
    }
    // Submenus are appended to the list being walked, which makes this a breadth-first search: the
    // menu's own items are tried before those of its submenus. The loop uses an index and reads
    // size() anew because appending would invalidate iterators. An entry that opens a submenu is
    // descended into, not triggered.
    QList<QMenu*> menus{menu};
    for (qsizetype i = 0; i < menus.size(); ++i) {
      for (QAction* action : menus.at(i)->actions()) {
        if (action->menu() != nullptr) {
          menus.append(action->menu());
        } else if (action->text() == title && action->isEnabled()) {
          action->trigger();
          return true;
        }
      }
    }
  }
  return false;
}

namespace {

QString rectText(const QRect& rect) {
  return QStringLiteral("%1 %2 %3 %4")
      .arg(rect.x())
      .arg(rect.y())
      .arg(rect.width())
      .arg(rect.height());
}

}  // namespace

QString TestSeam::MenuItemRect(const QString& objectName, const QString& title) const {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* menu = qobject_cast<QMenu*>(widget);
    if (menu == nullptr || menu->objectName() != objectName || !menu->isVisible()) {
      continue;
    }
    for (QAction* action : menu->actions()) {
      if (action->text() == title) {
        // The geometry is relative to the menu, so its corner is mapped to the screen while the
        // size stays. A menu at 100,200 with an item at 0,24 sized 180 by 24 gives "100 224 180
        // 24".
        const QRect local = menu->actionGeometry(action);
        return rectText(QRect(menu->mapToGlobal(local.topLeft()), local.size()));
      }
    }
  }
  return {};
}

QString TestSeam::WidgetRect(const QString& objectName) const {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == objectName && widget->isVisible()) {
      return rectText(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    }
  }
  return {};
}

QStringList TestSeam::DataWindowTexts() const {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (const auto* data = qobject_cast<const DataWindow*>(widget)) {
      // Hidden texts give three empty strings, while having no data window gives an empty list, so
      // a caller can tell the two apart.
      if (data->textsHidden()) {
        return {QString(), QString(), QString()};
      }
      return {data->message(), data->files(),
              data->percentDoneHidden() ? QString() : data->percentDone()};
    }
  }
  return {};
}

void TestSeam::AnswerAlertsWith(const QString& buttonTitle) {
  // The filter is installed or removed only when the answer changes between empty and non-empty.
  // Going from "Yes" to "No" merely replaces the text, and repeating an empty title does nothing.
  if (m_alertAnswer.isEmpty() && !buttonTitle.isEmpty()) {
    qApp->installEventFilter(this);
  } else if (!m_alertAnswer.isEmpty() && buttonTitle.isEmpty()) {
    qApp->removeEventFilter(this);
  }
  m_alertAnswer = buttonTitle;
}

bool TestSeam::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QMessageBox*>(watched);
  // Only the showing of a message box matters here. The button text is compared exactly, including
  // any & that marks a mnemonic, and a box without a match is left for someone else to answer.
  if (box != nullptr && event->type() == QEvent::Show && !m_alertAnswer.isEmpty()) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == m_alertAnswer) {
        // Clicked once the box is up, as the user's click would come.
        QTimer::singleShot(0, button, [button = QPointer<QAbstractButton>(button)] {
          if (button) {
            button->click();
          }
        });
        break;
      }
    }
  }
  // The event is passed on in every case, so the box still shows normally.
  return QObject::eventFilter(watched, event);
}

}  // namespace flicklet
