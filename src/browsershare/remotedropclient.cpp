/*
 * Encrypts one item in memory under a fresh key, posts the box to the relay and turns the answer
 * into a link that carries the key. uploadFileURL() drives it: ShareItems settles on one file,
 * sealItem() reads and seals it, and linkFromResponse() judges the reply. Preparing and sealing
 * block the calling thread; just the network part is asynchronous. Each outcome, early failures
 * included, reaches the callback from the event loop and not from inside the call.
 */
#include "browsershare/remotedropclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include "browsershare/encrypteddrop.h"
#include "browsershare/shareitems.h"
#include "browsershare/tunnelclient.h"
#include "platform/settings.h"

namespace flicklet {
namespace {

using Kind = RemoteDropClient::RemoteError::Kind;

// The bare unexpected value converts to both result types used here, the sealed item and the link.
tl::unexpected<RemoteDropClient::RemoteError> fail(Kind kind, int status = 0,
                                                   QString message = {}) {
  return tl::unexpected(RemoteDropClient::RemoteError{kind, status, std::move(message)});
}

}  // namespace

RemoteDropClient::RemoteDropClient(Settings& settings, QNetworkAccessManager& network,
                                   QString temporaryDirectory, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_network(network),
      m_temporaryDirectory(std::move(temporaryDirectory)) {}

RemoteDropClient::~RemoteDropClient() = default;

// Read from the settings on each call, so a changed origin applies to the next upload.
QString RemoteDropClient::relayOrigin() const {
  const QString origin = m_settings.value(settingkeys::relayOrigin);
  return origin.isEmpty() ? QString::fromLatin1(TunnelClient::kDefaultRelayOrigin) : origin;
}

tl::expected<RemoteDropClient::Sealed, RemoteDropClient::RemoteError> RemoteDropClient::sealItem(
    const QString& itemPath) {
  QFile file(itemPath);
  if (!file.open(QIODevice::ReadOnly)) {
    return fail(Kind::readFailed);
  }
  // Checked before reading, so an oversized item is never loaded; exactly 1 GiB still passes.
  if (file.size() > kMaxItemBytes) {
    return fail(Kind::tooLarge);
  }
  QByteArray plain = file.readAll();
  // readAll() cannot report a failure itself, and a short or empty result could pass for the whole
  // file.
  if (file.error() != QFileDevice::NoError) {
    return fail(Kind::readFailed);
  }
  Sealed sealed;
  sealed.key = EncryptedDrops::randomKey();
  if (sealed.key.isEmpty()) {
    return fail(Kind::sealFailed);
  }
  const QString name = QFileInfo(itemPath).fileName();
  std::optional<QByteArray> body = EncryptedDrops::sealBox(sealed.key, plain);
  // Overwrites the plaintext as soon as its box is made, so it has to stay after the sealing.
  plain.fill('\0');
  // The name gets a box of its own under the same key, so the key in the link opens both.
  const std::optional<QByteArray> sealedName = EncryptedDrops::sealBox(sealed.key, name.toUtf8());
  if (!body || !sealedName) {
    return fail(Kind::sealFailed);
  }
  sealed.body = std::move(*body);
  sealed.encName = EncryptedDrops::base64URLEncoded(*sealedName);
  sealed.type = ShareItems::mimeTypeFor(name);
  return sealed;
}

RemoteDropClient::Result RemoteDropClient::linkFromResponse(int status, const QByteArray& body,
                                                            const QByteArray& key) {
  if (status == 0) {
    return fail(Kind::badResponse);
  }
  if (status == 413) {
    return fail(Kind::tooLarge);
  }
  if (status != 200) {
    return fail(Kind::http, status);
  }
  // Unparsable JSON gives a null document whose object is empty, so the lookup is harmless and the
  // check below rejects it.
  const QJsonDocument document = QJsonDocument::fromJson(body);
  const QJsonValue url = document.object().value(QLatin1String("url"));
  // The relay's address must be one a browser anywhere can open.
  if (!document.isObject() || !url.isString() || !TunnelClient::isUsableBaseURL(url.toString())) {
    return fail(Kind::badResponse);
  }
  // Browsers keep the fragment to themselves, so opening the link does not send the key to the
  // server.
  const QUrl link(url.toString() + QLatin1Char('#') + EncryptedDrops::base64URLEncoded(key),
                  QUrl::StrictMode);
  if (!link.isValid()) {
    return fail(Kind::badResponse);
  }
  return link;
}

void RemoteDropClient::uploadFileURL(const QString& path, QObject* context, Done done) {
  // A null context counts as one that is gone: the callback then never runs.
  QPointer<QObject> guard(context);
  const auto finish = [guard, done = std::move(done)](const Result& result) {
    if (guard) {
      done(result);
    }
  };
  // When nothing could be prepared, the path itself goes to sealItem(), which reports a missing
  // item or an unzipped folder as readFailed.
  const std::optional<ShareItem> item = ShareItems::prepareShareItem({path}, m_temporaryDirectory);
  const QString itemPath = item ? item->path : path;
  auto sealed = sealItem(itemPath);
  // The archive can go whether or not sealing worked, as the box is in memory by now. The
  // emptiness check matters: QDir of an empty path is the current directory.
  if (item && !item->ownedFolder.isEmpty()) {
    QDir(item->ownedFolder).removeRecursively();
  }
  if (!sealed) {
    QMetaObject::invokeMethod(
        this, [finish, error = sealed.error()] { finish(tl::unexpected(error)); },
        Qt::QueuedConnection);
    return;
  }
  const QUrl url(relayOrigin() + QStringLiteral("/api/upload?ttl=") + QString::number(m_ttlSeconds),
                 QUrl::StrictMode);
  // https, or http on loopback, as for the relay's other endpoints.
  if (!TunnelClient::isUsableBaseURL(url.toString())) {
    QMetaObject::invokeMethod(
        this, [finish] { finish(fail(Kind::badResponse)); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/octet-stream"));
  request.setRawHeader("x-name", sealed->encName.toLatin1());
  request.setRawHeader("x-type", sealed->type.toUtf8());
  QNetworkReply* reply = m_network.post(request, sealed->body);
  // Shared by both handlers, which outlive this call. It tells an abort for length from a network
  // error.
  auto tooLong = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply, tooLong](qint64 received, qint64 total) {
            // Both are compared because the total is -1 when the reply states no length. The flag
            // is set before abort(), which can emit finished() at once.
            if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
              *tooLong = true;
              reply->abort();
            }
          });
  connect(reply, &QNetworkReply::finished, this, [reply, finish, tooLong, key = sealed->key] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*tooLong) {
      finish(fail(Kind::badResponse));
      return;
    }
    // Statuses such as 404 also set error(), so only an error without a status is a transport
    // failure. No status and no error becomes 0 below, a bad response.
    if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
      finish(fail(Kind::transport, 0, reply->errorString()));
      return;
    }
    finish(linkFromResponse(status.toInt(), reply->read(kMaxReplyBytes), key));
  });
}

}  // namespace flicklet
