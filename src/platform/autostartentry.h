#pragma once

#include <QString>

#include <tl/expected.hpp>

namespace flicklet {

// Launch at login: the XDG autostart file of the program
// ($XDG_CONFIG_HOME/autostart/flicklet.desktop, ~/.config by default). On
// writes the whole file atomically (temporary file and rename), so a second
// "on" still leaves exactly one entry; off removes only that file. Failures
// (a read-only folder, say) come back as a message, never as success.
class AutostartEntry final {
 public:
  static constexpr auto kFileName = "flicklet.desktop";

  // programPath is what the session starts at login (the running binary by
  // default); filePath the autostart file.
  explicit AutostartEntry(QString programPath = defaultProgramPath(),
                          QString filePath = defaultFilePath());

  static QString defaultFilePath();
  static QString defaultProgramPath();

  bool isEnabled() const;
  tl::expected<void, QString> setEnabled(bool enabled);

  // The file's contents for this program.
  QString desktopEntry() const;
  // One argument as the Exec key holds it: quoted, with the characters that
  // are special inside quotes, "%" and the string escapes of the format
  // escaped.
  static QString quoteExecArgument(const QString& argument);

  QString filePath() const { return m_filePath; }

 private:
  const QString m_programPath;
  const QString m_filePath;
};

}  // namespace flicklet
