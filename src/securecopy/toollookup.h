#pragma once

#include <QString>

namespace flicklet {

class Settings;

// The folder from the setting, or "/usr/bin" when it is not set.
QString executableSearchFolder(const Settings& settings);

// The first existing file of "<folder>/<tool>" and "/usr/bin/<tool>"; empty
// when neither exists. An empty folder stands for "/usr/bin".
QString pathForExecutable(const QString& tool, const QString& folder);

}  // namespace flicklet
