#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/widgets/panelwindow.h"

class QLabel;

namespace flicklet {

// A borderless yellowish window showing a short text for a while: alpha
// 0.9, above normal windows, never activated and transparent to the mouse
// (it shows whether or not Flicklet is the active program: a tray program
// rarely is). The class-wide colour and duration are shared by every
// window of the process.
class TooltipWindow final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TooltipWindow)

 public:
  static constexpr double kAlpha = 0.9;
  // What suggestedSizeForTooltip adds to the text's width.
  static constexpr int kExtraWidth = 4;

  static QColor defaultBackgroundColor();
  static void setDefaultBackgroundColor(const QColor& colour);
  // The duration of orderFront(); 3 s unless set.
  static std::chrono::milliseconds defaultDuration();
  static void setDefaultDuration(std::chrono::milliseconds duration);
  // The size a tooltip object wants in the font: a string's size 4 wider;
  // anything else (nothing is shown for it) the zero size.
  static QSize suggestedSizeForTooltip(const QVariant& tooltip, const QFont& font = defaultFont());
  static QFont defaultFont();

  explicit TooltipWindow(Clock& clock, QWidget* parent = nullptr);
  ~TooltipWindow() override;

  // Kept as given; a string is shown, any other object only kept.
  void setTooltip(const QVariant& tooltip);
  QVariant tooltip() const { return m_tooltip; }
  // The text shown (empty when the tooltip is not a string).
  QString text() const;
  void setTextFont(const QFont& font);
  // The size of the shown text in the window's font.
  QSize suggestedSize() const;

  // Shown in front without activation; closes after the duration, counted
  // from the last call.
  void orderFrontWithDuration(std::chrono::milliseconds duration);
  void orderFront() { orderFrontWithDuration(defaultDuration()); }
  // Runs once, when the window closes or goes away.
  void setOnClosed(std::function<void()> onClosed) { m_onClosed = std::move(onClosed); }
  bool closeTimerRunning() const { return m_closeTimer != nullptr && m_closeTimer->isActive(); }

  QString description() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void notifyClosed();

  Clock& m_clock;
  QLabel* m_field;
  QVariant m_tooltip;
  std::unique_ptr<ClockTimer> m_closeTimer;
  std::function<void()> m_onClosed;
};

}  // namespace flicklet
