#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "limiter.h"
#include "uploads.h"

namespace relay {

class Tunnel;

// The relay: one listener, a pool of threads, the tunnels by session, the
// miss limiter and the upload store. Each thread runs an event loop of its
// own and each connection belongs to one loop (taken in turn), so what a
// connection's handlers start completes on the thread that waits for its
// socket, with no hand-over to another thread of a shared pool. Objects of
// one connection run on a strand of their own and reach each other only by
// posting.
class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts the threads; throws when the address cannot be bound.
  void start();
  void stop();
  std::uint16_t port() const { return m_port; }

  const Config& config() const { return m_config; }
  const std::string& publicUrl() const { return m_publicUrl; }
  MissLimiter& limiter() { return m_limiter; }
  UploadStore& uploads() { return m_uploads; }

  // Session ids and their tokens: the token is a keyed hash of the session,
  // so a relay restarted with the same secret still knows its sessions.
  std::string newSession();
  std::string tokenFor(const std::string& session) const;
  bool validCredentials(const std::string& session, const std::string& token) const;

  // Unique across every tunnel of this process; never 0.
  std::uint32_t nextRequestId();

  // The tunnel of a session replaces an earlier one of the same session.
  std::shared_ptr<Tunnel> attach(const std::string& session, const std::shared_ptr<Tunnel>& t);
  void detach(const std::string& session, const Tunnel* t);
  std::shared_ptr<Tunnel> find(const std::string& session);
  std::size_t tunnelCount();

  // The browser's side of a download on a loop other than its tunnel's, so
  // that reading the tunnel and writing to the browser run on two threads.
  boost::asio::ip::tcp::socket apartFrom(boost::asio::ip::tcp::socket socket,
                                         const boost::asio::any_io_executor& tunnel);

  // The page files, read once at start.
  const std::string* pageFile(const std::string& name) const;

  std::atomic<std::uint64_t> statReports{0};
  std::atomic<std::uint64_t> statBytes{0};

 private:
  void accept();
  void sweep();

  Config m_config;
  std::string m_publicUrl;
  std::string m_secret;
  std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_running;
  std::size_t m_nextLoop = 0;  // the listener's loop only
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_sweep;
  std::vector<std::thread> m_threads;
  std::uint16_t m_port = 0;
  std::atomic<std::uint32_t> m_nextId;
  MissLimiter m_limiter;
  UploadStore m_uploads;
  std::unordered_map<std::string, std::string> m_pages;
  std::mutex m_tunnelsMutex;
  std::unordered_map<std::string, std::weak_ptr<Tunnel>> m_tunnels;
};

}  // namespace relay
