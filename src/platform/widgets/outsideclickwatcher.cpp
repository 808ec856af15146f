/*
 * Reports presses of the left or right button that land outside the program's own windows. start()
 * first tries raw XInput 2 button events; if those can't be set up, it falls back to the
 * application becoming inactive, which has no position. handleXEvents turns a batch of presses
 * into at most one outsideClicked, after asking the server for the pointer and checking it with
 * m_ownWindow or, when that is unset, against the visible top-level windows.
 */
#include "platform/widgets/outsideclickwatcher.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

#include "platform/widgets/xcbeventconnection.h"

namespace flicklet {

namespace {

constexpr quint32 kLeftButton = 1;
constexpr quint32 kRightButton = 3;

}  // namespace

OutsideClickWatcher::OutsideClickWatcher(QObject* parent, QByteArray display)
    : QObject(parent), m_display(std::move(display)) {}

OutsideClickWatcher::~OutsideClickWatcher() {
  stop();
}

void OutsideClickWatcher::start() {
  // A second start() would otherwise connect the fallback slot twice and emit twice per change.
  if (m_mode != Mode::Stopped) {
    return;
  }
  if (startRawButtons()) {
    m_mode = Mode::RawButtons;
    return;
  }
  m_mode = Mode::ApplicationInactive;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &OutsideClickWatcher::handleApplicationStateChanged);
}

void OutsideClickWatcher::stop() {
  if (m_mode == Mode::ApplicationInactive && qGuiApp != nullptr) {
    disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
               &OutsideClickWatcher::handleApplicationStateChanged);
  }
  m_xi.reset();
  m_mode = Mode::Stopped;
}

bool OutsideClickWatcher::startRawButtons() {
  std::unique_ptr<XcbEventConnection> x = XcbEventConnection::open(m_display, &xcb_input_id);
  if (!x) {
    return false;
  }
  xcb_connection_t* c = x->connection();
  // Raw events need XInput 2.0 announced by this client first.
  xcb_input_xi_query_version_reply_t* version =
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool versionOk = version != nullptr && version->major_version >= 2;
  std::free(version);
  if (!versionOk) {
    return false;
  }
  // The request reads the mask words straight after the header, so the two must be adjacent; the 1
  // is the count of 32-bit words that follow.
  struct {
    xcb_input_event_mask_t head;
    quint32 bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, x->root(), 1, &mask.head));
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  x->listen(this, [this] { handleXEvents(); });
  // Kept only once everything has succeeded; on the earlier returns x goes out of scope and m_xi
  // stays null.
  m_xi = std::move(x);
  return true;
}

void OutsideClickWatcher::handleXEvents() {
  if (!m_xi) {
    return;
  }
  XcbEventConnection& x = *m_xi;
  bool pressed = false;
  // Drains the queue and frees each event; several presses waiting together count as one.
  while (xcb_generic_event_t* event = xcb_poll_for_event(x.connection())) {
    // The top bit marks events that a client sent with SendEvent, so it is masked off before
    // comparing.
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
      if (raw->extension == x.majorOpcode() && raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS &&
          (raw->detail == kLeftButton || raw->detail == kRightButton)) {
        pressed = true;
      }
    }
    std::free(event);
  }
  if (!x.stillConnected() || !pressed) {
    return;
  }
  // Raw events carry no position: ask where the pointer is now.
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(x.connection(), xcb_query_pointer(x.connection(), x.root()), nullptr);
  if (pointer == nullptr) {
    return;
  }
  const QPoint position(pointer->root_x, pointer->root_y);
  std::free(pointer);
  const bool own = m_ownWindow ? m_ownWindow(position) : pressOnOwnWindow(position);
  if (!own) {
    // Nothing touches x after this: a slot may call stop(), which destroys what it refers to.
    emit outsideClicked(position);
  }
}

void OutsideClickWatcher::handleApplicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationInactive) {
    emit outsideClicked(QPoint(-1, -1));
  }
}

bool OutsideClickWatcher::pressOnOwnWindow(const QPoint& position) {
  const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
  for (const QWindow* window : windows) {
    if (window->isVisible() && window->frameGeometry().contains(position)) {
      return true;
    }
  }
  return false;
}

}  // namespace flicklet
