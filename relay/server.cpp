/*
 * Sets up and runs the process-wide side of the relay. The constructor checks the configuration
 * and loads the secret and the pages, start() binds the listener and gives each event loop a
 * thread, and stop() ends them. Accepted sockets are dealt to the loops in turn and handed to
 * startHttp. The listener and the sweep timer live on the first loop, while the table of tunnels
 * is used from several threads and has a mutex. Tokens are computed from the secret, so none are
 * stored.
 */
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <unistd.h>
#include <algorithm>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "relay.h"
#include "session.h"

namespace relay {

namespace {
std::mutex g_logMutex;

std::vector<std::unique_ptr<net::io_context>> makeLoops(int threads) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  // Makes one loop even for a count of 0 or less, because the listener and the sweep timer need
  // m_loops.front().
  for (int i = 0; i < std::max(1, threads); ++i) {
    // Run by one thread each: its handlers post to it without locking a
    // queue shared with other threads.
    loops.push_back(std::make_unique<net::io_context>(1));
  }
  return loops;
}
}  // namespace

void logLine(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::lock_guard lock(g_logMutex);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

// Members are initialised in the order the header declares them: m_config first, as the others
// read it, and m_loops before the acceptor and the timer built on its first loop.
Server::Server(Config config)
    : m_config(std::move(config)),
      m_loops(makeLoops(m_config.threads)),
      m_acceptor(*m_loops.front()),
      m_sweep(*m_loops.front()),
      m_nextId(0),
      m_limiter(m_config.missBurst, m_config.missPerSecond),
      m_uploads(m_config.storageDir, m_config.storageMax,
                m_config.shard.empty() ? "" : m_config.shard + "-") {
  // An empty name passes and means no shard. Keeping the dash out of names leaves the first dash
  // of a sharded id as the end of its shard part.
  if (m_config.shard.size() > 8 ||
      m_config.shard.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") !=
          std::string::npos) {
    throw std::runtime_error("a shard name is 1 to 8 of a-z and 0-9");
  }
  // The bytes are used as they are, a trailing newline included, so changing even that voids every
  // token given out. A file that cannot be opened reads as empty and fails the length check.
  if (!m_config.secretFile.empty()) {
    std::ifstream in(m_config.secretFile, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    m_secret = content.str();
    if (m_secret.size() < 16) {
      throw std::runtime_error("the secret file must hold at least 16 bytes");
    }
  } else {
    // Without a secret file the secret lasts as long as the process, and tokens from before a
    // restart no longer match.
    m_secret = randomBase64Url(32);
  }
  std::uint32_t start = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&start), sizeof start);
  m_nextId = start;
  if (!m_config.pageDir.empty()) {
    for (const char* name : {"index.html", "page.js", "sw.js", "page.css"}) {
      std::ifstream in(m_config.pageDir + "/" + name, std::ios::binary);
      if (!in) {
        throw std::runtime_error(std::string("page file missing: ") + name);
      }
      std::stringstream content;
      content << in.rdbuf();
      m_pages.emplace(name, content.str());
    }
  }
}

Server::~Server() {
  stop();
}

const std::string* Server::pageFile(const std::string& name) const {
  auto it = m_pages.find(name);
  return it == m_pages.end() ? nullptr : &it->second;
}

std::string Server::newSession() {
  const std::string random = randomBase64Url(16);
  return m_config.shard.empty() ? random : m_config.shard + "-" + random;
}

std::string Server::tokenFor(const std::string& session) const {
  unsigned char mac[32];
  unsigned int len = sizeof mac;
  // The prefix ties the hash to this one use, so a hash of the bare session under the same secret
  // is not a token.
  const std::string message = "tunnel-token:" + session;
  HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return base64Url(mac, len);
}

bool Server::validCredentials(const std::string& session, const std::string& token) const {
  const std::string expected = tokenFor(session);
  // The sizes must match first, since the comparison reads expected.size() bytes of both. Its
  // running time does not depend on where they differ.
  return token.size() == expected.size() &&
         CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

std::uint32_t Server::nextRequestId() {
  std::uint32_t id = 0;
  while (id == 0) {
    // After 4294967295 the counter wraps to 0, which the loop skips, so the next id is 1.
    id = ++m_nextId;
  }
  return id;
}

std::shared_ptr<Tunnel> Server::attach(const std::string& session,
                                       const std::shared_ptr<Tunnel>& t) {
  std::lock_guard lock(m_tunnelsMutex);
  auto& slot = m_tunnels[session];
  // The earlier tunnel is returned, not closed here, so the caller closes it without holding the
  // mutex. The result is null when there was none or it is already gone.
  auto old = slot.lock();
  slot = t;
  return old;
}

void Server::detach(const std::string& session, const Tunnel* t) {
  std::lock_guard lock(m_tunnelsMutex);
  auto it = m_tunnels.find(session);
  if (it != m_tunnels.end()) {
    auto current = it->second.lock();
    // A replaced tunnel detaches late, when the slot already belongs to its successor; comparing
    // the pointer leaves the successor in place.
    if (!current || current.get() == t) {
      m_tunnels.erase(it);
    }
  }
}

std::shared_ptr<Tunnel> Server::find(const std::string& session) {
  std::lock_guard lock(m_tunnelsMutex);
  auto it = m_tunnels.find(session);
  return it == m_tunnels.end() ? nullptr : it->second.lock();
}

std::size_t Server::tunnelCount() {
  std::lock_guard lock(m_tunnelsMutex);
  return m_tunnels.size();
}

void Server::start() {
  m_uploads.load(std::time(nullptr));
  const auto address = net::ip::make_address(m_config.listenAddress);
  const tcp::endpoint endpoint(address, m_config.port);
  m_acceptor.open(endpoint.protocol());
  m_acceptor.set_option(net::socket_base::reuse_address(true));
  m_acceptor.bind(endpoint);
  m_acceptor.listen(net::socket_base::max_listen_connections);
  // Read back after the bind, because a configured port of 0 lets the system choose.
  m_port = m_acceptor.local_endpoint().port();
  m_publicUrl = m_config.publicUrl;
  if (m_publicUrl.empty()) {
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    m_publicUrl = "http://" + host + ":" + std::to_string(m_port);
  }
  // Paths are appended with a leading slash of their own, as in the tunnel's "/s/".
  while (!m_publicUrl.empty() && m_publicUrl.back() == '/') {
    m_publicUrl.pop_back();
  }
  // Both are armed before any loop runs, so from then on their state is touched by the first
  // loop's thread alone.
  accept();
  sweep();
  for (const auto& loop : m_loops) {
    // A loop with no connection yet has nothing to wait for; it must not end.
    m_running.push_back(net::make_work_guard(*loop));
    m_threads.emplace_back([&loop = *loop] { loop.run(); });
  }
}

void Server::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop(). Do not call
  // this from a loop's thread, which would have to join itself.
  if (m_threads.empty()) {
    return;
  }
  m_running.clear();
  for (const auto& loop : m_loops) {
    // Handlers still queued are not run, so open transfers break off where they stand.
    loop->stop();
  }
  for (auto& t : m_threads) {
    t.join();
  }
  m_threads.clear();
}

void Server::accept() {
  // With three loops the connections go to 0, 1, 2, 0 and so on. The completion handler runs on
  // the listener's loop, so m_nextLoop needs no lock.
  net::io_context& loop = *m_loops[m_nextLoop];
  m_nextLoop = (m_nextLoop + 1) % m_loops.size();
  m_acceptor.async_accept(net::make_strand(loop), [this](beast::error_code ec, tcp::socket s) {
    if (!ec) {
      startHttp(*this, std::move(s));
      accept();
      return;
    }
    if (ec == net::error::operation_aborted) {
      return;
    }
    // Out of descriptors or similar: try again shortly instead of spinning.
    auto retry =
        std::make_shared<net::steady_timer>(*m_loops.front(), std::chrono::milliseconds(100));
    // The handler holds a reference to the timer, which keeps it alive until it fires.
    retry->async_wait([this, retry](beast::error_code) { accept(); });
  });
}

tcp::socket Server::apartFrom(tcp::socket socket, const net::any_io_executor& tunnel) {
  const net::execution_context& theirs = net::query(tunnel, net::execution::context);
  // Nothing to move when there is a single loop or the socket is already on another loop than the
  // tunnel.
  if (m_loops.size() < 2 ||
      &net::query(socket.get_executor(), net::execution::context) != &theirs) {
    return socket;
  }
  std::size_t next = 0;
  // The search has no end check: it relies on the tunnel's loop being one of m_loops. With four
  // loops, a tunnel on the last one sends the browser to loop 0.
  while (m_loops[next].get() != &theirs) {
    ++next;
  }
  next = (next + 1) % m_loops.size();
  beast::error_code ec;
  // Asked before the release, as the protocol is needed to adopt the descriptor and the socket no
  // longer has it afterwards.
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) {
    return socket;
  }
  const tcp::socket::native_handle_type handle = socket.release(ec);
  if (ec) {
    return socket;
  }
  tcp::socket moved(net::make_strand(*m_loops[next]));
  // Between release and assign no object owns the descriptor, so a failed assign must close it
  // here. The caller then gets a socket that is not open.
  if (moved.assign(local.protocol(), handle, ec); ec) {
    ::close(handle);
  }
  return moved;
}

void Server::sweep() {
  m_sweep.expires_after(std::chrono::seconds(30));
  m_sweep.async_wait([this](beast::error_code ec) {
    if (ec) {
      return;
    }
    m_limiter.sweep();
    m_uploads.purgeExpired(std::time(nullptr));
    // Arms the timer again only after the work is done, so two sweeps never overlap.
    sweep();
  });
}

}  // namespace relay
