/*
 * Switches launch at login on and off through a single desktop entry file whose presence is the
 * whole state: nothing is cached, so isEnabled() asks the disk on each call. Turning it on builds
 * the text in desktopEntry(), which runs the program path through quoteExecArgument(), and then
 * saves it through QSaveFile. The error paths of setEnabled() go through failure(), so the log and
 * the caller get the same message.
 */
#include "platform/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

namespace {

tl::unexpected<QString> failure(const QString& message) {
  qCWarning(lcPlatform).noquote() << message;
  return tl::unexpected<QString>(message);
}

}  // namespace

AutostartEntry::AutostartEntry(QString programPath, QString filePath)
    : m_programPath(std::move(programPath)), m_filePath(std::move(filePath)) {}

QString AutostartEntry::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/") + QString::fromLatin1(kFileName);
}

QString AutostartEntry::defaultProgramPath() {
  return QCoreApplication::applicationFilePath();
}

QString AutostartEntry::quoteExecArgument(const QString& argument) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; "%" is
  // doubled so it is no field code. The string escapes of the key's value
  // come on top: a backslash becomes "\\", control characters "\n" etc.
  QString quoted;
  quoted.reserve(argument.size() + 8);
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      quoted += u'\\';
      quoted += c;
    } else if (c == u'%') {
      quoted += QStringLiteral("%%");
    } else {
      quoted += c;
    }
  }
  // Second pass, over the result of the first: the path /opt/a$b%c is /opt/a\$b%%c by now and
  // leaves as "/opt/a\\$b%%c". One backslash in the path ends up as four. Swapping the passes
  // would give the wrong number of backslashes.
  QString value = QStringLiteral("\"");
  for (const QChar c : std::as_const(quoted)) {
    if (c == u'\\') {
      value += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      value += QStringLiteral("\\n");
    } else if (c == u'\t') {
      value += QStringLiteral("\\t");
    } else if (c == u'\r') {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  value += u'"';
  return value;
}

QString AutostartEntry::desktopEntry() const {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Flicklet\n"
             "Comment=Moves files, messages and clipboards between your computers\n"
             "Exec=%1\n"
             "Icon=flicklet\n"
             "Terminal=false\n")
      .arg(quoteExecArgument(m_programPath));
}

bool AutostartEntry::isEnabled() const {
  // isFile() follows links, so a dangling link or a folder at this path counts as off.
  return QFileInfo(m_filePath).isFile();
}

tl::expected<void, QString> AutostartEntry::setEnabled(bool enabled) {
  if (!enabled) {
    QFile file(m_filePath);
    // exists() follows links and is false for a dangling one, hence the second test: such a link
    // is still removed. With nothing there, off is already reached and counts as success.
    if (!QFileInfo::exists(m_filePath) && !QFileInfo(m_filePath).isSymLink()) {
      return {};
    }
    if (!file.remove()) {
      return failure(QStringLiteral("Could not remove %1: %2").arg(m_filePath, file.errorString()));
    }
    return {};
  }
  const QString folder = QFileInfo(m_filePath).absolutePath();
  if (!QDir().mkpath(folder)) {
    return failure(QStringLiteral("Could not create the folder %1").arg(folder));
  }
  QSaveFile file(m_filePath);
  if (!file.open(QIODevice::WriteOnly)) {
    return failure(QStringLiteral("Could not write %1: %2").arg(m_filePath, file.errorString()));
  }
  // The result needs no check here: QSaveFile remembers a write error, and commit() then fails and
  // leaves the old file as it was.
  file.write(desktopEntry().toUtf8());
  if (!file.commit()) {
    return failure(QStringLiteral("Could not write %1: %2").arg(m_filePath, file.errorString()));
  }
  return {};
}

}  // namespace flicklet
