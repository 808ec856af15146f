/*
 * Turns the bytes of an HTTP request into a route and builds the bytes of the replies, without
 * touching a socket. A caller passes what it has gathered to scanRequestHead() until the head is
 * complete, then gives the head without its terminator to parseRequest(), which decodes the target
 * and picks a route. The reply builders return header blocks, and a body has to match the length
 * given to them. Nothing is remembered between calls, so the partial input stays with the caller.
 */
#include "browsershare/linkhttp.h"

#include <QStringDecoder>
#include <QStringList>

#include "platform/hexdigits.h"

namespace flicklet::linkhttp {
namespace {

constexpr QByteArrayView kTerminator("\r\n\r\n");
const QString kMetaPrefix = QStringLiteral("/api/meta/");
const QString kBlobPrefix = QStringLiteral("/api/blob/");

QByteArray statusText(Status status) {
  switch (status) {
    case Status::Ok:
      return QByteArrayLiteral("200 OK");
    case Status::NotFound:
      return QByteArrayLiteral("404 Not Found");
    case Status::MethodNotAllowed:
      return QByteArrayLiteral("405 Method Not Allowed");
    case Status::Gone:
      return QByteArrayLiteral("410 Gone");
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return QByteArrayLiteral("404 Not Found");
}

}  // namespace

// Rescans all gathered bytes on each call, so a terminator split between two receives is still
// found.
HeadScan scanRequestHead(QByteArrayView gathered) {
  // The terminator is looked for before the size is checked, so a head that ends in the same
  // receive that crosses the limit still counts as complete.
  const qsizetype at = gathered.indexOf(kTerminator);
  if (at >= 0) {
    return {HeadState::Complete, at};
  }
  if (gathered.size() >= kHeadLimitBytes) {
    return {HeadState::TooLarge, 0};
  }
  return {HeadState::Incomplete, 0};
}

bool isValidUtf8(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end an error instead of a state kept for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() is lazy: the conversion to QString does the work, and hasError() means nothing before
  // it.
  const QString decoded = decoder.decode(bytes);
  Q_UNUSED(decoded);
  return !decoder.hasError();
}

// Works on UTF-8 bytes, not characters, because one character may be spread over several escapes:
// "%C3%A9" becomes the two bytes of "é". A "+" stays a plus sign.
std::optional<QString> percentDecode(const QString& text) {
  const QByteArray in = text.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in.at(i);
    if (c != '%') {
      out.append(c);
      continue;
    }
    if (i + 2 >= in.size()) {
      return std::nullopt;  // fewer than two characters follow
    }
    const int hi = hexValue(in.at(i + 1));
    const int lo = hexValue(in.at(i + 2));
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked after the whole text is decoded, since a single escape may be just part of a
  // character.
  if (!isValidUtf8(out)) {
    return std::nullopt;
  }
  return QString::fromUtf8(out);
}

Request parseRequest(QByteArrayView head) {
  if (head.isEmpty() || !isValidUtf8(head)) {
    return {Request::Kind::Drop, {}};
  }
  const QString text = QString::fromUtf8(head);
  // The head of a request without header fields has no CR LF; indexOf() then gives -1 and left(-1)
  // keeps the whole text.
  const QString requestLine = text.left(text.indexOf(QStringLiteral("\r\n")));
  const QStringList parts = requestLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // A line without a target gets the same answer as another method, and the comparison is
  // case-sensitive: "get / HTTP/1.1" is refused too.
  if (parts.size() < 2 || parts.at(0) != QLatin1String("GET")) {
    return {Request::Kind::MethodNotAllowed, {}};
  }
  const QString& target = parts.at(1);
  // A malformed escape does not fail the request; the target is then matched as it was sent.
  const QString path = percentDecode(target).value_or(target);

  // A prefix with nothing after it is no Meta request: "/api/meta/" falls through to Page with the
  // id "api/meta/". The same holds for Blob below.
  if (path.startsWith(kMetaPrefix) && path.size() > kMetaPrefix.size()) {
    return {Request::Kind::Meta, path.mid(kMetaPrefix.size())};
  }
  if (path.startsWith(kBlobPrefix) && path.size() > kBlobPrefix.size()) {
    return {Request::Kind::Blob, path.mid(kBlobPrefix.size())};
  }
  return {Request::Kind::Page, path.startsWith(QLatin1Char('/')) ? path.mid(1) : path};
}

QByteArray replyHead(Status status, const QByteArray& contentType, qint64 contentLength) {
  QByteArray out;
  out += "HTTP/1.1 " + statusText(status) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

QByteArray errorReply(Status status) {
  return replyHead(status, QByteArrayLiteral("text/plain"), 0);
}

QString headerSafeName(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    // CR and LF are in this range; left in, they would end the header line and start another.
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      c = QLatin1Char('_');
    }
  }
  return out;
}

QByteArray fileReplyHead(const QString& name, qint64 size) {
  QString quoted = headerSafeName(name);
  // A quote would end the filename parameter early. X-Name is not quoted, so it keeps them.
  quoted.remove(QLatin1Char('"'));
  QByteArray out;
  out += "HTTP/1.1 200 OK\r\n";
  out += "Content-Type: application/octet-stream\r\n";
  out += "Content-Length: " + QByteArray::number(size) + "\r\n";
  out += "Content-Disposition: attachment; filename=\"" + quoted.toUtf8() + "\"\r\n";
  out += "X-Name: " + headerSafeName(name).toUtf8() + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

QString jsonEscape(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (u == u'"') {
      out += QStringLiteral("\\\"");
    } else if (u == u'\n') {
      out += QStringLiteral("\\n");
    } else if (u < 0x20) {
      out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QByteArray metaJson(const QString& name, const QString& type, qint64 size, qint64 expSeconds) {
  // One arg() call with all four strings fills the places in a single pass; chained calls would
  // replace a "%2" that occurs in the name.
  return QStringLiteral("{\"name\":\"%1\",\"type\":\"%2\",\"size\":%3,\"exp\":%4}")
      .arg(jsonEscape(name), jsonEscape(type), QString::number(size), QString::number(expSeconds))
      .toUtf8();
}

// The script takes the id from the address, asks the meta route for name and size, and the button
// then opens the blob route; any failure shows the link as expired. The size is divided by
// 1048576, so 1572864 bytes read "1.5 MB".
QByteArray builtInReceivePage() {
  return QByteArrayLiteral(
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Flicklet</title></head>"
      "<body style=\"font:16px -apple-system,system-ui;margin:0;display:grid;place-items:center;"
      "height:100vh;background:#f5f5f7;color:#1d1d1f\">"
      "<div style=\"text-align:center\"><h2 id=\"n\">Loading\xe2\x80\xa6</h2>"
      "<p id=\"s\" style=\"color:#6e6e73\"></p>"
      "<button id=\"b\" disabled style=\"font:inherit;border:0;background:#0a84ff;color:#fff;"
      "padding:12px 20px;border-radius:12px\">Download</button></div>"
      "<script>const id=location.pathname.slice(1),n=document.getElementById('n'),"
      "s=document.getElementById('s'),b=document.getElementById('b');"
      "fetch('/api/meta/'+id).then(r=>{if(!r.ok)throw 0;return r.json()}).then(m=>{"
      "n.textContent=m.name;s.textContent=(m.size/1048576).toFixed(1)+' MB';"
      "b.disabled=false;b.onclick=()=>{location.href='/api/blob/'+id}})"
      ".catch(()=>{n.textContent='Link expired';b.style.display='none'});</script>"
      "</body></html>");
}

}  // namespace flicklet::linkhttp
