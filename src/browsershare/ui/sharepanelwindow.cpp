/*
 * Wraps a content widget in a parentless tool window and keeps the two the same size. Every size
 * change, including each animation frame, arrives at resizeEvent, which refits the content.
 * Dragging runs from press through move to release, with the grab offset stored at the press.
 */
#include "browsershare/ui/sharepanelwindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>

namespace flicklet {
namespace {

constexpr int kResizeAnimationMs = 180;

}  // namespace

SharePanelWindow::SharePanelWindow(QWidget* content, QSize contentSize, bool movableByBackground)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                           Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      m_content(content),
      m_movable(movableByBackground) {
  // Reparenting hands the content to this window, which deletes it along with its other children.
  m_content->setParent(this);
  resize(contentSize);
  m_content->setGeometry(rect());
}

SharePanelWindow::~SharePanelWindow() = default;

void SharePanelWindow::centreOnScreen() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  QRect frame = geometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void SharePanelWindow::animateToHeight(int height) {
  // Two animations would fight over the geometry, so a running one goes first and the new one
  // starts from the height reached so far. A finished one has deleted itself, which clears the
  // QPointer.
  if (m_animation) {
    m_animation->stop();
    delete m_animation;
  }
  const QRect from = geometry();
  QRect to = from;
  to.setHeight(height);  // the top edge stays where it is
  auto* animation = new QPropertyAnimation(this, "geometry", this);
  animation->setDuration(kResizeAnimationMs);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  m_animation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SharePanelWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_content->setGeometry(rect());
}

void SharePanelWindow::mousePressEvent(QMouseEvent* event) {
  if (m_movable && event->button() == Qt::LeftButton) {
    m_dragging = true;
    // Pressing at (500, 300) with the frame at (450, 280) stores (50, 20), so a move to (510, 300)
    // puts the frame at (460, 280) and the window doesn't jump.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SharePanelWindow::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragging) {
    move(event->globalPosition().toPoint() - m_dragOffset);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void SharePanelWindow::mouseReleaseEvent(QMouseEvent* event) {
  m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace flicklet
