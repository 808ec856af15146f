#pragma once

#include <QLabel>

namespace flicklet {

// A one-line label that shows its whole text when it fits and elides it in
// the middle when it does not. The text is always plain text.
class ElidedLabel final : public QLabel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ElidedLabel)

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  ~ElidedLabel() override;

  QString fullText() const { return m_fullText; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateShownText();

  QString m_fullText;
};

}  // namespace flicklet
