#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "browsershare/drop.h"

// The answer to a browser request relayed through the tunnel, as a pure
// mapping from the relayed path to a status, headers and a body.
namespace flicklet::tunnelrequest {

// A body held in memory (the JSON replies) or streamed from a file (the
// ciphertext).
struct FileBody {
  QString path;
  bool operator==(const FileBody&) const = default;
};
using TunnelBody = std::variant<QByteArray, FileBody>;

struct Reply {
  int status = 404;
  std::map<QString, QString> headers;  // names in lower case
  TunnelBody body;
  bool operator==(const Reply&) const = default;
};

// A live drop by id, as the link server's lookup gives it.
using Lookup = std::function<std::optional<Drop>(const QString& id)>;
// Whether the ciphertext file can be opened for streaming.
using CanOpen = std::function<bool(const QString& path)>;

// "/api/meta/<id>" gives the drop's metadata, "/api/blob/<id>" its
// ciphertext; an unknown, expired or local id gives 410, anything else 404.
// The path is percent-decoded first (kept as received when that fails) and
// cut at its first "?". A ciphertext file that cannot be opened gives 410.
Reply handleTunnelRequest(const QString& path, const Lookup& lookupDrop, const CanOpen& canOpen);

// Opens the file read-only without following a symlink.
bool canOpenCiphertext(const QString& path);

// {"name":"N","type":"T","size":S,"exp":E,"chunked":true}
QByteArray metaBody(const Drop& drop);

}  // namespace flicklet::tunnelrequest
