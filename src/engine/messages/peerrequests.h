#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "engine/controllerstate.h"
#include "engine/ports/controllerservices.h"
#include "engine/protocol/peertables.h"

namespace flicklet {

class OwnHost;
class PeerTrust;

class AsyncSocket;
struct SocketError;

// Requests to a peer besides files: the clipboard request, the clipboard
// push, the chat line and the push to every synced host, and this side's
// answers to a peer's clipboard request and reply. Every request has its
// own socket, connect timer, target and line, so a request never touches
// another request, a receipt (myChatSocket and chatString stay the
// receipts'), a file send or a transfer in progress.
class PeerRequests final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PeerRequests)

 public:
  static constexpr int kConnectTimerMs = 4000;
  static constexpr int kRetryTimerMs = 2000;
  // A clipboard reply larger than this, or slower than the time-out, ends
  // the request.
  static constexpr qsizetype kMaxClipboardReplyBytes = 16 * 1024 * 1024;
  static constexpr double kClipboardReplyTimeoutSeconds = 30.0;
  static constexpr char kEmptyClipboardText[] = "empty clipboard";

  // The state a request reads and the roles it goes through.
  struct Context {
    const ControllerServices& services;
    QObject& owner;  // parent of the request sockets
    PlatformState& platform;
    PeersAndDestinations& peers;
    Connections& connections;
    TransferShared& transfer;
    SendState& send;
    ChatAndClipboard& chat;
    WakeOnLanState& wol;
    InterfaceState& ui;
    OwnHost& ownHost;
    PeerTrust& trust;
    std::function<void()> finishUp;
    std::function<void(AsyncSocket*, const QByteArray&, long)> onSocketDidReadData;
  };
  explicit PeerRequests(Context context);
  ~PeerRequests() override;

  // Host and port of a request from a host text ("host:port" wins, then the
  // peer's recorded port, then 5052).
  struct Target {
    QString host;
    quint16 port = 0;  // 0: the text named no usable port
  };
  static Target targetFor(const QString& hostText, const PeerTables& tables);
  // The host a "%@: %@" menu title names in the destination list ("" when none).
  static QString hostFromMenuTitle(const QString& title, const QStringList& discoveredServices);

  void getClipboardFromHost(const QString& host);
  void getClipboardFromMenu(const QString& menuTitle);
  void getClipboard(int clickedRow);
  void sendClipboardToHost(const QString& host);
  void sendClipboardFromMenu(const QString& menuTitle);
  void broadcastClipboardToSyncedHosts();
  void sendMessageFromMenu(const QString& menuTitle);
  void sendChatMessageFromMenu();
  void sendChatMessage(const QString& recipient, const QString& text);

  // This side's answers (the receive dispatcher's rules 6 and 7).
  void answerClipboardRequest(AsyncSocket* socket);
  // The preferences' clipboard-request checkbox goes off unless the user
  // said never to be bothered.
  void controlClipboardPref();
  void handleClipboardReply(AsyncSocket* socket, const QString& text);

  // The data window's cancel: the clipboard request under way ends, and a
  // reply that still comes is not applied.
  void cancelClipboardRequest();

  // Requests that have not finished yet.
  int pendingRequestCount() const { return int(m_requests.size()); }

 private:
  enum class Kind { Chat, Push, ClipboardRequest };
  struct Request;

  void start(Kind kind, const QString& hostText, const QByteArray& line, bool replaceCurrent);
  void connectRequest(Request& request);
  void handleConnected(Request* request);
  void handleWritten(Request* request, long tag);
  void handleWillDisconnect(Request* request, const SocketError& error);
  void handleConnectTimeout(Request* request);
  void fail(Request* request, const QString& message, const QString& files, bool notify);
  void finish(Request* request);
  Request* find(const Request* request) const;
  void writeClipboardReply(AsyncSocket* socket);
  // A chat line or push longer than a receiver reads: told, not sent.
  void refuseTooLong(const QString& title, qsizetype lineBytes);
  QString ownHost();
  void showRequestInDataWindow(const QString& message, const QString& files);
  bool transferRunning() const;

  Context m_c;
  std::vector<std::unique_ptr<Request>> m_requests;
  Request* m_currentChat = nullptr;
  Request* m_currentClipboard = nullptr;
  bool m_broadcasting = false;
  bool m_broadcastSkipped = false;  // this broadcast's clipboard was too large
};

}  // namespace flicklet
