/*
 * Counts the alerts opened on behalf of other machines and decides, per alert, whether to pass it
 * to the inner presenter. A Scope sets m_cause for the duration of a peer's input; showAlert reads
 * it, and with no cause set the alert goes straight through. Otherwise wouldShow checks the
 * counts, and the alert is either counted and shown, with closed() lowering the counts on its
 * answer, or handed to holdBack.
 */
#include "engine/messages/peerwindows.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

#include "engine/ports/desktopviews.h"
#include "platform/clock.h"
#include "platform/logging.h"

namespace flicklet {

namespace {

// Must not be empty: an empty m_cause means no peer is involved, so an unnamed peer's alerts would
// escape the limits.
const QString kUnknownPeer = QStringLiteral("unknown");

}  // namespace

PeerWindows::PeerWindows(AlertPresenter& inner, Clock& clock, MessageWindowsPort& desktop)
    : m_inner(inner), m_clock(clock), m_desktop(desktop) {}

PeerWindows::~PeerWindows() = default;

PeerWindows::Scope::Scope(PeerWindows& windows, const QString& peer)
    : m_windows(windows),
      m_previous(std::exchange(windows.m_cause, peer.isEmpty() ? kUnknownPeer : peer)) {}

// Puts back the outer cause instead of clearing it, so nested scopes must end in reverse order.
PeerWindows::Scope::~Scope() {
  m_windows.m_cause = m_previous;
}

PeerWindows::PeerState& PeerWindows::stateOf(const QString& peer) {
  return m_peers[peer];
}

// Times are appended in clock order, so the oldest is in front. At 100000 ms, one opened at 40000
// is dropped and one at 40001 stays. A peer with windows still open keeps its entry, which
// closed() needs.
void PeerWindows::forgetOld() {
  const qint64 since = m_clock.monotonicMs() - kRatePeriodMs;
  for (auto it = m_peers.begin(); it != m_peers.end();) {
    std::deque<qint64>& opened = it->opened;
    while (!opened.empty() && opened.front() <= since) {
      opened.pop_front();
    }
    if (it->open == 0 && opened.empty()) {
      it = m_peers.erase(it);
    } else {
      ++it;
    }
  }
}

int PeerWindows::openWindows(const QString& peer) const {
  const auto it = m_peers.constFind(peer);
  return it == m_peers.cend() ? 0 : it->open;
}

bool PeerWindows::wouldShow(const QString& peer) {
  forgetOld();
  const auto it = m_peers.constFind(peer.isEmpty() ? kUnknownPeer : peer);
  if (it == m_peers.cend()) {
    return m_openInAll < kMaxOpenInAll;
  }
  return m_openInAll < kMaxOpenInAll && it->open < kMaxOpenPerPeer &&
         it->opened.size() < size_t(kMaxOpenedPerPeer);
}

// Adds to the rate only, not to the open counts, so no closed() call must follow.
bool PeerWindows::admitReplacingWindow(const QString& peer) {
  forgetOld();
  PeerState& state = stateOf(peer.isEmpty() ? kUnknownPeer : peer);
  if (state.opened.size() >= size_t(kMaxOpenedPerPeer)) {
    return false;
  }
  state.opened.push_back(m_clock.monotonicMs());
  return true;
}

void PeerWindows::holdBack(const QString& peer) {
  ++m_heldBack;
  qCInfo(lcEngine).noquote() << QStringLiteral(
                                    "not opening a window for %1: too many windows from other "
                                    "machines (%2 held back)")
                                    .arg(peer.isEmpty() ? kUnknownPeer : peer)
                                    .arg(m_heldBack);
  m_desktop.showHeldBackMessagesNotice(m_heldBack);
}

void PeerWindows::heldBackNoticeClosed() {
  m_heldBack = 0;
}

void PeerWindows::closed(const QString& peer) {
  --m_openInAll;
  auto it = m_peers.find(peer);
  if (it != m_peers.end() && it->open > 0) {
    --it->open;
  }
}

void PeerWindows::showAlert(const AlertRequest& request, Continuation done) {
  if (m_cause.isEmpty()) {
    m_inner.showAlert(request, std::move(done));
    return;
  }
  // Copied because the answer can arrive after the scope has ended and m_cause has changed.
  const QString peer = m_cause;
  if (!wouldShow(peer)) {
    holdBack(peer);
    if (done) {
      // Not asked, so not allowed; answered later, as a shown alert is.
      QMetaObject::invokeMethod(
          this,
          [done = std::move(done)] {
            done(AlertAnswer{-1, false});
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // Counted before the alert is shown, so even an immediate answer finds counts to lower.
  PeerState& state = stateOf(peer);
  ++state.open;
  state.opened.push_back(m_clock.monotonicMs());
  ++m_openInAll;
  // The answer may outlive this object; the caller's continuation still runs then, without the
  // bookkeeping.
  QPointer<PeerWindows> self(this);
  m_inner.showAlert(request, [self, peer, done = std::move(done)](const AlertAnswer& answer) {
    if (self != nullptr) {
      self->closed(peer);
    }
    if (done) {
      done(answer);
    }
  });
}

}  // namespace flicklet
