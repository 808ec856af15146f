#pragma once

#include "platform/widgets/panelwindow.h"

class QLabel;

namespace flicklet {

// The data window beside the drop zone: the message line ("preparing...",
// "receiving:"), the file names, the percentage, and the cancel image.
// Every text is shown as plain text (file names come from peers).
class DataWindow final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DataWindow)

 public:
  static constexpr QSize kSize{500, 100};

  explicit DataWindow(QWidget* parent = nullptr);
  ~DataWindow() override;

  void setMessage(const QString& text);
  void setFiles(const QString& text);
  void setPercentDone(const QString& text);
  QString message() const;
  QString files() const;
  QString percentDone() const;
  // The three texts shown or hidden together.
  void setTextsHidden(bool hidden);
  bool textsHidden() const;
  void setPercentDoneHidden(bool hidden);
  void setCancelImageVisible(bool visible);
  bool cancelImageVisible() const;

 signals:
  void cancelClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* m_messageBox;
  QLabel* m_myFilesField;
  QLabel* m_percentDone;
  QLabel* m_cancelButtonImage;
};

}  // namespace flicklet
