/*
 * Adds one menu item that opens a message window explaining how updates arrive. The item's action
 * leads to checkForUpdates(), which builds the window on first use and brings the same one forward
 * afterwards.
 */
#include "desktop/updatecheckwindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/statusmenu.h"
#include "engine/controllerstate.h"

namespace flicklet {

UpdateCheckWindow::UpdateCheckWindow(StatusMenu& menu, QObject* parent)
    : QObject(parent), m_menu(menu) {}

UpdateCheckWindow::~UpdateCheckWindow() = default;

// The version is a number printed with two decimals, so 1.5 reads as "1.50".
QString UpdateCheckWindow::messageText() {
  return QStringLiteral(
             "This is Flicklet %1.\n\nUpdates to Flicklet come through your system's package "
             "manager, together with the rest of your software. Flicklet itself never downloads "
             "or installs anything.")
      .arg(kFlickletVersion, 0, 'f', 2);
}

// The flag guards against a duplicate item; the title of a later call is ignored.
void UpdateCheckWindow::addCheckForUpdatesMenuItem(const QString& title) {
  if (m_itemAdded) {
    return;
  }
  m_itemAdded = true;
  QAction* action = m_menu.addItemBeforeQuit(title);
  // With this object as the context, the connection ends when it is destroyed, so the item cannot
  // call into a dead object.
  connect(action, &QAction::triggered, this, [this] { checkForUpdates(); });
}

void UpdateCheckWindow::checkForUpdates() {
  if (!m_window) {
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("updateCheckWindow"));
    m_window->setWindowTitle(QStringLiteral("Flicklet Updates"));
    auto* layout = new QVBoxLayout(m_window.get());
    auto* text = new QLabel(messageText(), m_window.get());
    text->setObjectName(QStringLiteral("updateMessage"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, m_window.get());
    // Closing only hides the window, since it is not set to delete itself on close; m_window stays
    // valid for the next call.
    connect(buttons, &QDialogButtonBox::accepted, m_window.get(), &QWidget::close);
    layout->addWidget(buttons);
  }
  m_window->show();
  // A window that is already open may lie behind others, where show() alone would change nothing.
  m_window->raise();
  m_window->activateWindow();
}

}  // namespace flicklet
