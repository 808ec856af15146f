#pragma once

#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

namespace flicklet {

// The floating window of a share: the share panel or the progress window.
// It stays above other windows, keeps its content filling it and, when
// asked, can be moved by dragging its background.
class SharePanelWindow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SharePanelWindow)

 public:
  SharePanelWindow(QWidget* content, QSize contentSize, bool movableByBackground);
  ~SharePanelWindow() override;

  QWidget* content() const { return m_content; }
  // Animates to the new height, keeping the top edge in place.
  void animateToHeight(int height);
  // Centres the window on the screen it is on (the primary one first).
  void centreOnScreen();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* m_content;
  bool m_movable;
  QPoint m_dragOffset;
  bool m_dragging = false;
  QPointer<QPropertyAnimation> m_animation;
};

}  // namespace flicklet
