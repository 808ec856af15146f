#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace flicklet {

// Dialogs take their size from what their layout needs at the current font,
// never from fixed numbers, so texts are not cut at larger fonts either.
class DialogSizing final {
 public:
  DialogSizing() = delete;

  // Fits the dialog: every line edit at least wide enough for its
  // placeholder; the window's minimum is its layout's minimum (for the width
  // it gets), at least as wide as a title bar needs for the title; the window
  // is resized to its size hint within that. Call again when content appears
  // (a validation hint), so the window grows instead of squashing its fields.
  static void fitToContent(QWidget& dialog);

  // The width a window manager's title bar needs for the title and its
  // buttons, estimated from the application font in bold.
  static int titleBarWidth(const QString& title);

  // The width of the text area of a line edit (inside its frame and margins).
  static int lineEditTextWidth(const QLineEdit& edit);
};

}  // namespace flicklet
