#pragma once

#include <QString>

namespace flicklet {

// The parts of the main interface a secure copy shows itself in: the drop
// zone's animation, the data window and the add-remote-destination window.
class SecureCopyDisplay {
 public:
  SecureCopyDisplay() = default;
  virtual ~SecureCopyDisplay() = default;
  SecureCopyDisplay(const SecureCopyDisplay&) = delete;
  SecureCopyDisplay& operator=(const SecureCopyDisplay&) = delete;

  // The drop zone's animateVortex.
  virtual void animateVortex() = 0;
  // Transfer mode: unhideStuff, showDataWindow, resetMessages, the message
  // box shown with the text, the data window at full opacity, fadeOutNow and
  // showDataWindow once more.
  virtual void showTransferMode(const QString& message) = 0;
  // One progress step: messageBox, percentDone and myFilesField.
  virtual void showProgress(const QString& message, const QString& percentDone,
                            const QString& fileName) = 0;
  virtual void closeAdditionalRemoteDestinationsWindow() = 0;
};

}  // namespace flicklet
