#include "platform/mdnshostresolver.h"

#include <QHostAddress>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "eventloop.h"
#include "platform/asyncsocket.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;
using test::spinFor;
using test::waitUntil;

// An mDNS layer that only resolves host names, answered by the test. A
// request's callback stays reachable after its handle is gone, so a test can
// play a resolver that answers late.
class FakeHostMdns final : public MdnsService {
 public:
  struct Request {
    QString name;
    HostCallback done;
    bool live = true;
  };

  bool isAvailable() const override { return available; }
  QString localHostName() const override { return QStringLiteral("self.local"); }
  void setHostNameChangedCallback(HostNameCallback /*changed*/) override {}
  std::unique_ptr<MdnsPublication> publish(const PublishRequest& /*request*/,
                                           PublishedCallback /*published*/) override {
    return nullptr;
  }
  std::unique_ptr<MdnsBrowse> browse(const QString& /*type*/,
                                     BrowseCallbacks /*callbacks*/) override {
    return nullptr;
  }
  std::unique_ptr<MdnsLookup> resolve(const MdnsServiceRef& /*service*/,
                                      ResolveCallback /*done*/) override {
    return nullptr;
  }
  std::unique_ptr<MdnsLookup> resolveHostName(const QString& hostName, HostCallback done) override {
    auto request = std::make_shared<Request>(Request{hostName, std::move(done)});
    requests.push_back(request);
    return std::make_unique<Handle>(request);
  }

  // Answers the n-th request as the daemon would (only while its handle lives).
  void answer(size_t n, const QString& address) {
    if (requests.at(n)->live) {
      requests.at(n)->done(address);
    }
  }

  bool available = true;
  std::vector<std::shared_ptr<Request>> requests;

 private:
  class Handle final : public MdnsLookup {
   public:
    explicit Handle(std::shared_ptr<Request> request) : m_request(std::move(request)) {}
    ~Handle() override { m_request->live = false; }

   private:
    std::shared_ptr<Request> m_request;
  };
};

struct Outcome {
  int connects = 0;
  int disconnects = 0;
  QString host;
  std::vector<SocketError> errors;
};

void record(AsyncSocket* socket, Outcome* outcome) {
  QObject::connect(socket, &AsyncSocket::connectedToHost, socket,
                   [outcome](const QString& host, quint16 /*port*/) {
                     ++outcome->connects;
                     outcome->host = host;
                   });
  QObject::connect(socket, &AsyncSocket::willDisconnect, socket,
                   [outcome](const SocketError& error) { outcome->errors.push_back(error); });
  QObject::connect(socket, &AsyncSocket::disconnected, socket,
                   [outcome] { ++outcome->disconnects; });
}

TEST(MdnsHostResolverTest, RecognisesMulticastNames) {
  struct Case {
    const char* name;
    bool mdns;
  };
  const Case cases[] = {
      {"flt123-2.local", true},
      {"Peer.LOCAL", true},
      {"peer.local.", true},
      {"a.b.local", true},
      {" peer.local ", true},
      {"local", false},
      {".local", false},
      {"..local", false},
      {"localhost", false},
      {"peer.localdomain", false},
      {"peer.local.example.org", false},
      {"peer.local..", false},
      {"peerlocal", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MdnsHostResolver::isMdnsHostName(QString::fromUtf8(c.name)), c.mdns) << c.name;
  }
}

TEST(MdnsHostResolverTest, UsesOnlyAnswersThatCanBeConnectedTo) {
  struct Case {
    const char* answer;
    const char* address;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.213.7.2", "10.213.7.2"},
      {"fe80::1%lo", "fe80::1%lo"},
      {"2001:db8::5", "2001:db8::5"},
      {"fe80::1", nullptr},  // a link-local address means nothing without its interface
      {"", nullptr},
      {"not an address", nullptr},
      {"10.213.7", nullptr},
  };
  for (const Case& c : cases) {
    const MdnsHostResolver::Result result =
        MdnsHostResolver::parseAnswer(QString::fromUtf8(c.answer));
    if (c.address == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.answer;
    } else {
      ASSERT_TRUE(result.has_value()) << c.answer;
      EXPECT_EQ(*result, QHostAddress(QString::fromUtf8(c.address))) << c.answer;
    }
  }
}

TEST(MdnsHostResolverTest, TakesMulticastNamesOnlyOnItsThreadWhileTheDaemonAnswers) {
  FakeHostMdns mdns;
  MdnsHostResolver resolver(mdns);
  EXPECT_TRUE(resolver.takes(QStringLiteral("peer.local")));
  EXPECT_FALSE(resolver.takes(QStringLiteral("localhost")));
  bool takenElsewhere = true;
  std::thread other([&] { takenElsewhere = resolver.takes(QStringLiteral("peer.local")); });
  other.join();
  EXPECT_FALSE(takenElsewhere);
  mdns.available = false;
  EXPECT_FALSE(resolver.takes(QStringLiteral("peer.local")));
}

TEST(MdnsHostResolverTest, UninstallsItselfWhenDestroyed) {
  FakeHostMdns mdns;
  {
    MdnsHostResolver resolver(mdns);
    MdnsHostResolver::install(&resolver);
    EXPECT_EQ(MdnsHostResolver::installed(), &resolver);
  }
  EXPECT_EQ(MdnsHostResolver::installed(), nullptr);
}

// Sockets connecting while a resolver over the fake is installed, with a
// loopback listener to connect to.
class MdnsConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ".local" lookup must not reach the machine's nameserver.
    m_resolver.setSystemFallback(false);
    MdnsHostResolver::install(&m_resolver);
    // Accepted sockets stay open, parented to the listener.
    ASSERT_TRUE(m_listener.acceptOnAddress(QHostAddress(QHostAddress::LocalHost), 0));
    m_port = m_listener.localPort();
  }
  void TearDown() override { MdnsHostResolver::install(nullptr); }

  FakeHostMdns m_mdns;
  MdnsHostResolver m_resolver{m_mdns, 200ms};
  AsyncSocket m_listener;
  quint16 m_port = 0;
};

TEST_F(MdnsConnectTest, LocalNameConnectsToTheAddressTheDaemonAnswers) {
  AsyncSocket socket;
  Outcome outcome;
  record(&socket, &outcome);
  ASSERT_TRUE(socket.connectToHost(QStringLiteral("Peer-2.LOCAL."), m_port, 5));
  ASSERT_EQ(m_mdns.requests.size(), 1u);
  EXPECT_EQ(m_mdns.requests[0]->name, "Peer-2.LOCAL");
  m_mdns.answer(0, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(outcome.connects, 0) << "never from inside the resolver's callback";
  ASSERT_TRUE(waitUntil([&] { return outcome.connects + outcome.disconnects > 0; }));
  ASSERT_EQ(outcome.connects, 1) << qPrintable(outcome.errors.at(0).message);
  EXPECT_EQ(outcome.host, "127.0.0.1");
  EXPECT_FALSE(m_mdns.requests[0]->live) << "the finished lookup is released";
  // Well past the resolver's time-out: a connected socket stays connected.
  spinFor(300);
  EXPECT_TRUE(socket.isConnected());
  EXPECT_TRUE(outcome.errors.empty());
}

TEST_F(MdnsConnectTest, OtherNamesKeepTheSystemResolver) {
  AsyncSocket socket;
  Outcome outcome;
  record(&socket, &outcome);
  ASSERT_TRUE(socket.connectToHost(QStringLiteral("localhost"), m_port, 5));
  ASSERT_TRUE(waitUntil([&] { return outcome.connects + outcome.disconnects > 0; }));
  EXPECT_EQ(outcome.connects, 1);
  EXPECT_TRUE(m_mdns.requests.empty());

  // Ended while the system lookup is pending: its answer is dropped, and the
  // socket connects anew. (Run under the address sanitizer this also shows
  // that no lookup callback is leaked.)
  AsyncSocket pending;
  Outcome later;
  record(&pending, &later);
  ASSERT_TRUE(pending.connectToHost(QStringLiteral("localhost"), m_port, 5));
  pending.disconnectNow();
  EXPECT_EQ(later.disconnects, 1);
  ASSERT_TRUE(pending.connectToHost(QStringLiteral("127.0.0.1"), m_port, 5));
  ASSERT_TRUE(waitUntil([&] { return later.connects > 0; }));
  spinFor(100);  // the first lookup's answer arrives meanwhile
  EXPECT_EQ(later.connects, 1);
  EXPECT_TRUE(later.errors.empty());
  EXPECT_TRUE(pending.isConnected());
}

TEST_F(MdnsConnectTest, NoUsableAnswerEndsWithHostLookup) {
  struct Case {
    const char* label;
    std::optional<QString> answer;  // nullopt: the daemon stays silent
    double connectTimeout;
    SocketErrorKind kind;
  };
  const Case cases[] = {
      {"failed resolve", QString(), 5, SocketErrorKind::HostLookup},
      {"unusable answer", QStringLiteral("fe80::1"), 5, SocketErrorKind::HostLookup},
      {"silent daemon", std::nullopt, 5, SocketErrorKind::HostLookup},
      // The socket's own connect time-out still bounds the whole connect.
      {"connect time-out first", std::nullopt, 0.05, SocketErrorKind::ConnectFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_mdns.requests.clear();
    AsyncSocket socket;
    Outcome outcome;
    record(&socket, &outcome);
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("peer.local"), m_port, c.connectTimeout));
    ASSERT_EQ(m_mdns.requests.size(), 1u);
    if (c.answer) {
      m_mdns.answer(0, *c.answer);
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.disconnects > 0; }, 3000));
    spinFor(50);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].kind, c.kind) << qPrintable(outcome.errors[0].message);
    EXPECT_EQ(outcome.disconnects, 1);
    EXPECT_EQ(outcome.connects, 0);
    EXPECT_FALSE(m_mdns.requests[0]->live) << "the lookup is cancelled";
    if (c.kind == SocketErrorKind::HostLookup) {
      EXPECT_EQ(outcome.errors[0].code, 0);
      EXPECT_TRUE(outcome.errors[0].message.contains(QStringLiteral("peer.local")));
    }
  }
}

TEST_F(MdnsConnectTest, SocketEndedWhileResolvingHearsNothingMore) {
  // Destroyed while the lookup is pending, then a late answer.
  {
    auto socket = std::make_unique<AsyncSocket>();
    ASSERT_TRUE(socket->connectToHost(QStringLiteral("gone.local"), m_port));
    socket.reset();
    ASSERT_FALSE(m_mdns.requests.back()->live) << "destroying the socket cancels its lookup";
    m_mdns.requests.back()->done(QStringLiteral("127.0.0.1"));
    spinFor(50);
  }
  // Destroyed between the answer and the turn that would handle it.
  {
    auto socket = std::make_unique<AsyncSocket>();
    ASSERT_TRUE(socket->connectToHost(QStringLiteral("answered.local"), m_port));
    m_mdns.answer(m_mdns.requests.size() - 1, QStringLiteral("127.0.0.1"));
    socket.reset();
    spinFor(50);
  }
  // Disconnected while pending and reused for another connect: the first
  // lookup's late answer (an address nothing listens on) must not reach the
  // new connection.
  AsyncSocket socket;
  Outcome outcome;
  record(&socket, &outcome);
  ASSERT_TRUE(socket.connectToHost(QStringLiteral("first.local"), m_port));
  const std::shared_ptr<FakeHostMdns::Request> first = m_mdns.requests.back();
  socket.disconnectNow();
  EXPECT_EQ(outcome.disconnects, 1);
  EXPECT_FALSE(first->live);
  ASSERT_TRUE(socket.connectToHost(QStringLiteral("second.local"), m_port, 5));
  first->done(QStringLiteral("127.0.0.2"));
  spinFor(50);
  EXPECT_EQ(outcome.connects, 0);
  EXPECT_TRUE(outcome.errors.empty());
  m_mdns.answer(m_mdns.requests.size() - 1, QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(waitUntil([&] { return outcome.connects + outcome.disconnects > 1; }));
  EXPECT_EQ(outcome.connects, 1);
  EXPECT_EQ(outcome.host, "127.0.0.1");
}

}  // namespace
}  // namespace flicklet
