#include "platform/widgets/dialogsizing.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

namespace flicklet {
namespace {

// Room a title bar gives its buttons (icon, iconify, maximise, close) and
// paddings, in units of the font's height.
constexpr double kTitleBarChromeInLines = 7.0;
// The line edit's own inner margin on each side (not reported by the style).
constexpr int kLineEditInnerMargin = 2;

}  // namespace

int DialogSizing::titleBarWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(title) + int(kTitleBarChromeInLines * metrics.height());
}

int DialogSizing::lineEditTextWidth(const QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.rect();
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const QMargins margins = edit.textMargins();
  return contents.width() - margins.left() - margins.right() - 2 * kLineEditInnerMargin;
}

void DialogSizing::fitToContent(QWidget& dialog) {
  for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
    const QString placeholder = edit->placeholderText();
    if (placeholder.isEmpty()) {
      continue;
    }
    // What the frame and margins take, measured at the edit's current width.
    const int chrome = edit->width() - lineEditTextWidth(*edit);
    const int needed = edit->fontMetrics().horizontalAdvance(placeholder) + chrome + 1;
    edit->setMinimumWidth(std::max(edit->minimumWidth(), needed));
  }
  QLayout* layout = dialog.layout();
  if (layout == nullptr) {
    return;
  }
  layout->activate();
  const QSize hint = layout->totalSizeHint();
  const int minWidth =
      std::max(layout->totalMinimumSize().width(), titleBarWidth(dialog.windowTitle()));
  const int width = std::max({hint.width(), minWidth, dialog.isVisible() ? dialog.width() : 0});
  const int minHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                    : layout->totalMinimumSize().height();
  dialog.setMinimumSize(minWidth, std::max(minHeight, layout->totalMinimumSize().height()));
  dialog.resize(width,
                std::max({hint.height(), minHeight, dialog.isVisible() ? dialog.height() : 0}));
}

}  // namespace flicklet
