/*
 * Forwards each display call to the desktop port at once and keeps no state of its own beyond the
 * reference, so the port must outlive this object.
 */
#include "securecopy/desktopportdisplay.h"

#include "engine/ports/desktopport.h"

namespace flicklet {

void DesktopPortDisplay::animateVortex() {
  m_port.animateVortex();
}

void DesktopPortDisplay::showTransferMode(const QString& message) {
  m_port.unhideStuff();
  m_port.showDataWindow();
  m_port.resetDataWindowFadeout();
  // File name and percentage are blanked before the new message is set, so values from an earlier
  // copy do not stand beside it.
  m_port.setmyFilesField(QString());
  m_port.setPercentDoneField(QString());
  m_port.setMessageboxField(message);
  m_port.fadeOutDropZoneNowWithTimeout();
  m_port.showDataWindow();
}

void DesktopPortDisplay::showProgress(const QString& message, const QString& percentDone,
                                      const QString& fileName) {
  m_port.setMessageboxField(message);
  m_port.setPercentDoneField(percentDone);
  m_port.setmyFilesField(fileName);
}

void DesktopPortDisplay::closeAdditionalRemoteDestinationsWindow() {
  m_port.closeClassicWindows();
}

}  // namespace flicklet
