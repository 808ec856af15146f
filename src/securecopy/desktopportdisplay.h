#pragma once

#include "securecopy/securecopydisplay.h"

namespace flicklet {

class DesktopPort;

// Shows a secure copy through the engine's desktop port: the drop zone's
// animation and the data window's lines. The port has no call for the
// add-remote-destination window alone; closing the classic windows stands in.
class DesktopPortDisplay final : public SecureCopyDisplay {
 public:
  explicit DesktopPortDisplay(DesktopPort& port) : m_port(port) {}

  void animateVortex() override;
  void showTransferMode(const QString& message) override;
  void showProgress(const QString& message, const QString& percentDone,
                    const QString& fileName) override;
  void closeAdditionalRemoteDestinationsWindow() override;

 private:
  DesktopPort& m_port;
};

}  // namespace flicklet
