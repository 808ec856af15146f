/*
 * Opens a private xcb connection, checks that the server has the requested extension, and keeps
 * the opcode and event base by which callers recognise that extension's traffic. A Qt socket
 * notifier then turns incoming data into a callback.
 */
#include "platform/widgets/xcbeventconnection.h"

#include <QGuiApplication>
#include <QSocketNotifier>

namespace flicklet {

std::unique_ptr<XcbEventConnection> XcbEventConnection::open(const QByteArray& display,
                                                             xcb_extension_t* extension) {
  QByteArray name = display;
  if (name.isEmpty()) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      return nullptr;
    }
    name = qgetenv("DISPLAY");
  }
  if (name.isEmpty()) {
    return nullptr;
  }
  std::unique_ptr<XcbEventConnection> x(new XcbEventConnection);
  // xcb_connect returns an object even when it fails, so the error is asked for separately. On
  // every early return below, the destructor of x disconnects it.
  x->m_connection = xcb_connect(name.constData(), nullptr);
  if (xcb_connection_has_error(x->m_connection) != 0) {
    return nullptr;
  }
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(x->m_connection, extension);
  if (reply == nullptr || reply->present == 0) {
    return nullptr;
  }
  x->m_majorOpcode = reply->major_opcode;
  x->m_firstEvent = reply->first_event;
  x->m_root = xcb_setup_roots_iterator(xcb_get_setup(x->m_connection)).data->root;
  return x;
}

XcbEventConnection::~XcbEventConnection() {
  // The notifier watches the connection's file descriptor, so it must go before xcb_disconnect
  // closes that descriptor.
  m_notifier.reset();
  if (m_connection != nullptr) {
    xcb_disconnect(m_connection);
  }
}

void XcbEventConnection::listen(QObject* context, std::function<void()> onReadable) {
  m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                 QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context,
                   [onReadable = std::move(onReadable)] { onReadable(); });
}

bool XcbEventConnection::stillConnected() {
  if (xcb_connection_has_error(m_connection) == 0) {
    return true;
  }
  // A socket at end of file stays readable, so an enabled notifier would keep firing without end.
  if (m_notifier) {
    m_notifier->setEnabled(false);
  }
  return false;
}

}  // namespace flicklet
