/*
 * Puts the status icon on screen and ties it to the status menu and DragView. show() tries an
 * embedded tray window first and falls back to the QSystemTrayIcon when there is no tray or
 * docking fails. Clicks from either lead to statusItemShowMenu or to the actions, and DragView's
 * redraws pass through a throttle before the icon is rendered again.
 */
#include "desktop/statusitem.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "desktop/desktopactions.h"
#include "desktop/dragview.h"
#include "desktop/statusmenu.h"
#include "platform/logging.h"
#include "platform/widgets/statusanchor.h"
#include "platform/widgets/xembedtraywindow.h"

namespace flicklet {

StatusItem::StatusItem(DragView& dragView, DesktopActions& actions, Clock& clock, QObject* parent)
    : QObject(parent),
      m_dragView(dragView),
      m_actions(actions),
      m_clock(clock),
      m_statusMenu(std::make_unique<StatusMenu>(actions)),
      m_tray(new QSystemTrayIcon(this)) {
  QMenu* menu = &m_statusMenu->menu();
  // The highlight follows the menu's own signals, so it is right however the menu was opened or
  // closed.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    m_actions.hideWelcomeWindow();
    m_dragView.setHighlight(true);
  });
  connect(menu, &QMenu::aboutToHide, this, [this] { m_dragView.setHighlight(false); });
  connect(m_tray, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other activation reasons, such as a double or middle click, are ignored.
            if (reason == QSystemTrayIcon::Context) {
              m_actions.toggleDestinationsInAttachedWindow();
            } else if (reason == QSystemTrayIcon::Trigger) {
              statusItemShowMenu();
            }
          });
  connect(&m_dragView, &DragView::redrawn, this, [this] { scheduleIconRefresh(); });
  connect(&m_dragView, &DragView::statusMenuRequested, this, [this] { statusItemShowMenu(); });
  m_tray->setToolTip(QStringLiteral("Flicklet"));
  refreshIcon();
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
StatusItem::~StatusItem() = default;

QMenu& StatusItem::theMenu() {
  return m_statusMenu->menu();
}

QAction& StatusItem::cancelCurrentTransferAction() {
  return m_statusMenu->cancelCurrentTransferAction();
}

void StatusItem::show() {
  if (m_shown) {
    return;
  }
  m_shown = true;
  if (XEmbedTrayWindow::trayAvailable()) {
    m_embedded = std::make_unique<XEmbedTrayWindow>(&m_dragView);
    // Mapped at its size first, docked once the window exists on the
    // server: trays size the icon from the window as they find it.
    m_embedded->show();
    // The window is the timer's context, so the callback is dropped if the window goes first. When
    // docking fails it is destroyed, and from then on a null m_embedded makes the other methods
    // use m_tray.
    QTimer::singleShot(0, m_embedded.get(), [this] {
      if (m_embedded->dock()) {
        qCInfo(lcDesktop, "status item docked in the system tray");
      } else {
        m_embedded.reset();
        m_tray->show();
      }
    });
    return;
  }
  m_tray->show();
}

bool StatusItem::isVisible() const {
  return m_embedded ? m_embedded->isVisible() : m_tray->isVisible();
}

void StatusItem::setCancelMenuItemEnabled(bool enabled) {
  m_statusMenu->cancelCurrentTransferAction().setEnabled(enabled);
}

void StatusItem::setCollapsed(bool collapsed) {
  m_dragView.setFaint(collapsed);
}

bool StatusItem::isCollapsed() const {
  return m_dragView.faint();
}

void StatusItem::statusItemShowMenu() {
  m_actions.rescanRendezvous();
  const QRect tray = statusItemRect();
  // Trays that do not report a position give an invalid rectangle; the menu then opens at the
  // pointer.
  m_statusMenu->menu().popup(tray.isValid() ? tray.bottomLeft() : QCursor::pos());
}

QRect StatusItem::statusItemRect() const {
  StatusAnchor anchor;
  anchor.setEmbeddedWindow(m_embedded.get());
  anchor.setTrayIcon(m_tray);
  return anchor.rect();
}

void StatusItem::scheduleIconRefresh() {
  // The first redraw renders at once, later ones only set the flag while the timer runs. With
  // redraws at 0, 30 and 60 ms, the icon is rendered at 0 and once more at 100, with the latest
  // state.
  m_iconDirty = true;
  if (m_iconTimer && m_iconTimer->isActive()) {
    return;
  }
  refreshIcon();
  startIconTimer();
}

void StatusItem::startIconTimer() {
  m_iconTimer = m_clock.startTimer(kIconInterval, false, [this] {
    // The timer is started again only after a render; with nothing new it lapses, and the next
    // redraw is rendered immediately.
    if (m_iconDirty) {
      refreshIcon();
      startIconTimer();
    }
  });
}

void StatusItem::refreshIcon() {
  m_iconDirty = false;
  // The embedded window hosts DragView itself, so a repaint is enough and no pixmap is made.
  if (m_embedded) {
    m_embedded->update();
    return;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? std::max<qreal>(1.0, screen->devicePixelRatio()) : 1.0;
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(m_dragView.renderIcon(ratio)));
  // A second, double-density pixmap is added for screens below ratio 2, so ratio 1.5 yields
  // pixmaps at 1.5 and 2. At 2 or more the first one suffices.
  if (ratio < 2.0) {
    icon.addPixmap(QPixmap::fromImage(m_dragView.renderIcon(2.0)));
  }
  m_tray->setIcon(icon);
}

}  // namespace flicklet
