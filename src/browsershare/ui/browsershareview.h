#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class QAction;

namespace flicklet {

class Clock;
class ClockTimer;
class ElidedLabel;
class GlassGoldButton;
class SharePresenter;

// The share panel's content: the icon and title, the shared item's name,
// the gold Share button with its picker, the options menu (QR code, Copy
// Link), the QR code block and the footer about the link.
class BrowserShareView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(BrowserShareView)

 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 258;
  static constexpr int kHeightWithQR = 480;
  static constexpr int kCopiedResetMs = 1500;

  struct Fields {
    QString fileName;
    QUrl shareURL;
    QImage qr;  // null when none was made
    bool isRemote = false;
    std::function<void(double height)> onResize;
    std::function<void()> onClose;
  };

  BrowserShareView(Fields fields, Clock& clock, QWidget* parent = nullptr);
  ~BrowserShareView() override;

  static QString titleText(bool isRemote);
  static QString footerText(bool isRemote);

  // The panel's actions.
  QMenu* openSharePicker();
  void copyLink();
  void toggleQR();
  void bindPresenter();

  bool copied() const { return m_copied; }
  bool showQR() const { return m_showQR; }
  SharePresenter& presenterBox();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateOptions();

  Fields m_fields;
  Clock& m_clock;
  bool m_copied = false;
  bool m_showQR = false;
  std::unique_ptr<SharePresenter> m_presenter;
  std::vector<std::unique_ptr<ClockTimer>> m_copiedResets;

  GlassGoldButton* m_shareButton = nullptr;
  QToolButton* m_options = nullptr;
  QAction* m_toggleQRAction = nullptr;
  QWidget* m_qrBlock = nullptr;
};

}  // namespace flicklet
