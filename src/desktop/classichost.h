#pragma once

#include <QString>

class QWidget;

namespace flicklet {

// What the drop zone and the classic list ask of the classic interface that
// owns them (the controller's window methods, which live in the desktop
// layer): implemented by ClassicInterface, faked in tests.
class ClassicHost {
 public:
  ClassicHost() = default;
  virtual ~ClassicHost() = default;
  ClassicHost(const ClassicHost&) = delete;
  ClassicHost& operator=(const ClassicHost&) = delete;

  virtual void resetMessages() = 0;
  virtual void stopQCRender() = 0;
  virtual void updateTransferDoneStatus() = 0;
  virtual void changeStatusItem() = 0;
  virtual void fadeOut() = 0;
  virtual void fadeOutNow() = 0;
  virtual void deselectAllRows() = 0;
  // fromController: the controller itself asked (the sender was the controller).
  virtual void showAvailableDestinationsAction(bool fromController) = 0;
  virtual void startFadeInAnimationTimer() = 0;
  virtual void showTooltipMessage(const QString& text) = 0;
  virtual void showDragOverDestinationFAQ(QWidget* view) = 0;
  virtual void showNoDestinationsAlert() = 0;
  virtual void showNoLocalDestinationsNotice() = 0;
  // The destination list and the data window become children of the drop
  // zone's window, ordered above it.
  virtual void reaffirmChildWindows() = 0;
  virtual void startDropZoneCloseTimer() = 0;
};

}  // namespace flicklet
