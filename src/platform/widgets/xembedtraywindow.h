#pragma once

#include <QWidget>

namespace flicklet {

// Our own system-tray icon on X11: a small native window docked into the
// tray by the XEmbed system-tray protocol (_NET_SYSTEM_TRAY_S0). It shows a
// content widget of ours (drawn into it, the content itself stays hidden)
// and hands the content its clicks and drags, so the icon can take drops.
class XEmbedTrayWindow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(XEmbedTrayWindow)

 public:
  // Whether a tray that takes XEmbed icons runs.
  static bool trayAvailable();

  // The content is not owned and must outlive the window; call update()
  // when it changes.
  explicit XEmbedTrayWindow(QWidget* content, QWidget* parent = nullptr);
  ~XEmbedTrayWindow() override;

  // Asks the tray to dock the window; false when there is no tray.
  bool dock();
  bool isDocked() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPoint contentOffset() const;

  QWidget* m_content;  // outlives this window
};

}  // namespace flicklet
