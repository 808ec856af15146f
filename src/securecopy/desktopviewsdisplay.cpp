/*
 * Passes each display call on to the matching desktop view: status for text, data window and drop
 * zone for visibility and animation. The views are dereferenced without a check, so all four must
 * be set.
 */
#include "securecopy/desktopviewsdisplay.h"

#include "engine/ports/desktopviews.h"
#include "engine/ports/transferstatus.h"

namespace flicklet {

void DesktopViewsDisplay::animateVortex() {
  m_views.dropZone->animateVortex();
}

void DesktopViewsDisplay::showTransferMode(const QString& message) {
  m_views.dataWindow->unhideStuff();
  m_views.dataWindow->showDataWindow();
  m_views.dataWindow->resetDataWindowFadeout();
  // The lines of an earlier copy are emptied here; showProgress() fills them again once there are
  // figures to show.
  m_views.status->setFiles(QString());
  m_views.status->setPercentDone(QString());
  m_views.status->setMessage(message);
  m_views.dropZone->fadeOutDropZoneNowWithTimeout();
  m_views.dataWindow->showDataWindow();
}

void DesktopViewsDisplay::showProgress(const QString& message, const QString& percentDone,
                                       const QString& fileName) {
  m_views.status->setMessage(message);
  m_views.status->setPercentDone(percentDone);
  m_views.status->setFiles(fileName);
}

void DesktopViewsDisplay::closeAdditionalRemoteDestinationsWindow() {
  m_views.classicWindows->closeClassicWindows();
}

}  // namespace flicklet
