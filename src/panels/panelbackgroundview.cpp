/*
 * Hosts one content view as a child fitted to contentRect(), fits it again on every resize, and
 * repaints when the look it follows switches between dark and light.
 */
#include "panels/panelbackgroundview.h"

#include <QResizeEvent>

#include "platform/widgets/appearance.h"

namespace flicklet {

PanelBackgroundView::PanelBackgroundView(QWidget* parent, Appearance* appearance)
    : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // The return value gives the starting look; later changes come in through setDark().
  m_dark = Appearance::follow(appearance, this, [this](bool dark) { setDark(dark); });
}

PanelBackgroundView::~PanelBackgroundView() = default;

void PanelBackgroundView::setContentView(QWidget* view) {
  QWidget* previous = m_contentView;
  m_contentView = view;
  // Setting the same view again must not delete it.
  if (previous != nullptr && previous != view) {
    previous->hide();
    previous->setParent(nullptr);
    // Deferred, so a view can be replaced from one of its own signal handlers.
    previous->deleteLater();
  }
  if (view != nullptr) {
    view->setParent(this);
    fitContent();
    view->show();
  }
}

void PanelBackgroundView::setDark(bool dark) {
  if (dark != m_dark) {
    m_dark = dark;
    update();
  }
}

void PanelBackgroundView::fitContent() {
  if (m_contentView != nullptr) {
    m_contentView->setGeometry(contentRect());
  }
}

void PanelBackgroundView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitContent();
}

}  // namespace flicklet
