#pragma once

#include <QString>
#include <QStringList>

namespace flicklet {

// The fields of a remote secure-copy destination ("host|user||path").
struct RemoteDestination {
  QString host;
  QString user;
  QString password;  // only in entries stored by earlier versions
  QString remotePath;
};

// One destination entry: comma-separated fields host, name, state, version
// and the scrambled address. Values only; reading never fails.
class DestinationEntry final {
 public:
  static constexpr char kPlaceholderHost[] = "no local destinations";
  static constexpr char kManualSuffix[] = ".extension_placeholder";

  DestinationEntry() = default;
  static DestinationEntry parse(const QString& text);
  // "%@.extension_placeholder,%@,0".
  static QString manualEntry(const QString& host, const QString& nickname);
  // "%@|%@|%@|%@,%@,3" with an empty password place.
  static QString remoteEntry(const RemoteDestination& remote, const QString& nickname);
  // The cloud folder's row: "%@.extension_placeholder,%@,3" with
  // "iCloud (iCloud)" and "iCloud". Only this program makes it.
  static QString iCloudEntry();

  const QString& text() const { return m_text; }
  const QStringList& fields() const { return m_fields; }
  QString field(int index) const { return m_fields.value(index); }
  QString host() const { return field(0); }
  QString name() const { return field(1); }
  QString state() const { return field(2); }
  bool isOldProtocol() const { return m_fields.size() < 4; }
  bool isPlaceholder() const { return host() == QLatin1String(kPlaceholderHost); }
  // Made by hand (manual destination or the cloud folder).
  bool isManual() const;
  bool isRemote() const { return host().contains(QLatin1Char('|')); }
  bool isNoPeer() const { return state() == QLatin1String("3"); }
  bool isCloud() const;
  bool isMobile() const;
  RemoteDestination remote() const;

  // The host to connect to: without the manual suffix (or, as readers of
  // hand-made entries do, the last dot-suffix).
  static QString hostWithoutPlaceholder(const QString& host);
  // The host without a ":port" of a manual entry.
  static QString hostWithoutPort(const QString& host);

  // The device-kind tests of the last drop (texts of the settings
  // droppedUserName and droppedHost).
  static bool namesCloud(const QString& text);
  static bool namesMobileDevice(const QString& text);

 private:
  QString m_text;
  QStringList m_fields;
};

}  // namespace flicklet
