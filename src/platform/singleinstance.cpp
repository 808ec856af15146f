/*
 * Ownership of a session-bus name decides which process is primary. The primary exports this
 * object, and calls arriving from later processes leave it as signals; a process refused the name
 * uses the handOff methods instead. Call becomePrimary first, since its result selects the role.
 */
#include "platform/singleinstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

#include "platform/logging.h"

namespace flicklet {

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

SingleInstance::~SingleInstance() {
  // m_primary is also true when running without a bus, hence the second test.
  if (m_primary && m_bus.isConnected()) {
    m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
    m_bus.unregisterService(QString::fromLatin1(kServiceName));
  }
}

bool SingleInstance::becomePrimary() {
  if (!m_bus.isConnected()) {
    qCInfo(lcPlatform, "no session bus: running without the single-instance check");
    // Without a bus nobody can hold the name, so the caller carries on as primary.
    m_primary = true;
    return true;
  }
  QDBusConnectionInterface* bus = m_bus.interface();
  if (bus == nullptr) {
    m_primary = true;
    return true;
  }
  // No queueing and no replacement: a taken name fails at once, and the owner keeps it until it
  // lets go.
  const auto reply = bus->registerService(QString::fromLatin1(kServiceName),
                                          QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    return false;
  }
  m_bus.registerObject(QString::fromLatin1(kObjectPath), this,
                       QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllSlots |
                           QDBusConnection::ExportAllProperties);
  m_primary = true;
  return true;
}

bool SingleInstance::callRunning(const QString& method, const QStringList& paths) {
  if (!m_bus.isConnected()) {
    return false;
  }
  QStringList absolute;
  const QDir here = QDir::current();
  for (const QString& path : paths) {
    // The running process may have another current folder. From /home/u/docs, "../a.txt" becomes
    // /home/u/a.txt. An empty path stays empty, as it would otherwise turn into the folder itself.
    absolute.append(path.isEmpty() ? path : QDir::cleanPath(here.absoluteFilePath(path)));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName),
                                                     QString::fromLatin1(kObjectPath),
                                                     QString::fromLatin1(kInterfaceName), method);
  call << absolute;
  // A second instance has nothing else to do: it may wait for the answer.
  const QDBusMessage reply = m_bus.call(call, QDBus::Block, kHandOffTimeoutMs);
  // A timeout also arrives as an error message.
  if (reply.type() == QDBusMessage::ErrorMessage) {
    qCWarning(lcPlatform).noquote()
        << "hand-over to the running Flicklet failed:" << reply.errorMessage();
    return false;
  }
  return true;
}

bool SingleInstance::handOffSend(const QStringList& paths) {
  return callRunning(QStringLiteral("SendFiles"), paths);
}

bool SingleInstance::handOffOpen(const QStringList& paths) {
  return callRunning(QStringLiteral("OpenFiles"), paths);
}

QString SingleInstance::chosenPath() const {
  // A fixed text: values written through setChosenPath are only signalled, not kept.
  return QStringLiteral("myPath");
}

void SingleInstance::setChosenPath(const QString& text) {
  emit chosenPathSet(text);
}

void SingleInstance::SendFiles(const QStringList& paths) {
  emit sendFilesRequested(paths);
}

void SingleInstance::OpenFiles(const QStringList& paths) {
  emit openFilesRequested(paths);
}

}  // namespace flicklet
