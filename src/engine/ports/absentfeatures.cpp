/*
 * Gives the engine something to call for interface parts that have no implementation. Each
 * override drops its arguments and passes its own name to absent(), which remembers the name and
 * logs it once. The queries then return a fixed value, so callers need no special case.
 */
#include "engine/ports/absentfeatures.h"

#include "platform/logging.h"

namespace flicklet {

// Const because the const queries call it too, which is why m_called is mutable. The name is typed
// by hand in each method and ends up in both the log and called(), so a renamed method needs its
// string changed as well.
void AbsentFeatures::absent(const char* name) const {
  const QString method = QString::fromLatin1(name);
  // Keeps repeated calls from filling the log: three calls of startIdleCountdown leave one line
  // and one entry in the set.
  if (m_called.contains(method)) {
    return;
  }
  m_called.insert(method);
  qCInfo(lcEngine, "not built yet: %s", name);
}

void AbsentFeatures::bringPrefsWindowToFront() {
  absent("bringPrefsWindowToFront");
}

void AbsentFeatures::setClipboardRequestCheckboxOn(bool /*on*/) {
  absent("setClipboardRequestCheckboxOn");
}

void AbsentFeatures::setVersionLabels(const QString& /*prefsLabel*/,
                                      const QString& /*versionLabel*/) {
  absent("setVersionLabels");
}

void AbsentFeatures::firstLaunchSettings() {
  absent("firstLaunchSettings");
}

void AbsentFeatures::showWelcomeWindow() {
  absent("showWelcomeWindow");
}

void AbsentFeatures::fadeOutWelcomeWindow() {
  absent("fadeOutWelcomeWindow");
}

void AbsentFeatures::showFAQWindow() {
  absent("showFAQWindow");
}

void AbsentFeatures::startIdleCountdown() {
  absent("startIdleCountdown");
}

void AbsentFeatures::addToRecentTransfers(const QString& /*path*/, bool /*sent*/) {
  absent("addToRecentTransfers");
}

void AbsentFeatures::restoreRecentFiles(const QStringList& /*titles*/) {
  absent("restoreRecentFiles");
}

// Returns no list at all, which a caller can tell apart from a list that exists but holds no
// titles.
std::optional<QStringList> AbsentFeatures::recentIncomingFileTitles() const {
  absent("recentIncomingFileTitles");
  return std::nullopt;
}

bool AbsentFeatures::popoverIsVisible() const {
  absent("popoverIsVisible");
  return false;
}

void AbsentFeatures::updatePopoverServices(const QStringList& /*entries*/) {
  absent("updatePopoverServices");
}

// Always false, as no attached window can exist here; the dismiss call below accordingly has
// nothing to close and only records its name.
bool AbsentFeatures::attachedDestinationsWindowExists() const {
  absent("attachedDestinationsWindowExists");
  return false;
}

void AbsentFeatures::dismissDestinationsInAttachedWindow() {
  absent("dismissDestinationsInAttachedWindow");
}

void AbsentFeatures::deselectClickedDestinationRow() {
  absent("deselectClickedDestinationRow");
}

void AbsentFeatures::addCheckForUpdatesMenuItem(const QString& /*title*/) {
  absent("addCheckForUpdatesMenuItem");
}

void AbsentFeatures::showIncomingFileNotificationPanel(const QString& /*file*/,
                                                       const QString& /*from*/) {
  absent("showIncomingFileNotificationPanel");
}

void AbsentFeatures::orderOutIncomingFileNotificationPanel() {
  absent("orderOutIncomingFileNotificationPanel");
}

void AbsentFeatures::checkNotificationAuthAndPromptIfDenied() {
  absent("checkNotificationAuthAndPromptIfDenied");
}

void AbsentFeatures::startVortex(bool /*colorShift*/) {
  absent("startVortex");
}

void AbsentFeatures::stopVortex() {
  absent("stopVortex");
}

void AbsentFeatures::startRenderWithState(VortexRenderState /*state*/) {
  absent("startRenderWithState");
}

}  // namespace flicklet
