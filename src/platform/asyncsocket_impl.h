#pragma once

// Private state of AsyncSocket, shared by asyncsocket.cpp (connecting,
// accepting, closing, the public calls) and asyncsocket_transfer.cpp
// (reading and writing).

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <tl/expected.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/asyncsocket.h"
#include "platform/asyncsocket_posix.h"
#include "platform/mdnshostresolver.h"
#include "platform/mdnsservice.h"
#include "platform/pipefilewriter.h"

namespace flicklet {
namespace asyncsocket {

SocketError makeError(SocketErrorKind kind, int code, const QString& message = {});

struct ReadRequest {
  QByteArray delimiter;  // empty: a plain read
  qsizetype maxLength = 0;
  // Lines that begin with one of these may grow to longMaxLength.
  QList<QByteArray> longPrefixes;
  qsizetype longMaxLength = 0;
  double timeout = -1;
  long tag = 0;
  bool started = false;
  qsizetype scanned = 0;  // bytes searched for the delimiter so far
  // A read into a file: at most fileMax bytes go to `file`, not to the caller.
  bool intoFile = false;
  UniqueFd file;
  std::uint64_t fileMax = 0;
  quint64 piece = 0;  // the piece the writer's thread writes for it, if any
};

struct WriteRequest {
  QByteArray data;
  QString path;
  bool isFile = false;
  bool openedByCaller = false;  // `file` came with the request
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::uint64_t sent = 0;
  double timeout = -1;
  long tag = 0;
  bool started = false;
  UniqueFd file;
};

}  // namespace asyncsocket

struct AsyncSocket::Impl {
  using ReadRequest = asyncsocket::ReadRequest;
  using WriteRequest = asyncsocket::WriteRequest;
  using SockAddr = asyncsocket::SockAddr;
  using UniqueFd = asyncsocket::UniqueFd;
  using Pipe = asyncsocket::Pipe;

  enum class State { Idle, Resolving, Connecting, Connected, Listening, Closing };
  enum class Read { Done, Incomplete, TooLong, Closed };
  enum class Push { Complete, Blocked, Closed };

  explicit Impl(AsyncSocket* owner);

  // Helpers for the state of the fd and notifiers.
  void attachFd(int fd);
  void setReadEnabled(bool on);
  void setWriteEnabled(bool on);
  void armTimer(QTimer* timer, double seconds);
  void stopTimers();
  // True while the connection that `gen` names is still the current one and
  // the object still exists; checked after every signal.
  bool alive(const QPointer<AsyncSocket>& self, quint64 gen) const;

  // Connecting and accepting.
  void handleLookup(const QHostInfo& info);
  void startMdnsLookup(MdnsHostResolver& resolver, const QString& name);
  void handleMdnsAnswer(const MdnsHostResolver::Result& result);
  void lookupFailed(const QString& why);
  // The daemon had no usable answer: the system resolver gets its turn
  // (/etc/hosts, unicast ".local" domains) where the resolver allows it.
  void mdnsFailed(const QString& why);
  void startSystemLookup(const QString& name);
  void tryNextAddress();
  void finishConnect();
  void adoptAccepted(int acceptedFd);
  void announce();
  void cacheAddresses();
  void acceptPending();
  tl::expected<void, int> listenOn(const SockAddr& address, int v6only);

  // Reading.
  qsizetype available() const { return m_in.size() - m_inStart; }
  qsizetype readLimit() const;
  void updateReadNotifier();
  void onReadable();
  void scheduleReads();
  void processReads();
  Read tryComplete(ReadRequest& read, QByteArray& out);
  // A read into a file; Closed with `error` set when the connection failed.
  Read tryIntoFile(ReadRequest& read, std::uint64_t& moved, int& fileError, SocketError& error);
  // Queues `count` bytes in `pipe` to the writer's thread for `read`'s
  // file; `taken`: as `read`'s piece, else as the next read's.
  void queuePiece(ReadRequest& read, std::shared_ptr<Pipe> pipe, std::uint64_t count, bool taken);
  // The writer's thread is done with piece `id` (on the socket's thread).
  void pieceWritten(quint64 id, int error);
  void popPiece();
  bool piecesPending() const;
  std::uint64_t queuedBytes() const;
  bool pieceAwaitsItsRead() const;
  // While `read`'s piece is written: splices and queues the next bytes of
  // its file. False with `error` set when the connection failed.
  bool readAhead(ReadRequest& read, SocketError& error);
  std::shared_ptr<Pipe> takePipe();
  void keepPipe(std::shared_ptr<Pipe> pipe);
  bool spliceReady() const { return !m_spliceUnavailable; }
  void setLowWater(int bytes);
  void lowWaterWaited();
  QByteArray takeBytes(qsizetype count);

  // Writing.
  void queueWrite(WriteRequest write);
  void onWritable();
  void writePass();
  bool startWrite(WriteRequest& write);
  Push pushData(WriteRequest& write, std::uint64_t& budget);
  Push pushFile(WriteRequest& write, std::uint64_t& budget);

  // Ending.
  bool acceptingRequests() const;
  void closeIfDone();
  void closeWithError(const SocketError& error);
  void gracefulClose();
  void teardown();

  AsyncSocket* q;
  State m_state = State::Idle;
  UniqueFd m_fd;
  QSocketNotifier* m_readNotifier;
  QSocketNotifier* m_writeNotifier;
  bool m_readEnabled = false;
  bool m_writeEnabled = false;
  QTimer* m_readTimer;
  QTimer* m_writeTimer;
  QTimer* m_connectTimer;
  QTimer* m_mdnsTimer;       // bounds the wait for the mDNS daemon's answer
  quint64 m_generation = 0;  // bumped by every close
  bool m_announced = false;  // connectedToHost went out for this connection
  bool m_eof = false;        // the peer closed its side
  bool m_closeAfterWriting = false;
  bool m_closeAfterReadingAndWriting = false;
  bool m_readsScheduled = false;
  bool m_inProcessReads = false;  // the completion loop runs and will see new reads

  std::deque<ReadRequest> m_reads;
  std::deque<WriteRequest> m_writes;
  std::uint64_t m_pendingBytes = 0;
  QByteArray m_in;  // received bytes not yet delivered start at m_inStart
  qsizetype m_inStart = 0;
  // Reads into a file splice socket -> pipe -> file. The pipe -> file half
  // runs on a thread of its own (made at the first such read), piece by
  // piece in order. While a read's piece is written, the next bytes of its
  // file (within its maxBytes) are spliced and queued as well, for the read
  // into the file that follows it.
  struct Piece {
    quint64 id = 0;
    bool taken = false;  // a read waits for it; else it waits for the next read
    bool written = false;
    int error = 0;
    std::int64_t offset = 0;  // where in the file it goes
    std::uint64_t count = 0;
    std::shared_ptr<Pipe> pipe;
  };
  std::deque<Piece> m_pieces;  // at most kPiecesQueued
  quint64 m_pieceIds = 0;
  std::vector<std::shared_ptr<Pipe>> m_sparePipes;
  std::unique_ptr<asyncsocket::PipeFileWriter> m_fileWriter;
  bool m_spliceUnavailable = false;  // the kernel refused: reads into files recv and write
  int m_spliceTurn = 0;              // splices left in this readable turn
  // The socket's SO_RCVLOWAT while bytes are taken ahead for a file, and
  // whether its wait ran out (the next splice takes what there is).
  int m_lowat = 1;
  bool m_lowatWaited = false;
  QTimer* m_lowatTimer;

  quint16 m_connectPort = 0;
  QList<QHostAddress> m_candidates;
  int m_lastConnectErrno = 0;
  // Context of the pending system lookup; it deletes itself once the answer
  // arrives, also after this socket has gone or moved on.
  QObject* m_lookupContext = nullptr;
  std::unique_ptr<MdnsLookup> m_mdnsLookup;
  QString m_lookupName;
  QElapsedTimer m_lookupStarted;

  QHostAddress m_peer;
  quint16 m_peerPort = 0;
  QHostAddress m_local;
  quint16 m_localPort = 0;
};

}  // namespace flicklet
