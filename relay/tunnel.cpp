/*
 * Carries browser requests over one program's websocket and passes the replies to their exchanges.
 * open() registers a flow under its id and sends "req"; onRead() takes text messages as control
 * and binary ones as body bytes, and both find their flow by id. Calls from outside are posted to
 * the websocket's strand, so the flow table and the send queue need no lock, while the byte
 * counters and pause flags are atomic. Slow browsers are met in two ways: a "pause" for one flow,
 * and a halt in reading the whole tunnel. shutdown() fails the requests still open.
 */
#include <nlohmann/json.hpp>

#include "relay.h"
#include "session.h"

namespace relay {

namespace {

// The request id of a message: an integer from 0 to 2^32 - 1.
bool readId(const nlohmann::json& msg, std::uint32_t& id) {
  auto it = msg.find("id");
  if (it == msg.end() || !it->is_number_integer()) {
    return false;
  }
  // Read as a signed 64-bit value so that -1 or 4294967296 is refused before the narrowing, rather
  // than wrapping to the id of another request.
  const auto v = it->get<std::int64_t>();
  if (v < 0 || v > 0xffffffffll) {
    return false;
  }
  id = static_cast<std::uint32_t>(v);
  return true;
}

bool hasLineBreak(const std::string& s) {
  // The length is given because the set contains a NUL, where a plain C string would end. A line
  // break inside a name or value could begin a header line of its own.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

std::string control(const char* type, std::uint32_t id) {
  return nlohmann::json{{"t", type}, {"id", id}}.dump();
}

}  // namespace

Tunnel::Tunnel(Server& server, beast::tcp_stream&& stream)
    : m_server(server), m_ws(std::move(stream)) {}

void Tunnel::start(http::request<http::empty_body> request, std::string session) {
  m_session = std::move(session);
  const Config& cfg = m_server.config();
  // The websocket layer has its own timeouts, set below; the stream's timer would run against
  // them.
  beast::get_lowest_layer(m_ws).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(10);
  timeout.idle_timeout = cfg.wsIdleTimeout;
  // An idle but living peer answers the pings, so only a dead connection reaches the idle timeout.
  timeout.keep_alive_pings = true;
  m_ws.set_option(timeout);
  m_ws.read_message_max(cfg.wsMessageMax);
  m_ws.async_accept(request, beast::bind_front_handler(&Tunnel::onAccept, shared_from_this()));
}

void Tunnel::onAccept(beast::error_code ec) {
  if (ec) {
    return;
  }
  // The new tunnel holds the slot before the old one closes, so the old one's detach() finds
  // another tunnel there and leaves it.
  if (auto old = m_server.attach(m_session, shared_from_this())) {
    old->close();
  }
  m_attached = true;
  logLine("tunnel open session=" + m_session.substr(0, 6) + "…");
  // Other threads can find this tunnel from attach() on, but their open() is posted to the strand
  // and runs after this handler, so "ready" is queued ahead of any "req".
  send(nlohmann::json{{"t", "ready"},
                      {"url", m_server.publicUrl() + "/s/" + m_session + "/"},
                      {"session", m_session},
                      {"token", m_server.tokenFor(m_session)}}
           .dump());
  read();
}

void Tunnel::read() {
  m_ws.async_read(m_in, beast::bind_front_handler(&Tunnel::onRead, shared_from_this()));
}

void Tunnel::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    shutdown();
    return;
  }
  if (m_ws.got_text()) {
    handleText(beast::buffers_to_string(m_in.data()));
    m_in.consume(m_in.size());
  } else {
    // The buffer goes with its bytes; the next message gets a new one.
    handleBinary(std::move(m_in));
    m_in = beast::flat_buffer();
  }
  // Handling the message may have sent a reply, and send() shuts the tunnel down when its queue is
  // over the limit.
  if (m_closed) {
    return;
  }
  // With a maximum of 64 MiB, reading halts above 64 and goes on at 32 or less; the gap keeps it
  // from switching at every message.
  if (buffered.load() > m_server.config().tunnelBufferMax) {
    // Browsers behind this tunnel read more slowly than it sends, pause or
    // not: stop reading until they have caught up. The browsers' writers
    // resume it; one that finished just before the flag was set did not see
    // it, so look again.
    readSuspended = true;
    if (buffered.load() > m_server.config().tunnelBufferMax / 2) {
      return;
    }
    readSuspended = false;
  }
  read();
}

void Tunnel::resumeReading() {
  net::post(m_ws.get_executor(), [self = shared_from_this()] {
    // A websocket stream allows one pending read at a time. The flag says that none is pending,
    // and clearing it before read() turns further posted resumes into no-ops.
    if (!self->m_closed && self->readSuspended &&
        self->buffered.load() <= self->m_server.config().tunnelBufferMax / 2) {
      self->readSuspended = false;
      self->read();
    }
  });
}

void Tunnel::handleText(const std::string& text) {
  // Parsing without exceptions yields a value that is not an object for malformed text, so such a
  // message is dropped and the tunnel stays up.
  const auto msg = nlohmann::json::parse(text, nullptr, false);
  if (!msg.is_object()) {
    return;
  }
  auto t = msg.find("t");
  std::uint32_t id = 0;
  if (t == msg.end() || !t->is_string() || !readId(msg, id)) {
    return;
  }
  auto it = m_flows.find(id);
  if (it == m_flows.end()) {
    return;  // a request that ended, was cancelled or never was
  }
  // A copy of the pointer, because the flow is erased from the table below while still in use.
  const std::shared_ptr<Flow> flow = it->second;
  auto exchange = flow->exchange.lock();
  const std::string& type = t->get_ref<const std::string&>();
  // A second head for the same request matches neither branch and is ignored.
  if (type == "head" && !flow->headSeen) {
    flow->headSeen = true;
    Head head;
    bool ok = msg.contains("status") && msg["status"].is_number_integer() &&
              msg.contains("headers") && msg["headers"].is_object();
    if (ok) {
      const auto status = msg["status"].get<std::int64_t>();
      // 1xx is refused because it announces a later response, while this head has to be the final
      // one.
      ok = status >= 200 && status <= 599;
      head.status = static_cast<int>(status);
    }
    if (ok) {
      for (const auto& [name, value] : msg["headers"].items()) {
        if (!value.is_string() || hasLineBreak(name) || hasLineBreak(value.get<std::string>())) {
          ok = false;
          break;
        }
        head.headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (!ok) {
      // A head a browser must not see: the request ends here.
      m_flows.erase(it);
      // The flow is erased before this send: should the send shut the tunnel down, shutdown()
      // fails every flow left in the table, and this exchange would be failed twice.
      send(control("cancel", id));
      if (exchange) {
        exchange->onFail(502);
      }
      return;
    }
    if (exchange) {
      exchange->onHead(std::move(head));
    }
  } else if (type == "end") {
    m_flows.erase(it);
    if (exchange) {
      exchange->onEnd();
    }
  }
}

void Tunnel::handleBinary(beast::flat_buffer message) {
  const auto* data = static_cast<const unsigned char*>(message.data().data());
  const std::size_t size = message.size();
  if (size < 4) {
    return;
  }
  // A binary message is a 4-byte id, highest byte first, then body bytes: 00 00 01 02 is request
  // 258.
  const std::uint32_t id = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                           (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
  auto it = m_flows.find(id);
  // Body bytes before an accepted head are dropped, as is a message with an id and nothing after
  // it.
  if (it == m_flows.end() || !it->second->headSeen || size == 4) {
    return;
  }
  Flow& flow = *it->second;
  auto exchange = flow.exchange.lock();
  if (!exchange) {
    return;
  }
  const std::size_t n = size - 4;
  // Counted before the hand-over, since the exchange runs on its own strand and may write the
  // bytes at once; its subtraction must not come first.
  const std::size_t now = flow.buffered += n;
  buffered += n;
  exchange->onData(BodyBytes{std::move(message), 4, n});
  // With marks of 8 MiB and 2 MiB, "pause" goes out once 8 are waiting and "resume" when fewer
  // than 2 are left. The flag keeps "pause" from being repeated for each message in between.
  if (now >= m_server.config().pauseAbove && !flow.paused) {
    // The browser's writer asks for a resume when it sees the mark; if it
    // drained before the mark was set, there is nothing to pause.
    flow.paused = true;
    if (flow.buffered.load() >= m_server.config().resumeBelow) {
      send(control("pause", id));
    } else {
      flow.paused = false;
    }
  }
}

void Tunnel::open(std::shared_ptr<Flow> flow, std::string path) {
  net::post(m_ws.get_executor(), [self = shared_from_this(), flow, path = std::move(path)] {
    auto exchange = flow->exchange.lock();
    if (self->m_closed || !self->m_attached) {
      if (exchange) {
        exchange->onFail(502);
      }
      return;
    }
    if (self->m_flows.size() >= self->m_server.config().requestsPerTunnel) {
      if (exchange) {
        exchange->onFail(503);
      }
      return;
    }
    // Registered before the send, so that if the send shuts the tunnel down, the exchange is still
    // told of the failure.
    self->m_flows.emplace(flow->id, flow);
    self->send(nlohmann::json{{"t", "req"}, {"id", flow->id}, {"path", path}}.dump());
  });
}

void Tunnel::cancel(std::uint32_t id) {
  net::post(m_ws.get_executor(), [self = shared_from_this(), id] {
    // Only a flow still in the table is cancelled, so a browser leaving after "end" sends nothing.
    // Body messages still under way for the id find no flow and are dropped.
    if (self->m_flows.erase(id) > 0 && !self->m_closed) {
      self->send(control("cancel", id));
    }
  });
}

void Tunnel::drained(std::uint32_t id) {
  net::post(m_ws.get_executor(), [self = shared_from_this(), id] {
    auto it = self->m_flows.find(id);
    if (it == self->m_flows.end()) {
      return;
    }
    Flow& flow = *it->second;
    // Checked again on the strand, because more bytes may have arrived since the call. Of several
    // posted calls only the first finds the flag set and sends "resume".
    if (flow.paused && flow.buffered.load() < self->m_server.config().resumeBelow) {
      flow.paused = false;
      self->send(control("resume", id));
    }
  });
}

void Tunnel::close() {
  net::post(m_ws.get_executor(), [self = shared_from_this()] { self->shutdown(); });
}

void Tunnel::send(std::string message) {
  if (m_closed) {
    return;
  }
  // The sum includes the message being written, which is subtracted only when its write completes.
  if (m_outBytes + message.size() > m_server.config().tunnelQueueMax) {
    // The program stopped reading: give it up rather than queue without end.
    logLine("tunnel not reading, closed session=" + m_session.substr(0, 6) + "…");
    shutdown();
    return;
  }
  m_outBytes += message.size();
  m_out.push_back(std::move(message));
  if (!m_writing) {
    writeNext();
  }
}

void Tunnel::writeNext() {
  m_writing = true;
  m_ws.text(true);
  // One write at a time, as the stream requires. The buffer points into the front string, which
  // must stay in place until completion; push_back on a deque does not move it.
  m_ws.async_write(net::buffer(m_out.front()),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->m_writing = false;
                     self->m_outBytes -= self->m_out.front().size();
                     self->m_out.pop_front();
                     if (ec) {
                       self->shutdown();
                     } else if (!self->m_out.empty() && !self->m_closed) {
                       self->writeNext();
                     }
                   });
}

void Tunnel::shutdown() {
  if (m_closed) {
    return;
  }
  // Set before anything else, so that a repeated call returns at once and later sends are dropped.
  // m_out is left alone because a pending write may still read its front.
  m_closed = true;
  // A tunnel that never attached holds no slot in the server's table.
  if (m_attached) {
    m_server.detach(m_session, this);
    logLine("tunnel closed session=" + m_session.substr(0, 6) + "…");
  }
  for (auto& [id, flow] : m_flows) {
    if (auto exchange = flow->exchange.lock()) {
      exchange->onFail(502);
    }
  }
  m_flows.clear();
  beast::error_code ignored;
  // A pending read or write then completes with an error, and its handler lets go of its reference
  // to this tunnel.
  beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(m_ws).socket().close(ignored);
}

}  // namespace relay
