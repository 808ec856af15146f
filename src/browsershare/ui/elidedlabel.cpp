/*
 * Keeps the full string apart from what QLabel holds and recomputes the shown form after
 * construction, a resize or a font change.
 */
#include "browsershare/ui/elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace flicklet {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_fullText(text) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // An ignored width hint, with the zero minimum below, lets a layout squeeze a long name instead
  // of widening.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setToolTip(text);
  updateShownText();
}

ElidedLabel::~ElidedLabel() = default;

QSize ElidedLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateShownText();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateShownText();
  }
}

void ElidedLabel::updateShownText() {
  const int width = contentsRect().width();
  const QString shown =
      width > 0 ? fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width) : m_fullText;
  // Setting text invalidates the layout, so an unchanged result is skipped.
  if (shown != text()) {
    setText(shown);
  }
}

}  // namespace flicklet
