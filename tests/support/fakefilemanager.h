#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

namespace flicklet::test {

// A stand-in file manager on a test's bus: records the items it is asked to
// show; one that hangs never answers.
class FakeFileManager final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  static constexpr auto kServiceName = "org.freedesktop.FileManager1";
  static constexpr auto kObjectPath = "/org/freedesktop/FileManager1";

  QList<QStringList> shown;
  bool hangs = false;

 public slots:
  void ShowItems(const QStringList& uris, const QString& /*startupId*/) {
    shown.append(uris);
    if (hangs) {
      setDelayedReply(true);
    }
  }
  void ShowFolders(const QStringList& /*uris*/, const QString& /*startupId*/) {}
};

}  // namespace flicklet::test
