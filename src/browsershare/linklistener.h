#pragma once

#include <QTcpServer>

#include <functional>

namespace flicklet {

// The link server's TCP listener: hands each accepted descriptor on instead
// of wrapping it in a QTcpSocket, so the connection can stream files with
// sendfile(2).
class LinkListener final : public QTcpServer {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LinkListener)

 public:
  using Acceptor = std::function<void(int fd)>;
  explicit LinkListener(Acceptor acceptor, QObject* parent = nullptr);
  ~LinkListener() override;

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  Acceptor m_acceptor;
};

}  // namespace flicklet
