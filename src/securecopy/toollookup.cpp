/*
 * Chooses the folder for command-line tools and looks a tool up there, with /usr/bin as the
 * fallback in both steps.
 */
#include "securecopy/toollookup.h"

#include <QFileInfo>

#include "platform/settings.h"

namespace flicklet {

QString executableSearchFolder(const Settings& settings) {
  const QString folder = settings.value(settingkeys::ExecutableSearchPath);
  return folder.isEmpty() ? QStringLiteral("/usr/bin") : folder;
}

QString pathForExecutable(const QString& tool, const QString& folder) {
  const QString first =
      (folder.isEmpty() ? QStringLiteral("/usr/bin") : folder) + QLatin1Char('/') + tool;
  if (QFileInfo::exists(first)) {
    return first;
  }
  // This second try matters when the given folder is another one; for /usr/bin it repeats the
  // first path.
  const QString second = QStringLiteral("/usr/bin/") + tool;
  if (QFileInfo::exists(second)) {
    return second;
  }
  return {};
}

}  // namespace flicklet
