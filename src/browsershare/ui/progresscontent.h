#pragma once

#include <QWidget>

class QTimer;

namespace flicklet {

// The progress window's content: a spinner scaled by 1.3 and the message,
// in a centred column with spacing 14.
class ProgressContent final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ProgressContent)

 public:
  static constexpr int kWidth = 280;
  static constexpr int kHeight = 150;

  explicit ProgressContent(const QString& message, QWidget* parent = nullptr);
  ~ProgressContent() override;

  QString message() const { return m_message; }

 private:
  QString m_message;
};

}  // namespace flicklet
