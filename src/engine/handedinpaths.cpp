/*
 * Takes paths from the command line, a file manager service or a script, reduces them to existing
 * absolute ones and parks them until the user picks a destination. Both sending entries filter
 * through usablePaths and do not open the overlay when nothing is left. A file opened with the
 * application takes another way and gets only an alert.
 */
#include "engine/handedinpaths.h"

#include <QDir>
#include <QFileInfo>

#include "engine/dealwiththedata.h"
#include "engine/ports/desktopviews.h"
#include "platform/alerts.h"
#include "platform/logging.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

const QString kOtherWarningsKey = QStringLiteral("otherWarnings");
const QString kSendOption = QStringLiteral("--send");

}  // namespace

HandedInPaths::HandedInPaths(dealWithTheData& controller) : m_c(controller) {}

HandedInPaths::~HandedInPaths() = default;

HandedInPaths::CommandLine HandedInPaths::parseCommandLine(const QStringList& arguments) {
  CommandLine result;
  // mid(1) of an empty list is an empty list, so a call without even a program name also ends as
  // None.
  const QStringList rest = arguments.mid(1);
  if (rest.isEmpty()) {
    return result;
  }
  // The option counts only as the first argument. With no paths after it the kind is still Send,
  // with an empty list.
  if (rest.constFirst() == kSendOption) {
    result.kind = CommandLine::Kind::Send;
    result.paths = rest.mid(1);
    // "--" ends the options, so a path may begin with "-".
    if (!result.paths.isEmpty() && result.paths.constFirst() == QLatin1String("--")) {
      result.paths.removeFirst();
    }
    return result;
  }
  // Arguments beginning with "-" are dropped here, so a command line of nothing but unknown
  // options stays None.
  QStringList files;
  for (const QString& argument : rest) {
    if (!argument.startsWith(QLatin1Char('-'))) {
      files.append(argument);
    }
  }
  if (!files.isEmpty()) {
    result.kind = CommandLine::Kind::Open;
    result.paths = files;
  }
  return result;
}

QStringList HandedInPaths::usablePaths(const QStringList& paths, const QString& baseDirectory) {
  QStringList usable;
  const QDir base(baseDirectory.isEmpty() ? QDir::currentPath() : baseDirectory);
  for (const QString& path : paths) {
    if (path.trimmed().isEmpty()) {
      continue;
    }
    // Cleaning comes before the duplicate test, so "a/../b.txt" and "b.txt" become the same entry.
    const QString absolute = QDir::cleanPath(base.absoluteFilePath(path));
    const QFileInfo info(absolute);
    // exists() follows links and is false for a link whose target is gone; the second test keeps
    // such a link as an item of its own.
    if (!info.exists() && !info.isSymLink()) {
      qCInfo(lcEngine).noquote() << "handed-in path does not exist:" << absolute;
      continue;
    }
    if (!usable.contains(absolute)) {
      usable.append(absolute);
    }
  }
  return usable;
}

void HandedInPaths::openPickers() {
  const DesktopViews& desktop = m_c.services().desktop;
  m_c.ui.delayedFadeoutTimer.reset();
  desktop.classicWindows->fadeOutReallySlowly();
  // The flag makes the overlay open at the pointer, so it is set before the fade-in starts.
  m_c.handedIn.contextualMenu = true;
  m_c.handedIn.releaseContextualMenu = true;
  desktop.classicWindows->resizeDestinationsWindow();
  desktop.classicWindows->startFadeInAnimationTimer();
  desktop.destinationList->makeDestinationsTableFirstResponder();
}

void HandedInPaths::sendFileViaService(const QStringList& paths) {
  const DesktopViews& desktop = m_c.services().desktop;
  if (m_c.services().settings->boolForKey(kOtherWarningsKey)) {
    desktop.destinationList->showTooltipMessage(
        QStringLiteral("click on a destination above\nto send this item to that person"));
  }
  m_c.ui.inProgress = false;
  m_c.ui.animationFrame = 10.0F;
  const QStringList usable = usablePaths(paths);
  if (usable.isEmpty()) {
    return;
  }
  // The new paths replace an earlier selection that is still waiting; they are not added to it.
  m_c.handedIn.servicesFilesArray = usable;
  openPickers();
}

void HandedInPaths::setChosenPath(const QString& text) {
  qCInfo(lcEngine).noquote() << QStringLiteral("path from script: %1").arg(text);
  // A script gives one path per line. Trimming removes the final line break, and usablePaths skips
  // blank lines in between, so "/a\n\n/b\n" yields "/a" and "/b".
  const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
  const QStringList paths = usablePaths(lines);
  qCInfo(lcEngine).noquote()
      << QStringLiteral("files array: %1").arg(paths.join(QStringLiteral(", ")));
  if (paths.isEmpty()) {
    return;
  }
  m_c.setServicesFileArray(paths);
  // setContextualMenuTrue: the overlay opens at the pointer.
  m_c.handedIn.contextualMenu = true;
  m_c.services().desktop.classicWindows->startFadeInAnimationTimer();
}

// True reports the request as handled although no file is opened. The callback uses this object,
// which must therefore live until the alert is answered.
bool HandedInPaths::applicationOpenFile(const QString& /*path*/) {
  m_c.getRidOfWindowResidue();
  m_c.services().alerts->showAlert(
      AlertRequest{AlertStyle::Critical,
                   QStringLiteral("This is only the application icon."),
                   QStringLiteral("Drag files you want to copy to the Drop Zone (usually at the "
                                  "upper left corner of the screen.)"),
                   {QStringLiteral("OK")},
                   {}},
      [this](const AlertAnswer&) { m_c.getRidOfWindowResidue(); });
  return true;
}

}  // namespace flicklet
