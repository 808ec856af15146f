#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

#include <tl/expected.hpp>

class QNetworkAccessManager;

namespace flicklet {

class Settings;

// Uploads one item, sealed whole as one AES-256-GCM box, to the relay's
// upload endpoint and gives back the relay's address of it with the key in
// the fragment. The relay gets only the ciphertext and the sealed name; the
// key lives in memory and in the link. Main thread (the network manager's).
class RemoteDropClient final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RemoteDropClient)

 public:
  static constexpr qint64 kDefaultTTLSeconds = 86400;
  static constexpr int kTransferTimeoutMs = 60000;
  // The relay's answer is a small JSON object; anything longer is not one.
  static constexpr qint64 kMaxReplyBytes = 64 * 1024;
  // One GCM box in memory, with its plaintext beside it.
  static constexpr qint64 kMaxItemBytes = 1024LL * 1024 * 1024;

  struct RemoteError {
    enum class Kind {
      http,         // a status other than 200 and 413
      tooLarge,     // 413 (or an item too large to seal in memory)
      badResponse,  // an unusable answer, or no URL to send to
      readFailed,   // the item could not be read
      sealFailed,   // the cipher failed
      transport,    // no answer: the network's error
    };
    Kind kind = Kind::badResponse;
    int status = 0;   // http
    QString message;  // transport
    bool operator==(const RemoteError& other) const {
      return kind == other.kind && status == other.status;
    }
  };
  using Result = tl::expected<QUrl, RemoteError>;
  using Done = std::function<void(const Result&)>;

  RemoteDropClient(Settings& settings, QNetworkAccessManager& network, QString temporaryDirectory,
                   QObject* parent = nullptr);
  ~RemoteDropClient() override;

  // The relay's origin from the settings ("relayOrigin"), else the
  // production relay's.
  QString relayOrigin() const;
  qint64 ttlSeconds() const { return m_ttlSeconds; }
  void setTtlSeconds(qint64 seconds) { m_ttlSeconds = seconds; }

  // Prepares the item (a folder or several files zipped), seals it and
  // posts it; `done` runs once, on this thread, unless `context` is gone.
  void uploadFileURL(const QString& path, QObject* context, Done done);

  // What is sent for one item: the box (nonce ‖ ciphertext ‖ tag), the sealed
  // name in base64url and the key's 32 bytes.
  struct Sealed {
    QByteArray body;
    QString encName;
    QByteArray key;
    QString type;
  };
  static tl::expected<Sealed, RemoteError> sealItem(const QString& itemPath);

  // The relay's answer as the link "url#key"; `status` 0 stands for an
  // answer that was not HTTP.
  static Result linkFromResponse(int status, const QByteArray& body, const QByteArray& key);

 private:
  Settings& m_settings;
  QNetworkAccessManager& m_network;
  const QString m_temporaryDirectory;
  qint64 m_ttlSeconds = kDefaultTTLSeconds;
};

}  // namespace flicklet
