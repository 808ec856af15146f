#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"

namespace flicklet {

// Paths handed to the program from outside: the file manager's "send with
// Flicklet" entries and `flicklet --send PATHS…` (the Services road), a
// script setting chosenPath, and files opened with the application. The
// first two wait for the next destination pick; the last is refused.
class HandedInPaths final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HandedInPaths)

 public:
  static constexpr char kChosenPathReadValue[] = "myPath";

  // What a command line asks for.
  struct CommandLine {
    enum class Kind { None, Send, Open };
    Kind kind = Kind::None;
    QStringList paths;
  };
  // "--send PATHS…" sends, other arguments are opened; the program's own
  // name (the first argument) is skipped.
  static CommandLine parseCommandLine(const QStringList& arguments);
  // The paths that can be sent: non-empty, existing, absolute and clean;
  // relative ones are taken from baseDirectory. Duplicates go.
  static QStringList usablePaths(const QStringList& paths, const QString& baseDirectory = {});

  // The state handed-in paths land in and the finisher's list of them.
  struct Context {
    const ControllerServices& services;
    HandedInFiles& handedIn;
    InterfaceState& ui;
    std::function<void(const QStringList&)> setServicesFileArray;
  };
  explicit HandedInPaths(Context context);
  ~HandedInPaths() override;

  void sendFileViaService(const QStringList& paths);
  void setChosenPath(const QString& text);
  QString chosenPath() const { return QString::fromLatin1(kChosenPathReadValue); }
  bool applicationOpenFile(const QString& path);

 private:
  void openPickers();

  Context m_c;
};

}  // namespace flicklet
