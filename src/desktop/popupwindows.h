#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/widgets/panelwindow.h"

class QLabel;

namespace flicklet {

// The "No local destinations" notice: a small titled window that stays in
// front for a while, built once and reused.
class NoticeWindow final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NoticeWindow)

 public:
  static constexpr QSize kSize{420, 96};

  explicit NoticeWindow(QWidget* parent = nullptr);
  ~NoticeWindow() override;
};

// The drag-over hint shown below the drop zone when files are dropped on it
// while several destinations exist.
class DragHintWindow final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DragHintWindow)

 public:
  explicit DragHintWindow(QWidget* parent = nullptr);
  ~DragHintWindow() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace flicklet
