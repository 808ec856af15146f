#include "platform/widgets/xembedtraywindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include "platform/widgets/x11window.h"

namespace flicklet {

bool XEmbedTrayWindow::trayAvailable() {
  return X11Window::systemTrayWindow() != 0;
}

XEmbedTrayWindow::XEmbedTrayWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      m_content(content) {
  // The xcb platform gives a window of this object name the tray's visual
  // and treats it as an embedded tray icon; set before the native window.
  setObjectName(QStringLiteral("QSystemTrayIconSys"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_AlwaysShowToolTips, true);
  setWindowTitle(QStringLiteral("Flicklet status item"));
  setAcceptDrops(true);
  // Trays lay icons out as squares of the panel's height.
  const int side = m_content != nullptr ? m_content->height() : 22;
  setGeometry(QRect(QPoint(0, 0), QSize(side, side)));
  setMinimumSize(side, side);
}

XEmbedTrayWindow::~XEmbedTrayWindow() = default;

bool XEmbedTrayWindow::dock() {
  createWinId();
  return X11Window::requestTrayDock(this);
}

bool XEmbedTrayWindow::isDocked() const {
  return X11Window::isReparented(const_cast<XEmbedTrayWindow*>(this));
}

QPoint XEmbedTrayWindow::contentOffset() const {
  if (m_content == nullptr) {
    return {};
  }
  QRect r(QPoint(0, 0), m_content->size());
  r.moveCenter(rect().center());
  return r.topLeft();
}

void XEmbedTrayWindow::paintEvent(QPaintEvent* /*event*/) {
  // Trays rarely offer an ARGB visual: the icon stands on the panel colour.
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  if (m_content != nullptr) {
    m_content->render(&p, contentOffset(), QRegion(), QWidget::DrawChildren);
  }
}

bool XEmbedTrayWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      // The content answers (it sets the drop action and acceptance).
      if (m_content != nullptr) {
        return QCoreApplication::sendEvent(m_content, event);
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

}  // namespace flicklet
