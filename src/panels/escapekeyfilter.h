#pragma once

#include <QObject>

#include <functional>

namespace flicklet {

// Closes a panel on Escape while it runs: an application event filter that
// accepts the Escape key press together with its ShortcutOverride, so the
// key reaches no window and triggers no shortcut, and calls onEscape once
// for the press. Other keys pass.
class EscapeKeyFilter final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(EscapeKeyFilter)

 public:
  explicit EscapeKeyFilter(std::function<void()> onEscape, QObject* parent = nullptr);
  ~EscapeKeyFilter() override;

  void start();
  void stop();
  bool isRunning() const { return m_running; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_onEscape;
  bool m_running = false;
};

}  // namespace flicklet
