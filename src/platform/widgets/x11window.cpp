/*
 * Talks to the X server over Qt's own xcb connection for what QWidget does not offer: window
 * manager states, desktops, selection owners and docking in the system tray. Every public call
 * fetches the connection anew and gives a neutral result when there is none. Mapped windows are
 * changed by messages to the root window, unmapped ones by writing their properties directly.
 * Queries wait for the server's answer, and replies are freed here once their values are copied
 * out.
 */
#include "platform/widgets/x11window.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace flicklet {
namespace {

// The connection belongs to Qt and must not be closed here. It is null on any platform other than
// xcb.
xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    return nullptr;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Creates the atom if the server does not know it yet. Each call waits for a round trip, as
// nothing is cached; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) {
    return XCB_ATOM_NONE;
  }
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

xcb_window_t rootOf(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem > 0 ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

bool X11Window::available() {
  return connection() != nullptr;
}

// For mapped windows only, where the window manager owns the property and has to be asked. A
// hidden window is skipped; addNetWmStateBeforeMap serves that case.
void X11Window::changeNetWmState(QWidget* window, const char* stateAtom, bool add) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr || !window->isVisible()) {
    return;
  }
  // Zeroed first, because the whole event goes to another program, including the fields not set
  // below.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = atom(c, "_NET_WM_STATE");
  event.data.data32[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  event.data.data32[1] = atom(c, stateAtom);
  // One message can change two states; 0 says there is no second one.
  event.data.data32[2] = 0;
  event.data.data32[3] = 1;  // source: a normal application
  // Sent to the root with these masks because the window manager selects for them there; sent to
  // the window itself it would not arrive.
  xcb_send_event(c, 0, rootOf(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  // xcb buffers requests, and without the flush this one could wait until something else is sent.
  xcb_flush(c);
}

// Appends to the property, so states already written stay. It has to run before the window is
// mapped, since the window manager reads the property at that point.
void X11Window::addNetWmStateBeforeMap(QWidget* window, const char* stateAtom) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return;
  }
  // winId creates the native window if there is none yet, so the property has something to sit on.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t wanted = atom(c, stateAtom);
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr);
  if (reply != nullptr) {
    const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // Settled before the free below, because atoms points into the reply. A property that is not
    // there has length 0, so nothing is found and the state is appended.
    const bool present = std::find(atoms, atoms + count, wanted) != atoms + count;
    std::free(reply);
    if (present) {
      return;
    }
  }
  xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &wanted);
  xcb_flush(c);
}

// mapped selects the way: an unmapped window gets the property itself, which the window manager
// reads when it maps, and a mapped one sends a request.
void X11Window::setOnAllDesktops(QWidget* window, bool mapped) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return;
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
  const uint32_t all = 0xFFFFFFFFU;
  if (!mapped) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
  } else {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = desktop;
    event.data.data32[0] = all;
    event.data.data32[1] = 1;  // source: a normal application
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  xcb_flush(c);
}

// The wide return type keeps the two special values apart: all desktops comes back as 4294967295,
// unknown as -1.
qint64 X11Window::netWmDesktop(QWidget* window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return -1;
  }
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()),
                                              atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1),
                             nullptr);
  if (reply == nullptr) {
    return -1;
  }
  qint64 result = -1;
  // A window without the property still gets a reply, with length 0, and reading a value from that
  // would run past its end.
  if (xcb_get_property_value_length(reply) >= 4) {
    result = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return result;
}

// Lists the states in the order of the property, at most 64, with one round trip for each name. An
// atom whose name cannot be fetched is left out.
QList<QByteArray> X11Window::netWmState(QWidget* window) {
  QList<QByteArray> names;
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return names;
  }
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()),
                                              atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
                             nullptr);
  if (reply == nullptr) {
    return names;
  }
  const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  for (int i = 0; i < count; ++i) {
    xcb_get_atom_name_reply_t* nameReply =
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
    if (nameReply != nullptr) {
      // The name in the reply has no terminating zero, so its length must be passed; QByteArray
      // copies it before the reply is freed.
      names.append(
          QByteArray(xcb_get_atom_name_name(nameReply), xcb_get_atom_name_name_length(nameReply)));
      std::free(nameReply);
    }
  }
  std::free(reply);
  return names;
}

// A failed request and a selection without an owner both give false.
bool X11Window::selectionHasOwner(const char* selection) {
  xcb_connection_t* c = connection();
  if (c == nullptr) {
    return false;
  }
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, selection)), nullptr);
  if (reply == nullptr) {
    return false;
  }
  const bool owned = reply->owner != xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  return owned;
}

// Looked up afresh on each call, so a tray that restarted under another window is found. 0 means
// there is none.
quint32 X11Window::systemTrayWindow() {
  xcb_connection_t* c = connection();
  if (c == nullptr) {
    return 0;
  }
  const int screen = 0;  // Qt's xcb connection uses the default screen
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, atom(c, name.constData())), nullptr);
  if (reply == nullptr) {
    return 0;
  }
  const quint32 owner = reply->owner;
  std::free(reply);
  return owner;
}

// True means the request was sent, not that the tray accepted it; isReparented shows later whether
// the window was taken in.
bool X11Window::requestTrayDock(QWidget* window) {
  xcb_connection_t* c = connection();
  const quint32 tray = systemTrayWindow();
  if (c == nullptr || window == nullptr || tray == 0) {
    return false;
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  // Trays size an icon from its current size and its size hints: give both
  // (flags PSize | PMinSize | PBaseSize; 18 fields of WM_SIZE_HINTS).
  const auto width = static_cast<uint32_t>(window->width());
  const auto height = static_cast<uint32_t>(window->height());
  const uint32_t size[2] = {width, height};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  uint32_t hints[18] = {};
  // The size goes in three times, as size, minimum and base: a 24 by 24 window puts 24 into fields
  // 3 to 6, 15 and 16, and the rest stay 0.
  hints[0] = 8 | 16 | 256;
  hints[3] = width;
  hints[4] = height;
  hints[5] = width;
  hints[6] = height;
  hints[15] = width;
  hints[16] = height;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  // _XEMBED_INFO: protocol version 0, flags XEMBED_MAPPED.
  const uint32_t info[2] = {0, 1};
  const xcb_atom_t xembedInfo = atom(c, "_XEMBED_INFO");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, xembedInfo, xembedInfo, 32, 2, info);
  // Sent after the size, the hints and _XEMBED_INFO. The server handles one connection's requests
  // in order, so the tray finds them all in place when it reads this message.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = tray;
  event.type = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  event.data.data32[0] = XCB_CURRENT_TIME;
  event.data.data32[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
  event.data.data32[2] = id;
  // With an empty event mask the server delivers the event to the client that created the tray
  // window.
  xcb_send_event(c, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  return true;
}

// Compares the window's parent with the root. A window manager's frame is also a parent other than
// the root, so it counts as well.
bool X11Window::isReparented(QWidget* window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return false;
  }
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(
      c, xcb_query_tree(c, static_cast<xcb_window_t>(window->winId())), nullptr);
  if (reply == nullptr) {
    return false;
  }
  const bool reparented = reply->parent != reply->root;
  std::free(reply);
  return reparented;
}

// The geometry reply gives a position relative to the parent, so only its size is used. The
// position comes from translating the window's own (0, 0): at (4, 2) inside a tray at (1800, 0) it
// is (1804, 2).
QRect X11Window::rootGeometry(QWidget* window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == nullptr) {
    return {};
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  if (geometry == nullptr) {
    return {};
  }
  const QSize size(geometry->width, geometry->height);
  const xcb_window_t root = geometry->root;
  std::free(geometry);
  xcb_translate_coordinates_reply_t* origin =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
  if (origin == nullptr) {
    return {};
  }
  const QRect result(QPoint(origin->dst_x, origin->dst_y), size);
  std::free(origin);
  return result;
}

}  // namespace flicklet
