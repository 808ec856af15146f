/*
 * Relays one browser request through a tunnel and streams the reply back over the browser's own
 * socket. start() opens the request; the tunnel's side answers through onHead, onData and onEnd or
 * onFail, which post to the socket's executor before they touch any state. Replies become pieces
 * in a queue, writeNext() sends them one write at a time, and onWritten() takes their bytes off
 * the buffer counts and may wake a paused sender. The exchange ends once, in finish() or abort(),
 * and m_done then turns away handlers that still arrive.
 */
#include <array>
#include <boost/beast/core/string.hpp>
#include <cstdio>
#include <limits>

#include "relay.h"
#include "session.h"

namespace relay {

namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

// At most 19 digits: the largest such number, 9999999999999999999, still fits 64 unsigned bits, so
// std::stoull in writeHead() cannot throw.
bool allDigits(const std::string& s) {
  return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string::npos;
}

constexpr std::size_t kHeaderValueMax = 4096;

}  // namespace

Exchange::Exchange(Server& server, tcp::socket&& socket, std::string address,
                   std::shared_ptr<Tunnel> tunnel, std::string path)
    : m_server(server),
      m_socket(std::move(socket)),
      m_timer(m_socket.get_executor()),
      m_address(std::move(address)),
      m_tunnel(std::move(tunnel)),
      m_path(std::move(path)),
      m_flow(std::make_shared<Flow>(server.nextRequestId())) {}

// The weak link is set before open(), so an answer can find this exchange. It cannot be set in the
// constructor, where weak_from_this() is still empty. Pending handlers, not the flow, keep the
// exchange alive.
void Exchange::start() {
  m_flow->exchange = weak_from_this();
  arm(m_server.config().headTimeout);
  probe();
  m_tunnel->open(m_flow, m_path);
}

void Exchange::probe() {
  // The request has been read; anything more is ignored, and the end of the
  // stream means the browser has gone.
  m_socket.async_read_some(net::buffer(m_probe),
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             // A close on this side also completes the read with an error, which
                             // must not count as the browser leaving.
                             if (self->m_done) {
                               return;
                             }
                             if (ec) {
                               self->abort();
                             } else {
                               self->probe();
                             }
                           });
}

// Replaces the running deadline. Cancelling a timer cannot recall a handler that is already
// queued, so each handler carries its generation and does nothing once a newer one was set.
void Exchange::arm(std::chrono::seconds after) {
  const auto generation = ++m_timerGeneration;
  m_timer.expires_after(after);
  m_timer.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || generation != self->m_timerGeneration || self->m_done) {
      return;
    }
    // Before the head there is still room for a 504; after it a status can no longer be sent, so
    // the connection is cut.
    if (!self->m_headSent) {
      self->m_tunnel->cancel(self->m_flow->id);
      self->respondError(504);
    } else {
      self->abort();
    }
  });
}

void Exchange::onHead(Head head) {
  net::post(m_socket.get_executor(), [self = shared_from_this(), head = std::move(head)] {
    if (!self->m_done && !self->m_headSent) {
      self->writeHead(head);
    }
  });
}

void Exchange::writeHead(const Head& head) {
  if (head.status == 404 || head.status == 410) {
    m_server.limiter().miss(m_address);
  }
  // Only the headers the program's replies carry pass, so a tunnel cannot
  // set cookies or serve a page on the relay's origin.
  std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + reason(head.status) + "\r\n";
  std::string type = "application/octet-stream";
  bool cacheControl = false;
  for (const auto& [rawName, value] : head.headers) {
    const std::string name = beast::iequals(rawName, "content-type")     ? "Content-Type"
                             : beast::iequals(rawName, "content-length") ? "Content-Length"
                             : beast::iequals(rawName, "cache-control")  ? "Cache-Control"
                             : beast::iequals(rawName, "x-name")         ? "X-Name"
                             : beast::iequals(rawName, "x-type")         ? "X-Type"
                                                                         : "";
    if (name.empty() || value.size() > kHeaderValueMax) {
      continue;
    }
    if (name == "Content-Type") {
      if (value == "application/json") {
        type = value;
      }
    } else if (name == "Content-Length") {
      // The first well-formed length wins, so two lengths cannot conflict. One such as "12a" is
      // left out, and without a usable length the body goes chunked.
      if (allDigits(value) && !m_lengthKnown) {
        m_lengthKnown = true;
        m_remaining = std::stoull(value);
        out += "Content-Length: " + value + "\r\n";
      }
    } else {
      cacheControl = cacheControl || name == "Cache-Control";
      out.append(name).append(": ").append(value).append("\r\n");
    }
  }
  out += "Content-Type: " + type + "\r\n";
  if (!cacheControl) {
    out += "Cache-Control: no-store\r\n";
  }
  if (!m_lengthKnown) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  out +=
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; sandbox\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n\r\n";
  m_headSent = true;
  push(Piece{std::move(out), {}, {}, 0, {}});
  arm(m_server.config().idleTimeout);
}

void Exchange::onData(BodyBytes bytes) {
  net::post(m_socket.get_executor(),
            [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
              // accounted keeps the full length even if the body is cut below: with 2 bytes left
              // and a piece of 5, 2 are sent and release() takes 5 off the counts.
              Piece piece{{}, {}, {}, bytes.length, std::move(bytes)};
              if (self->m_done || self->m_closeAfterWrite) {
                self->release(piece);
                return;
              }
              if (self->m_lengthKnown) {
                if (piece.body.length > self->m_remaining) {
                  // More than the announced length: what fits goes out, then the
                  // connection ends.
                  piece.body.length = self->m_remaining;
                  self->m_closeAfterWrite = true;
                  self->m_tunnel->cancel(self->m_flow->id);
                }
                self->m_remaining -= piece.body.length;
              } else {
                // A chunk is its size in hex, the bytes and a line end: 262144 bytes get the
                // prefix "40000".
                char size[24];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.body.length);
                piece.prefix = size;
                piece.suffix = "\r\n";
              }
              // A write in progress keeps its deadline. Renewing it for each arriving piece would
              // let a browser that has stopped reading hold the exchange open.
              if (!self->m_writing) {
                self->arm(self->m_server.config().writeTimeout);
              }
              self->push(std::move(piece));
            });
}

void Exchange::onEnd() {
  net::post(m_socket.get_executor(), [self = shared_from_this()] {
    if (self->m_done) {
      return;
    }
    if (!self->m_headSent) {
      // An end without a head: the program gave no answer.
      self->respondError(502);
      return;
    }
    self->m_ended = true;
    if (!self->m_lengthKnown) {
      self->push(Piece{"0\r\n\r\n", {}, {}, 0, {}});
    } else if (self->m_remaining > 0) {
      // A short body: the browser must not take it for a whole one.
      self->m_closeAfterWrite = true;
    }
    // With a known length nothing was pushed above, so an idle queue needs this call to reach
    // finish().
    if (!self->m_writing) {
      self->writeNext();
    }
  });
}

void Exchange::onFail(int status) {
  net::post(m_socket.get_executor(), [self = shared_from_this(), status] {
    if (self->m_done) {
      return;
    }
    self->m_ended = true;  // the tunnel has forgotten the request
    if (!self->m_headSent) {
      self->respondError(status);
    } else {
      self->abort();
    }
  });
}

// Sends a complete reply of its own; the callers first check that no head has gone out. m_ended
// makes writeNext() finish once the reply is written.
void Exchange::respondError(int status) {
  const std::string body = status == 429   ? R"({"error":"too many requests"})"
                           : status == 504 ? R"({"error":"timeout"})"
                                           : R"({"error":"unavailable"})";
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n\r\n" +
      body;
  m_headSent = true;
  m_ended = true;
  push(Piece{std::move(out), {}, {}, 0, {}});
  arm(m_server.config().writeTimeout);
}

void Exchange::push(Piece piece) {
  m_queue.push_back(std::move(piece));
  if (!m_writing) {
    writeNext();
  }
}

void Exchange::writeNext() {
  if (m_done) {
    return;
  }
  if (m_queue.empty()) {
    if (m_ended || m_closeAfterWrite) {
      finish();
    }
    return;
  }
  m_writing = true;
  // Whatever is queued goes out in one write (up to a bound): fewer calls
  // into the kernel and fewer wake-ups of the browser's side. A deque keeps
  // its elements in place while more are pushed at the back.
  m_writeBuffers.clear();
  m_piecesWriting = std::min(m_queue.size(), kPiecesPerWrite);
  for (std::size_t i = 0; i < m_piecesWriting; ++i) {
    // The buffers point into the queued pieces, which therefore stay in m_queue until the write
    // completes.
    const Piece& p = m_queue[i];
    for (const net::const_buffer part :
         {net::const_buffer(net::buffer(p.prefix)), net::const_buffer(net::buffer(p.data)),
          p.body.view(), net::const_buffer(net::buffer(p.suffix))}) {
      if (part.size() > 0) {
        m_writeBuffers.push_back(part);
      }
    }
  }
  // Asio's own completion conditions hand the kernel at most 64 KiB per
  // call, a little more than one loopback segment, so every call ended in a
  // tiny segment, its ACK and another wake-up of the browser's side.
  // Whatever the socket takes goes in one call instead.
  net::async_write(
      m_socket, m_writeBuffers,
      [](beast::error_code ec, std::size_t) {
        return ec ? std::size_t{0} : std::numeric_limits<std::size_t>::max();
      },
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
}

void Exchange::onWritten(beast::error_code ec) {
  m_writing = false;
  for (; m_piecesWriting > 0; --m_piecesWriting) {
    release(m_queue.front());
    m_queue.pop_front();
  }
  // abort() ran during the write and left the queue alone, because the socket was still using its
  // buffers.
  if (m_done) {
    dropQueue();
    return;
  }
  if (ec) {
    abort();
    return;
  }
  // With nothing queued and the body still open the wait is for the tunnel, otherwise for the
  // browser.
  arm(m_queue.empty() && !m_ended ? m_server.config().idleTimeout : m_server.config().writeTimeout);
  // Resuming at a lower mark than the pausing one avoids switching at every piece: with the
  // defaults, 2 MiB against 4 MiB.
  if (m_flow->paused && m_flow->buffered.load() < m_server.config().resumeBelow) {
    m_tunnel->drained(m_flow->id);
  }
  // The tunnel has its own count beside the flow's; suspended reading starts again at half the
  // limit, 16 MiB by default.
  if (m_tunnel->readSuspended &&
      m_tunnel->buffered.load() <= m_server.config().tunnelBufferMax / 2) {
    m_tunnel->resumeReading();
  }
  writeNext();
}

void Exchange::release(const Piece& piece) {
  if (piece.accounted > 0) {
    m_flow->buffered -= piece.accounted;
    m_tunnel->buffered -= piece.accounted;
  }
}

void Exchange::dropQueue() {
  for (const Piece& p : m_queue) {
    release(p);
  }
  m_queue.clear();
}

void Exchange::abort() {
  if (m_done) {
    return;
  }
  // Set first, since closing the socket below completes the probe and any running write, and their
  // handlers must find the exchange done.
  m_done = true;
  ++m_timerGeneration;
  m_timer.cancel();
  if (!m_ended) {
    m_tunnel->cancel(m_flow->id);
  }
  beast::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
  if (!m_writing) {
    dropQueue();
  }
  // No later onWritten() gets past its m_done check, so a suspended tunnel has to be woken here.
  if (m_tunnel->readSuspended) {
    m_tunnel->resumeReading();
  }
}

// Reached with an empty queue. A reply that was shorter or longer than announced goes to abort()
// instead; after a short one m_ended is already set, so no cancel is sent for it.
void Exchange::finish() {
  const bool whole = m_ended && !m_closeAfterWrite;
  if (!whole) {
    abort();
    return;
  }
  m_done = true;
  ++m_timerGeneration;
  m_timer.cancel();
  beast::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_send, ignored);
  // The browser closes its end once it has the whole reply; the probe's
  // completion then finds the exchange done. Close here so nothing lingers.
  m_socket.close(ignored);
}

}  // namespace relay
