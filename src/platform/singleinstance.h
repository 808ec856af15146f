#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace flicklet {

// One Flicklet per session: the first instance owns the session-bus name
// com.Orvanta.Flicklet and serves /com/Orvanta/Flicklet; a later one hands
// its command line to it and ends. The interface: SendFiles(as) (the file
// manager's "send with Flicklet" road), OpenFiles(as) (files opened with the
// application) and the read-write property chosenPath (a script's paths,
// one a line; reading it gives "myPath").
class SingleInstance final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.Orvanta.Flicklet")
  Q_PROPERTY(QString chosenPath READ chosenPath WRITE setChosenPath)
  Q_DISABLE_COPY_MOVE(SingleInstance)

 public:
  static constexpr auto kServiceName = "com.Orvanta.Flicklet";
  static constexpr auto kObjectPath = "/com/Orvanta/Flicklet";
  static constexpr auto kInterfaceName = "com.Orvanta.Flicklet";
  static constexpr int kHandOffTimeoutMs = 5000;

  explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the name and serves the object; false when another instance has
  // it (or no session bus exists: then the program runs on its own).
  bool becomePrimary();
  bool isPrimary() const { return m_primary; }

  // From a second instance: the paths (made absolute against this process's
  // folder) go to the running one. False when none answered.
  bool handOffSend(const QStringList& paths);
  bool handOffOpen(const QStringList& paths);

  QString chosenPath() const;
  void setChosenPath(const QString& text);

 public slots:
  void SendFiles(const QStringList& paths);
  void OpenFiles(const QStringList& paths);

 signals:
  void sendFilesRequested(const QStringList& paths);
  void openFilesRequested(const QStringList& paths);
  void chosenPathSet(const QString& text);

 private:
  bool callRunning(const QString& method, const QStringList& paths);

  QDBusConnection m_bus;
  bool m_primary = false;
};

}  // namespace flicklet
