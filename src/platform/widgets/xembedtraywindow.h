#pragma once

#include <QWidget>

namespace flicklet {

// Our own system-tray icon on X11: a small native window docked into the
// tray by the XEmbed system-tray protocol (_NET_SYSTEM_TRAY_S0), hosting a
// real widget, so the icon can take drops and clicks itself.
class XEmbedTrayWindow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(XEmbedTrayWindow)

 public:
  // Whether a tray that takes XEmbed icons runs.
  static bool trayAvailable();

  // The content becomes this window's only child, filling it.
  explicit XEmbedTrayWindow(QWidget* content, QWidget* parent = nullptr);
  ~XEmbedTrayWindow() override;

  // Asks the tray to dock the window; false when there is no tray.
  bool dock();
  bool isDocked() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_content;
};

}  // namespace flicklet
