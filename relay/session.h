#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class Server;
class Exchange;

void logLine(const std::string& line);

// One relayed browser request as the tunnel sees it. `buffered` counts the
// body bytes handed to the browser side and not yet written to its socket.
struct Flow {
  explicit Flow(std::uint32_t i) : id(i) {}
  const std::uint32_t id;
  std::weak_ptr<Exchange> exchange;
  std::atomic<std::size_t> buffered{0};
  std::atomic<bool> paused{false};
  bool headSeen = false;  // tunnel strand only
};

struct Head {
  int status = 502;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The websocket of one program. Sends "ready", then "req", "pause",
// "resume" and "cancel"; reads "head", body frames and "end".
class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(Server& server, beast::tcp_stream&& stream);
  void start(const http::request<http::empty_body>& request, std::string session);

  // Any thread; each hops to the tunnel's strand.
  void open(std::shared_ptr<Flow> flow, std::string path);
  void cancel(std::uint32_t id);
  void drained(std::uint32_t id);
  void resumeReading();
  void close();
  net::any_io_executor executor() { return m_ws.get_executor(); }

  // Body bytes of all its requests not yet written to the browsers.
  std::atomic<std::size_t> buffered{0};
  std::atomic<bool> readSuspended{false};

 private:
  void onAccept(beast::error_code ec);
  void read();
  void onRead(beast::error_code ec, std::size_t n);
  void handleText(const std::string& text);
  void handleBinary(beast::flat_buffer message);
  void send(std::string message);
  void writeNext();
  void shutdown();

  Server& m_server;
  websocket::stream<beast::tcp_stream> m_ws;
  beast::flat_buffer m_in;
  std::deque<std::string> m_out;
  std::size_t m_outBytes = 0;
  bool m_writing = false;
  bool m_closed = false;
  bool m_attached = false;
  std::string m_session;
  std::unordered_map<std::uint32_t, std::shared_ptr<Flow>> m_flows;
};

// Body bytes of one tunnel message: the message's own buffer, past its id,
// so they reach the browser's socket without another copy.
struct BodyBytes {
  beast::flat_buffer buffer;
  std::size_t offset = 0;
  std::size_t length = 0;
  net::const_buffer view() const {
    return net::buffer(static_cast<const char*>(buffer.data().data()) + offset, length);
  }
};

// The browser end of one relayed request: writes the head and body the
// tunnel sends, chunked when no length is known, and cancels the request
// when the browser goes or stops reading.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Server& server, tcp::socket&& socket, std::string address,
           std::shared_ptr<Tunnel> tunnel, std::string path);
  void start();

  // From the tunnel's strand; each hops to the exchange's own.
  void onHead(Head head);
  void onData(BodyBytes bytes);
  void onEnd();
  void onFail(int status);

 private:
  struct Piece {
    std::string prefix;
    std::string data;
    std::string suffix;
    std::size_t accounted = 0;  // body bytes counted in the flow
    BodyBytes body;             // after data
  };
  void writeHead(const Head& head);
  void respondError(int status);
  void push(Piece piece);
  void writeNext();
  void onWritten(beast::error_code ec);
  void probe();
  void arm(std::chrono::seconds after);
  void abort();
  void finish();
  void release(const Piece& piece);
  void dropQueue();

  Server& m_server;
  tcp::socket m_socket;
  net::steady_timer m_timer;
  std::string m_address;
  std::shared_ptr<Tunnel> m_tunnel;
  std::string m_path;
  std::shared_ptr<Flow> m_flow;
  std::deque<Piece> m_queue;
  static constexpr std::size_t kPiecesPerWrite = 16;
  std::size_t m_piecesWriting = 0;  // at the queue's front
  std::vector<net::const_buffer> m_writeBuffers;
  char m_probe[512];
  std::uint64_t m_timerGeneration = 0;
  std::uint64_t m_remaining = 0;
  bool m_lengthKnown = false;
  bool m_headSent = false;
  bool m_ended = false;
  bool m_writing = false;
  bool m_done = false;
  bool m_closeAfterWrite = false;
};

// Reads one request from an accepted connection and routes it.
void startHttp(Server& server, tcp::socket&& socket);

}  // namespace relay
