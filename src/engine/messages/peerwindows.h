#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>

#include "platform/alerts.h"

namespace flicklet {

class Clock;
class MessageWindowsPort;

// Keeps the windows that other machines can open within bounds. It stands
// in front of the program's alert presenter: an alert shown while a peer's
// input is handled (a Scope names the peer) is that peer's window, and is
// shown only while the peer has fewer than kMaxOpenPerPeer open, all peers
// together fewer than kMaxOpenInAll, and the peer opened fewer than
// kMaxOpenedPerPeer in the last kRatePeriodMs. An alert held back is
// counted in one notice ("N more messages", updated in place) and a
// question held back is answered as dismissed (-1), so what it asked is
// refused. Every other alert passes on as it is. Main thread only.
class PeerWindows final : public QObject, public AlertPresenter {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PeerWindows)

 public:
  static constexpr int kMaxOpenPerPeer = 3;
  static constexpr int kMaxOpenInAll = 10;
  static constexpr int kMaxOpenedPerPeer = 10;
  static constexpr qint64 kRatePeriodMs = 60 * 1000;

  PeerWindows(AlertPresenter& inner, Clock& clock, MessageWindowsPort& desktop);
  ~PeerWindows() override;

  // While one lives, alerts are caused by that peer (its address; an
  // unknown one when empty). Scopes nest.
  class Scope final {
   public:
    Scope(PeerWindows& windows, const QString& peer);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PeerWindows& m_windows;
    QString m_previous;
  };

  void showAlert(const AlertRequest& request, Continuation done) override;

  // Windows that replace themselves (the message panel, a notification):
  // whether the peer may bring one up now, by its rate only; a yes counts
  // as one opened.
  bool admitReplacingWindow(const QString& peer);
  // Whether a window of the peer would be shown now.
  bool wouldShow(const QString& peer);
  // Something of the peer's not shown in a window: counted in the notice.
  void holdBack(const QString& peer);

  // The peer of the receive under way, for what its end shows later.
  void setReceivingPeer(const QString& peer) { m_receivingPeer = peer; }
  QString receivingPeer() const { return m_receivingPeer; }

  int openWindows() const { return m_openInAll; }
  int openWindows(const QString& peer) const;
  // Held back since the notice was last closed.
  int heldBackCount() const { return m_heldBack; }
  // The user closed the notice: the next one counts from 1 again.
  void heldBackNoticeClosed();

 private:
  struct PeerState {
    int open = 0;
    std::deque<qint64> opened;  // monotonic ms of each window opened
  };

  PeerState& stateOf(const QString& peer);
  void forgetOld();
  void closed(const QString& peer);

  AlertPresenter& m_inner;
  Clock& m_clock;
  MessageWindowsPort& m_desktop;
  QHash<QString, PeerState> m_peers;
  QString m_cause;
  QString m_receivingPeer;
  int m_openInAll = 0;
  int m_heldBack = 0;
};

}  // namespace flicklet
