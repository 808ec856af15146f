/*
 * Filters the key events of the whole application between start() and stop(), with m_running
 * keeping the filter from being installed or removed twice.
 */
#include "panels/escapekeyfilter.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace flicklet {

EscapeKeyFilter::EscapeKeyFilter(std::function<void()> onEscape, QObject* parent)
    : QObject(parent), m_onEscape(std::move(onEscape)) {}

EscapeKeyFilter::~EscapeKeyFilter() {
  stop();
}

void EscapeKeyFilter::start() {
  if (!m_running) {
    qApp->installEventFilter(this);
    m_running = true;
  }
}

void EscapeKeyFilter::stop() {
  if (m_running) {
    qApp->removeEventFilter(this);
    m_running = false;
  }
}

bool EscapeKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (m_running &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    event->accept();
    // The ShortcutOverride precedes its KeyPress; calling back for both would report one press
    // twice.
    if (event->type() == QEvent::KeyPress && m_onEscape) {
      m_onEscape();
    }
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace flicklet
