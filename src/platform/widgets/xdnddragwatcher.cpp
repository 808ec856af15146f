/*
 * Turns XFixes selection events and pointer polling into one dragStarted and one dragEnded signal
 * per drag. An owner taking the selection sets m_dragging and starts the timer; the timer asks the
 * server for the button state until no button is down, then clears the flag. start() must succeed
 * first, since both steps work on the connection it stores.
 */
#include "platform/widgets/xdnddragwatcher.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

#include "platform/widgets/xcbeventconnection.h"

namespace flicklet {

XdndDragWatcher::XdndDragWatcher(QObject* parent, QByteArray display)
    : QObject(parent), m_display(std::move(display)) {
  m_poll.setInterval(kButtonPoll);
  connect(&m_poll, &QTimer::timeout, this, &XdndDragWatcher::pollButtons);
}

XdndDragWatcher::~XdndDragWatcher() = default;

bool XdndDragWatcher::start() {
  if (m_x) {
    return true;
  }
  std::unique_ptr<XcbEventConnection> x = XcbEventConnection::open(m_display, &xcb_xfixes_id);
  if (!x) {
    return false;
  }
  xcb_connection_t* c = x->connection();
  // Selection events need the client's XFixes version announced first.
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  const char name[] = "XdndSelection";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (atom == nullptr) {
    return false;
  }
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  // Events go to a window of this connection's own.
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The checked request waits for the server's answer, so a refusal shows up here and start() can
  // report it. Returning drops x, and closing its connection also destroys the window.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_xfixes_select_selection_input_checked(
             c, window, selection, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER));
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  x->listen(this, [this] { handleXEvents(); });
  m_x = std::move(x);
  return true;
}

void XdndDragWatcher::handleXEvents() {
  if (!m_x) {
    return;
  }
  XcbEventConnection& x = *m_x;
  bool taken = false;
  // xcb reads what has arrived into its own queue, and events left there would not make the socket
  // readable again, so the loop empties it.
  while (xcb_generic_event_t* event = xcb_poll_for_event(x.connection())) {
    // The top bit only marks events sent by another client; masking it leaves the event number to
    // compare.
    if ((event->response_type & 0x7f) == x.firstEvent() + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      // An owner of none means the selection was given up, which starts no drag. Several takes in
      // one batch count as one.
      taken = taken || notify->owner != XCB_WINDOW_NONE;
    }
    std::free(event);
  }
  // stillConnected() comes first so that a lost display switches the notifier off even when no
  // take was seen.
  if (x.stillConnected() && taken && !m_dragging) {
    m_dragging = true;
    m_poll.start();
    emit dragStarted();
  }
}

bool XdndDragWatcher::buttonsDown() const {
  xcb_connection_t* c = m_x->connection();
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, m_x->root()), nullptr);
  // Without a reply the buttons count as released, so a drag under way ends instead of lasting
  // forever.
  if (pointer == nullptr) {
    return false;
  }
  const bool down = (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                      XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5)) != 0;
  std::free(pointer);
  return down;
}

void XdndDragWatcher::pollButtons() {
  if (!m_x || !m_dragging) {
    m_poll.stop();
    return;
  }
  if (!buttonsDown()) {
    // The flag falls before the signal, so a slot that asks dragInProgress() already gets false.
    m_dragging = false;
    m_poll.stop();
    emit dragEnded();
  }
}

}  // namespace flicklet
