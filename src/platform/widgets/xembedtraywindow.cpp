#include "platform/widgets/xembedtraywindow.h"

#include <QPainter>
#include <QResizeEvent>

#include "platform/widgets/x11window.h"

namespace flicklet {

bool XEmbedTrayWindow::trayAvailable() {
  return X11Window::systemTrayWindow() != 0;
}

XEmbedTrayWindow::XEmbedTrayWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      m_content(content) {
  setAttribute(Qt::WA_QuitOnClose, false);
  setAttribute(Qt::WA_AlwaysShowToolTips, true);
  setWindowTitle(QStringLiteral("Flicklet status item"));
  if (m_content != nullptr) {
    m_content->setParent(this);
    resize(m_content->size());
    setMinimumSize(m_content->size());
    m_content->show();
  }
  setAcceptDrops(true);
}

XEmbedTrayWindow::~XEmbedTrayWindow() = default;

bool XEmbedTrayWindow::dock() {
  createWinId();
  return X11Window::requestTrayDock(this);
}

bool XEmbedTrayWindow::isDocked() const {
  return X11Window::isReparented(const_cast<XEmbedTrayWindow*>(this));
}

void XEmbedTrayWindow::paintEvent(QPaintEvent* /*event*/) {
  // Trays rarely offer an ARGB visual: the icon stands on the panel colour.
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
}

void XEmbedTrayWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_content != nullptr) {
    // Centred in whatever size the tray gives.
    QRect r(QPoint(0, 0), m_content->size());
    r.moveCenter(rect().center());
    m_content->move(r.topLeft());
  }
}

}  // namespace flicklet
