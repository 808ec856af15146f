#pragma once

#include <QColor>
#include <QRect>

#include "platform/widgets/panelwindow.h"

class QLabel;

namespace flicklet {

// The data window beside the drop zone: the message line ("preparing...",
// "receiving:"), the file names, the percentage, and the cancel image.
// Every text is shown as plain text (file names come from peers). The texts
// stand on a plate of the window's own, in the desktop's dark or light
// colours: translucent over a compositor, opaque and with the window shaped
// to it without one (where translucency would show black).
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
  bool percentDoneHidden() const;
  void setCancelImageVisible(bool visible);
  bool cancelImageVisible() const;
  // The larger-text choice of the preferences: the three texts at
  // kLargerTextPixels, else at their standard sizes.
  static constexpr int kLargerTextPixels = 12;
  void setLargerFont(bool larger);

  // The colours of one appearance; `composited` picks the translucent plate.
  struct Look {
    QColor plate;
    QColor text;       // the message line
    QColor secondary;  // file names and percentage
  };
  static Look lookFor(bool dark, bool composited);
  void setDark(bool dark);
  bool isDark() const { return m_dark; }
  // The plate behind the texts, in the window's coordinates.
  QRect plateRect() const;

 signals:
  void cancelClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyLook();
  void updatePlate();

  QLabel* m_messageBox;
  QLabel* m_myFilesField;
  QLabel* m_percentDone;
  QLabel* m_cancelButtonImage;
  bool m_dark = false;
  bool m_composited = true;
};

}  // namespace flicklet
