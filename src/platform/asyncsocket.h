#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>

namespace flicklet {

// How a connection ended, as the delegate sees it in willDisconnect.
enum class SocketErrorKind {
  None,           // orderly close by the peer (EOF)
  ConnectFailed,  // connect(2) failed; code is the errno (ETIMEDOUT for the connect time-out)
  ReadTimeout,    // an armed read's time-out passed (code ETIMEDOUT)
  WriteTimeout,   // a queued write's time-out passed (code ETIMEDOUT)
  ReadTooLong,    // a delimiter read exceeded its maximum length
  Io,             // send/recv/sendfile failed, or listening failed; code is the errno
  HostLookup,     // the host name did not resolve (code 0)
  FileError,      // the file of a file write could not be opened or read, or shrank
};

struct SocketError {
  SocketErrorKind kind = SocketErrorKind::None;
  int code =
      0;  // Linux errno value (ECONNREFUSED 111, ETIMEDOUT 110, EPIPE 32, ECONNRESET 104, ...)
  QString message;

  bool isOrderlyClose() const { return kind == SocketErrorKind::None; }
};

// Progress of the write at the head of the queue.
struct WriteProgress {
  long tag = 0;
  std::uint64_t done = 0;   // bytes handed to the kernel
  std::uint64_t total = 0;  // bytes of this write
  bool active = false;      // false when no write is queued
  double fraction() const { return total == 0 ? 0.0 : double(done) / double(total); }
};

// A tagged asynchronous TCP socket on a non-blocking fd driven by the Qt
// event loop of the thread it lives on.
//
// Reads and writes are queued, each with an integer tag and a time-out in
// seconds (negative: none) that counts from the moment the request reaches
// the head of its queue. Completions arrive as signals in queue order, never
// from inside the call that queued the request. Reads and writes queued while
// a connect is under way wait for it; queued while no connection exists (or
// after disconnectAfterWriting) they are ignored.
//
// Nothing more than a small read-ahead (kReadAheadLimit) is taken from the
// kernel while no read is armed, so TCP flow control holds a fast sender
// back; the read-ahead lets an idle socket still notice the peer's close or
// reset. A delimiter read buffers at most maxLength bytes (64 KiB unless
// given); a plain read returns what has arrived, at most kMaxReadChunk bytes.
// A file write sends the given range of a file with sendfile(2) straight from
// the page cache, never holding the file in memory; its bytes on the wire are
// the same as one write of the whole range.
//
// Ending: when the connection ends by itself (peer's EOF, reset, time-out,
// failed connect, ...) willDisconnect(error) tells why (an orderly EOF has
// kind None), then disconnected() follows. Bytes that arrived before the
// peer's EOF are still delivered to the reads armed for them, and writes
// already queued are still sent, before the close is reported. When the
// owner closes (disconnectNow, or the close after disconnectAfterWriting)
// only disconnected() is emitted, synchronously. After disconnected() the
// object may be reused for a new connect. Destroying the object closes the
// fd without any signal; deleting it (or deleteLater) from one of its own
// signal handlers is safe. A listening socket emits neither signal.
class AsyncSocket final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AsyncSocket)

 public:
  static constexpr qsizetype kDefaultMaxLineLength = 64 * 1024;
  // Most bytes one plain read returns.
  static constexpr qsizetype kMaxReadChunk = 1024 * 1024;
  // Most bytes taken from the kernel while no read is armed.
  static constexpr qsizetype kReadAheadLimit = 64 * 1024;

  explicit AsyncSocket(QObject* parent = nullptr);
  ~AsyncSocket() override;

  // Listening. acceptOnPort binds every address (dual-stack IPv6, else IPv4)
  // on port; port 0 lets the system pick (see localPort). Accepted sockets
  // arrive through newSocketAccepted. Fails (kind Io, e.g. EADDRINUSE 98)
  // when the socket is in use or the bind fails.
  tl::expected<void, SocketError> acceptOnPort(quint16 port);
  tl::expected<void, SocketError> acceptOnAddress(const QHostAddress& address, quint16 port);

  // Connecting. A host name is resolved without blocking; a literal IPv4 or
  // IPv6 address is used as it is. Every address of a name is tried in turn.
  // A ".local" name goes to the installed MdnsHostResolver while the mDNS
  // daemon answers (HostLookup when it has no answer within the resolver's
  // time-out); other names, and every name without it, go to the system
  // resolver.
  // The connect (lookup included) is bounded by timeoutSeconds when
  // non-negative (ConnectFailed with ETIMEDOUT). Fails at once, without
  // signals, for an empty host, port 0, or a socket already in use; every
  // later failure is reported through willDisconnect.
  tl::expected<void, SocketError> connectToHost(const QString& host, quint16 port,
                                                double timeoutSeconds = -1);

  // Reads. A delimiter read returns the bytes up to and including the
  // delimiter; when maxLength bytes (0 or less: the default) have arrived
  // without it, the connection ends with ReadTooLong. An empty delimiter is
  // ignored.
  void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag,
                      qsizetype maxLength = kDefaultMaxLineLength);
  // Lines of some kinds may be longer than the rest: a line that begins with
  // one of the prefixes may grow to maxLength bytes; every other line keeps
  // the read's own maximum.
  struct LongerLines {
    QList<QByteArray> prefixes;
    qsizetype maxLength = 0;
  };
  void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag,
                      qsizetype maxLength, const LongerLines& longer);
  void readData(double timeoutSeconds, long tag);  // whatever is available (at least 1 byte)
  // A plain read whose bytes go into a file instead of to the caller: of
  // what is available (at least 1 byte) at most maxBytes (and kMaxReadChunk)
  // are written at fd's current offset, which moves on past them, moved
  // socket -> pipe -> file by splice(2) so they never pass through user
  // space (bytes already buffered are written from the buffer). A duplicate
  // of fd is taken at once. Completes with readIntoFileCompleted once the
  // bytes are in the file; a failure on the file's side completes it with
  // that errno and leaves the connection as it is.
  //
  // The pipe -> file half runs on a thread of the socket's own, and while
  // it writes, more of the maxBytes are taken from the socket and queued
  // for the file: the reads into the same file that follow (from the offset
  // where the last one left it) report them. Following a read into a file
  // with any other read before its maxBytes are all reported ends the
  // connection with an Io error when bytes were taken ahead meanwhile.
  void readDataIntoFile(int fd, std::uint64_t maxBytes, double timeoutSeconds, long tag);

  // Writes. An expired write ends the connection with WriteTimeout.
  void writeData(const QByteArray& data, double timeoutSeconds, long tag);
  // Sends `length` bytes of the file from `offset`. The file is opened when
  // the write reaches the head of the queue; a file that cannot be opened,
  // is shorter than the range or shrinks during the send ends the
  // connection with FileError.
  void writeFile(const QString& path, std::uint64_t offset, std::uint64_t length,
                 double timeoutSeconds, long tag);
  // The same from a file the caller has open: a duplicate of fd is taken at
  // once, so the caller may close its own; `name` names the file in errors.
  void writeFile(int fd, const QString& name, std::uint64_t offset, std::uint64_t length,
                 double timeoutSeconds, long tag);
  WriteProgress progressOfCurrentWrite() const;
  // Bytes queued for writing and not yet handed to the kernel.
  std::uint64_t pendingWriteBytes() const;

  // Closing.
  void disconnectNow();  // drops queued reads and writes
  // Drops queued reads and closes (shutdown(SHUT_WR), then close) once the
  // write queue is empty.
  void disconnectAfterWriting();
  // Closes once both queues are empty.
  void disconnectAfterReadingAndWriting();

  bool isConnected() const;
  bool isListening() const;
  QString connectedHost() const;  // peer address as text, IPv4 unmapped ("" when none)
  quint16 connectedPort() const;
  QHostAddress peerAddress() const;
  quint16 localPort() const;
  QHostAddress localAddress() const;

 signals:
  // The accepted socket is parented to this listener; the receiver takes it
  // (setParent / deleteLater) or it is destroyed with the listener. The
  // accepted socket itself emits connectedToHost on the next event-loop
  // turn, before any completion, so its owner can start the first exchange
  // from the same handler as for a connect.
  void newSocketAccepted(flicklet::AsyncSocket* socket);
  void connectedToHost(const QString& host, quint16 port);
  void readCompleted(const QByteArray& data, long tag);
  // bytes: taken from the connection; fileError: 0, or the errno with which
  // writing them failed.
  void readIntoFileCompleted(quint64 bytes, int fileError, long tag);
  void writeCompleted(long tag);
  // Emitted as bytes of a write reach the kernel, at most once per
  // event-loop turn; a completed write reports done == total just before
  // its writeCompleted unless a progress signal already went out that turn.
  void writeProgressed(long tag, quint64 done, quint64 total);
  void willDisconnect(const flicklet::SocketError& error);
  void disconnected();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace flicklet

Q_DECLARE_METATYPE(flicklet::SocketError)
