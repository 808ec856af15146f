/*
 * incomingConnection() skips the base class, so no pending QTcpSocket exists and the descriptor is
 * the acceptor's to close.
 */
#include "browsershare/linklistener.h"

namespace flicklet {

LinkListener::LinkListener(Acceptor acceptor, QObject* parent)
    : QTcpServer(parent), m_acceptor(std::move(acceptor)) {}

LinkListener::~LinkListener() = default;

void LinkListener::incomingConnection(qintptr socketDescriptor) {
  m_acceptor(static_cast<int>(socketDescriptor));
}

}  // namespace flicklet
