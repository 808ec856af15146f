#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The HTTP side of the local link server as pure functions over bytes: the
// request head scan, the request-line rules, the routes and the reply bytes.
// The socket code only buffers and calls these.
namespace flicklet::linkhttp {

// One receive asks for at most this many bytes.
inline constexpr qsizetype kReceiveChunkBytes = 65536;
// Gathered bytes without a CR LF CR LF reaching this count drop the connection.
inline constexpr qsizetype kHeadLimitBytes = 65537;
// A receive page file larger than this is not served (the built-in one is).
inline constexpr qint64 kMaxPageFileBytes = 4 * 1024 * 1024;

enum class HeadState {
  Incomplete,  // ask for more bytes
  Complete,    // headLength bytes before the terminator are the head
  TooLarge,    // drop the connection without a reply
};

struct HeadScan {
  HeadState state = HeadState::Incomplete;
  qsizetype headLength = 0;
};

// Looks for the first CR LF CR LF in the bytes gathered so far.
HeadScan scanRequestHead(QByteArrayView gathered);

// What a request head asks for. `id` is the drop id of Meta, Blob and Page
// (empty for the page at "/").
struct Request {
  enum class Kind {
    Drop,              // not UTF-8 or no lines: close without a reply
    MethodNotAllowed,  // 405
    Meta,              // "/api/meta/" + id
    Blob,              // "/api/blob/" + id
    Page,              // "/" or "/" + id: the page when id is empty or a live drop, else 404
  };
  Kind kind = Kind::Drop;
  QString id;

  bool operator==(const Request&) const = default;
};

Request parseRequest(QByteArrayView head);

// Percent-decodes the whole text; nothing when an escape is malformed or the
// decoded bytes are not UTF-8.
std::optional<QString> percentDecode(const QString& text);

// Strict UTF-8 check (no replacement characters allowed).
bool isValidUtf8(QByteArrayView bytes);

enum class Status { Ok, NotFound, MethodNotAllowed, Gone };

// "HTTP/1.1 ..." + Content-Type + Content-Length + Cache-Control + Connection.
QByteArray replyHead(Status status, const QByteArray& contentType, qint64 contentLength);
// A whole reply with an empty text/plain body.
QByteArray errorReply(Status status);
// The header block of a file reply.
QByteArray fileReplyHead(const QString& name, qint64 size);
// The name as it may stand in a header value: CR, LF and other control
// characters become "_".
QString headerSafeName(const QString& name);

// JSON string content: backslash, quote and LF escaped, other characters
// below U+0020 as \u00xx (lower-case hex), everything else unchanged.
QString jsonEscape(const QString& text);
// {"name":...,"type":...,"size":N,"exp":E} on one line, no spaces.
QByteArray metaJson(const QString& name, const QString& type, qint64 size, qint64 expSeconds);

// The page served at "/" and "/" + id when no page file is installed.
QByteArray builtInReceivePage();

}  // namespace flicklet::linkhttp
