#pragma once

#include "engine/ports/controllerservices.h"
#include "securecopy/securecopydisplay.h"

namespace flicklet {

// Shows a secure copy through the engine's desktop views: the drop zone's
// animation and the data window's lines. There is no call for the
// add-remote-destination window alone; closing the classic windows stands in.
class DesktopViewsDisplay final : public SecureCopyDisplay {
 public:
  // The status, drop zone, data window and classic windows of `views` are
  // used; they outlive this display.
  explicit DesktopViewsDisplay(const DesktopViews& views) : m_views(views) {}

  void animateVortex() override;
  void showTransferMode(const QString& message) override;
  void showProgress(const QString& message, const QString& percentDone,
                    const QString& fileName) override;
  void closeAdditionalRemoteDestinationsWindow() override;

 private:
  DesktopViews m_views;
};

}  // namespace flicklet
