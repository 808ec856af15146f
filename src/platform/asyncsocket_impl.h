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

#include "platform/asyncsocket.h"
#include "platform/asyncsocket_posix.h"
#include "platform/mdnshostresolver.h"
#include "platform/mdnsservice.h"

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
  // Moves `count` bytes from the pipe into `file`.
  int drainPipeInto(int file, std::uint64_t count);
  bool spliceReady() const { return !m_spliceUnavailable; }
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
  // The pipe that reads into a file splice through, made at the first one.
  UniqueFd m_pipeRead;
  UniqueFd m_pipeWrite;
  bool m_spliceUnavailable = false;  // the kernel refused: reads into files recv and write
  int m_spliceTurn = 0;              // splices left in this readable turn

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
