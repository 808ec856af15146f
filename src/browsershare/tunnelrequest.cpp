/*
 * Maps a relayed browser path to a complete reply and sends nothing itself. handleTunnelRequest
 * decodes the path, matches it against the two prefixes and asks the caller's lookup for the drop.
 * Metadata comes back as JSON in memory, while ciphertext comes back as a file path for the caller
 * to stream. The lookup and the open check are passed in, so the mapping keeps no state between
 * requests.
 */
#include "browsershare/tunnelrequest.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "browsershare/linkhttp.h"

namespace flicklet::tunnelrequest {
namespace {

const QString kMetaPrefix = QStringLiteral("/api/meta/");
const QString kBlobPrefix = QStringLiteral("/api/blob/");

std::map<QString, QString> jsonHeaders() {
  return {{QStringLiteral("content-type"), QStringLiteral("application/json")},
          {QStringLiteral("cache-control"), QStringLiteral("no-store")}};
}

Reply jsonReply(int status, QByteArray body) {
  return {status, jsonHeaders(), std::move(body)};
}

Reply gone() {
  return jsonReply(410, QByteArrayLiteral("{\"error\":\"gone\"}"));
}

// The id after the prefix when the path starts with it and has one.
std::optional<QString> idAfter(const QString& path, const QString& prefix) {
  // The size check makes a bare "/api/meta/" yield nothing, so it ends in 404 and the lookup is
  // not asked for an empty id; "/api/meta/abc" yields "abc".
  if (path.startsWith(prefix) && path.size() > prefix.size()) {
    return path.mid(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

QByteArray metaBody(const Drop& drop) {
  QByteArray body =
      linkhttp::metaJson(drop.name, drop.type, drop.size, drop.expires.toSecsSinceEpoch());
  // Relies on metaJson ending in its brace with a member before it: {"exp":5} becomes
  // {"exp":5,"chunked":true}.
  body.chop(1);  // the closing brace
  body += ",\"chunked\":true}";
  return body;
}

bool canOpenCiphertext(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

Reply handleTunnelRequest(const QString& path, const Lookup& lookupDrop, const CanOpen& canOpen) {
  QString decoded = linkhttp::percentDecode(path).value_or(path);
  // Decoding comes first, so an encoded "%3F" cuts the path too: "/api/meta/a%3Fb" looks up "a".
  const QStringList pieces = decoded.split(QLatin1Char('?'), Qt::SkipEmptyParts);
  if (!pieces.isEmpty()) {
    decoded = pieces.first();
  }

  if (const std::optional<QString> id = idAfter(decoded, kMetaPrefix)) {
    const std::optional<Drop> drop = lookupDrop(*id);
    if (!drop || !drop->isTunnel) {
      return gone();
    }
    return jsonReply(200, metaBody(*drop));
  }
  if (const std::optional<QString> id = idAfter(decoded, kBlobPrefix)) {
    const std::optional<Drop> drop = lookupDrop(*id);
    // A ciphertext that is gone answers as an expired link, not as an empty body.
    if (!drop || !drop->isTunnel || !canOpen(drop->fileURL)) {
      return gone();
    }
    // The length is the size recorded in the drop; the file is not measured here.
    return {200,
            {{QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
             {QStringLiteral("content-length"), QString::number(drop->size)},
             {QStringLiteral("x-name"), drop->name},
             {QStringLiteral("x-type"), drop->type},
             {QStringLiteral("cache-control"), QStringLiteral("no-store")}},
            FileBody{drop->fileURL}};
  }
  return jsonReply(404, QByteArrayLiteral("{\"error\":\"not found\"}"));
}

}  // namespace flicklet::tunnelrequest
