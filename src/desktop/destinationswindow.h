#pragma once

#include "platform/widgets/panelwindow.h"

namespace flicklet {

class ClassicRowActions;
class DestinationTable;
class Settings;

// The classic destination list's borderless window beside the drop zone:
// a content view holding the table. Return sends the waiting files to the
// selected row, Delete (Backspace) and forward Delete remove it.
class DestinationsWindow final : public PanelWindow {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DestinationsWindow)

 public:
  DestinationsWindow(ClassicRowActions& rowActions, Settings& settings, QWidget* parent = nullptr);
  ~DestinationsWindow() override;

  DestinationTable& table() { return *m_table; }
  QWidget& contentView() { return *m_content; }
  void setContentHidden(bool hidden);
  bool contentHidden() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_content;
  DestinationTable* m_table;
};

}  // namespace flicklet
