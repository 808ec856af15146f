#include "platform/widgets/outsideclickwatcher.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace flicklet {

namespace {

constexpr quint32 kLeftButton = 1;
constexpr quint32 kRightButton = 3;

}  // namespace

struct OutsideClickWatcher::Xi {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  quint8 opcode = 0;
  std::unique_ptr<QSocketNotifier> notifier;

  ~Xi() {
    notifier.reset();
    if (connection != nullptr) {
      xcb_disconnect(connection);
    }
  }
};

OutsideClickWatcher::OutsideClickWatcher(QObject* parent, QByteArray display)
    : QObject(parent), m_display(std::move(display)) {}

OutsideClickWatcher::~OutsideClickWatcher() {
  stop();
}

void OutsideClickWatcher::start() {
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
  QByteArray display = m_display;
  if (display.isEmpty()) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      return false;
    }
    display = qgetenv("DISPLAY");
  }
  if (display.isEmpty()) {
    return false;
  }
  auto xi = std::make_unique<Xi>();
  xi->connection = xcb_connect(display.constData(), nullptr);
  if (xcb_connection_has_error(xi->connection) != 0) {
    return false;
  }
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(xi->connection, &xcb_input_id);
  if (extension == nullptr || extension->present == 0) {
    return false;
  }
  xi->opcode = extension->major_opcode;
  // Raw events need XInput 2.0 announced by this client first.
  xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
      xi->connection, xcb_input_xi_query_version(xi->connection, 2, 2), nullptr);
  const bool versionOk = version != nullptr && version->major_version >= 2;
  std::free(version);
  if (!versionOk) {
    return false;
  }
  xi->root = xcb_setup_roots_iterator(xcb_get_setup(xi->connection)).data->root;
  struct {
    xcb_input_event_mask_t head;
    quint32 bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  xcb_generic_error_t* error = xcb_request_check(
      xi->connection, xcb_input_xi_select_events_checked(xi->connection, xi->root, 1, &mask.head));
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  xi->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(xi->connection),
                                                   QSocketNotifier::Read);
  connect(xi->notifier.get(), &QSocketNotifier::activated, this,
          &OutsideClickWatcher::handleXEvents);
  m_xi = std::move(xi);
  return true;
}

void OutsideClickWatcher::handleXEvents() {
  if (!m_xi) {
    return;
  }
  bool pressed = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_xi->connection)) {
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
      if (raw->extension == m_xi->opcode && raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS &&
          (raw->detail == kLeftButton || raw->detail == kRightButton)) {
        pressed = true;
      }
    }
    std::free(event);
  }
  if (xcb_connection_has_error(m_xi->connection) != 0) {
    // The display went away: nothing more will come on this connection.
    m_xi->notifier->setEnabled(false);
    return;
  }
  if (!pressed) {
    return;
  }
  // Raw events carry no position: ask where the pointer is now.
  xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(
      m_xi->connection, xcb_query_pointer(m_xi->connection, m_xi->root), nullptr);
  if (pointer == nullptr) {
    return;
  }
  const QPoint position(pointer->root_x, pointer->root_y);
  std::free(pointer);
  const bool own = m_ownWindow ? m_ownWindow(position) : pressOnOwnWindow(position);
  if (!own) {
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
