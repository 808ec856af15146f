/*
 * Answers one HTTP request per connection. run() reads only the header; onHeader() works out the
 * address for the miss limiter and picks the route by path, before a body is read. From there the
 * connection is answered here, handed to a Tunnel for a WebSocket upgrade, or handed to an
 * Exchange that fetches the reply through a tunnel. Final replies made here go through send(),
 * which closes the connection afterwards; drainAndSend() adds a bounded read of what the client
 * still sends. Pending asynchronous calls hold the session by shared pointer and so keep it alive.
 */
#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "relay.h"
#include "session.h"

namespace relay {

namespace {

// The page runs only the relay's own scripts, styles and worker, takes images from data: URLs only
// and cannot be framed.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; "
    "worker-src 'self'; frame-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// For JSON and stored files: opened directly in a browser, the reply may load nothing and run no
// script.
constexpr char kDataPolicy[] = "default-src 'none'; sandbox";
constexpr std::size_t kDrainMax = 16 * 1024 * 1024;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits after the leading slash and keeps empty parts: "/s/a/b" gives "s", "a" and "b", while
// "/s/" gives "s" and "". The routes test the exact number of parts before they serve anything, so
// a trailing slash makes a different path.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Returns the first value of the key as it stands, without percent-decoding. "ttl=" gives an empty
// string, which is not the nullopt of a missing key; an item without "=" is passed over.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const auto end = amp == std::string_view::npos ? query.size() : amp;
    const auto item = query.substr(start, end - start);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == key) {
      return std::string(item.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool validDropId(const std::string& id) {
  return isBase64Url(id, 64);
}
// 22 random symbols, after a shard name and "-" when the relay has one.
bool validSession(const std::string& s) {
  return s.size() >= 22 && isBase64Url(s, 31);
}

// The browser's address as the miss limiter counts it: an IPv6 host
// usually holds a whole /64, so that is one address.
std::string limiterKey(const net::ip::address& address) {
  if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  // A v4-mapped address becomes plain IPv4, so a client has one key whichever form its socket
  // reports.
  if (address.is_v6()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// At most 18 digits, so std::stoull cannot overflow and the value also fits a signed 64-bit
// number. out is left alone on failure.
bool parseCount(const std::string& s, std::uint64_t& out) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out = std::stoull(s);
  return true;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket&& socket)
      : m_server(server), m_stream(std::move(socket)), m_buffer(64 * 1024) {}

  void run() {
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(m_server.config().headerMax));
    // A declared length is checked against this when the header is read;
    // each route checks its own smaller one.
    m_parser->body_limit(m_server.config().uploadMax);
    m_stream.expires_after(m_server.config().headerTimeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            beast::bind_front_handler(&HttpSession::onHeader, shared_from_this()));
  }

 private:
  void onHeader(beast::error_code ec, std::size_t) {
    // The length the header declares is over uploadMax; the client may already be sending that
    // body, hence the drain.
    if (ec == http::error::body_limit) {
      drainAndSend(http::status::payload_too_large, R"({"error":"too large"})");
      return;
    }
    if (ec == http::error::header_limit) {
      sendJson(http::status::request_header_fields_too_large, R"({"error":"too large"})");
      return;
    }
    // Errors of the parser's own category mean a malformed request, which gets a 400. The two left
    // out share the category but mean that the client stopped sending, so they fall through to a
    // plain close.
    if (ec && ec.category() == http::make_error_code(http::error::bad_value).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      drainAndSend(http::status::bad_request, R"({"error":"bad request"})");
      return;
    }
    if (ec) {
      close();
      return;
    }
    beast::error_code ignored;
    m_address = limiterKey(m_stream.socket().remote_endpoint(ignored).address());
    const auto& req = m_parser->get();
    if (m_server.config().trustForwarded) {
      // Taken only when the proxy setting is on, since a client could send this header itself. An
      // empty or unreadable value keeps the socket's address.
      const auto real = req["X-Real-IP"];
      boost::system::error_code bad;
      const auto parsed = net::ip::make_address(std::string(real), bad);
      if (!real.empty() && !bad) {
        m_address = limiterKey(parsed);
      }
    }
    const std::string_view target(req.target().data(), req.target().size());
    const auto q = target.find('?');
    const std::string path(target.substr(0, q));
    const std::string query(q == std::string_view::npos ? "" : target.substr(q + 1));
    const auto parts = split(path);
    const bool get = req.method() == http::verb::get;
    const bool post = req.method() == http::verb::post;

    if (path == "/t/connect") {
      if (!get || !websocket::is_upgrade(req)) {
        sendJson(http::status::upgrade_required, R"({"error":"websocket only"})");
        return;
      }
      openTunnel(query);
      return;
    }
    if (path == "/api/stat") {
      post ? readStat(query) : methodNotAllowed();
      return;
    }
    if (path == "/api/upload") {
      post ? startUpload(query) : methodNotAllowed();
      return;
    }
    if (path == "/page.js" || path == "/sw.js" || path == "/page.css") {
      get ? servePage(path.substr(1)) : methodNotAllowed();
      return;
    }
    // For "/s/S/api/blob/D" the five parts give session S and the path "/api/blob/D" for the
    // program. "/s/S/D" gets the page without a look at whether S exists.
    if (parts.size() >= 2 && parts[0] == "s" && validSession(parts[1])) {
      if (!get) {
        methodNotAllowed();
      } else if (parts.size() == 3 && validDropId(parts[2])) {
        servePage("index.html");
      } else if (parts.size() == 5 && parts[2] == "api" &&
                 (parts[3] == "meta" || parts[3] == "blob") && validDropId(parts[4])) {
        relayRequest(parts[1], "/api/" + parts[3] + "/" + parts[4]);
      } else {
        // A malformed path under a well-formed session name counts as a miss; one whose session
        // name is malformed falls to the end, where none is counted.
        notFound(true);
      }
      return;
    }
    if (parts.size() >= 2 && parts[0] == "u") {
      if (!get) {
        methodNotAllowed();
      } else if (parts.size() == 2 && UploadStore::validId(parts[1])) {
        servePage("index.html");
      } else if (parts.size() == 4 && parts[1] == "api" &&
                 (parts[2] == "meta" || parts[2] == "blob")) {
        serveUpload(parts[2] == "blob", parts[3]);
      } else {
        notFound(true);
      }
      return;
    }
    notFound(false);
  }

  // --- tunnel -------------------------------------------------------------

  void openTunnel(const std::string& query) {
    const auto session = queryValue(query, "session");
    const auto token = queryValue(query, "token");
    std::string chosen;
    // A returning client keeps its session if both values check out. With missing or wrong ones it
    // gets a new session, not a refusal.
    if (session && token && validSession(*session) && m_server.validCredentials(*session, *token)) {
      chosen = *session;
    } else {
      chosen = m_server.newSession();
    }
    auto tunnel = std::make_shared<Tunnel>(m_server, std::move(m_stream));
    tunnel->start(m_parser->release(), std::move(chosen));
  }

  void relayRequest(const std::string& session, std::string path) {
    // Asked before the lookup, so an address over its allowance gets the same 429 for sessions
    // that exist and those that do not.
    if (!m_server.limiter().allowed(m_address)) {
      sendJson(http::status::too_many_requests, R"({"error":"too many requests"})",
               {{"Retry-After", "1"}});
      return;
    }
    auto tunnel = m_server.find(session);
    if (!tunnel) {
      m_server.limiter().miss(m_address);
      sendJson(http::status::not_found, R"({"error":"not found"})");
      return;
    }
    // The header deadline belongs to the stream and is lifted before the bare socket leaves it;
    // the exchange has its own timer.
    m_stream.expires_never();
    tcp::socket socket = m_server.apartFrom(m_stream.release_socket(), tunnel->executor());
    auto exchange = std::make_shared<Exchange>(m_server, std::move(socket), m_address,
                                               std::move(tunnel), std::move(path));
    exchange->start();
  }

  // --- usage report -------------------------------------------------------

  void readStat(const std::string& query) {
    const auto length = m_parser->content_length();
    // A declared length is refused at once; a chunked body has none and meets the same limit while
    // it is read.
    if (length && *length > m_server.config().statBodyMax) {
      drainAndSend(http::status::payload_too_large, R"({"error":"body"})");
      return;
    }
    // The parser can change its body type because no body has been read yet. m_buffer stays the
    // same, since body bytes may have arrived with the header. No new deadline is set, so the one
    // from run() covers this read too.
    m_stringParser.emplace(std::move(*m_parser));
    m_stringParser->body_limit(m_server.config().statBodyMax);
    http::async_read(m_stream, m_buffer, *m_stringParser,
                     [self = shared_from_this(), query](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->sendJson(http::status::payload_too_large, R"({"error":"body"})");
                         return;
                       }
                       const auto kind = queryValue(query, "kind");
                       const auto size = queryValue(query, "size");
                       std::uint64_t bytes = 0;
                       if (!kind || !isBase64Url(*kind, 16) || !size || !parseCount(*size, bytes)) {
                         self->sendJson(http::status::bad_request, R"({"error":"query"})");
                         return;
                       }
                       ++self->m_server.statReports;
                       self->m_server.statBytes += bytes;
                       logLine("stat kind=" + *kind + " size=" + std::to_string(bytes));
                       self->sendEmpty(http::status::no_content);
                     });
  }

  // --- uploads ------------------------------------------------------------

  void startUpload(const std::string& query) {
    UploadStore& store = m_server.uploads();
    const Config& cfg = m_server.config();
    const auto& req = m_parser->get();
    std::uint64_t ttl = 0;
    const auto ttlText = queryValue(query, "ttl");
    // Copied now, because req refers into m_parser, which is moved from below.
    const std::string name(req["x-name"]);
    std::string type(req["x-type"]);
    if (!isMimeType(type)) {
      type = "application/octet-stream";
    }
    if (!store.enabled()) {
      drainAndSend(http::status::not_found, R"({"error":"not found"})");
      return;
    }
    if (!ttlText || !parseCount(*ttlText, ttl) || ttl == 0 || !isBase64Url(name, 2048)) {
      drainAndSend(http::status::bad_request, R"({"error":"bad request"})");
      return;
    }
    // A longer lifetime is shortened, not refused: with the default limit of 604800 seconds, a ttl
    // of 1000000 becomes 604800.
    ttl = std::min<std::uint64_t>(ttl, static_cast<std::uint64_t>(cfg.ttlMax));
    const auto length = m_parser->content_length();
    if (length && *length > cfg.uploadMax) {
      drainAndSend(http::status::payload_too_large, R"({"error":"too large"})");
      return;
    }
    // Without a declared length the whole uploadMax is reserved, 100 MiB by default. The same
    // figure travels on to commit() or abandon(), whatever the size turns out to be.
    const std::uint64_t expected = length ? *length : cfg.uploadMax;
    const auto id = store.reserve(expected);
    if (!id) {
      drainAndSend(http::status::insufficient_storage, R"({"error":"storage full"})");
      return;
    }
    m_fileParser.emplace(std::move(*m_parser));
    m_fileParser->body_limit(cfg.uploadMax);
    beast::error_code ec;
    // write_new fails if the file exists, so an upload cannot overwrite another's partial file;
    // the reservation is then given back.
    m_fileParser->get().body().open(store.partialPath(*id).c_str(), beast::file_mode::write_new,
                                    ec);
    if (ec) {
      store.abandon(*id, expected);
      drainAndSend(http::status::insufficient_storage, R"({"error":"storage"})");
      return;
    }
    const bool expectContinue =
        beast::iequals(m_fileParser->get()[http::field::expect], "100-continue");
    // Holds its values by copy, since it runs either at once or after the 100 Continue has been
    // written. The deadline set here covers the whole body, not each read of it.
    auto readBody = [self = shared_from_this(), id = *id, expected, name, type, ttl] {
      self->m_stream.expires_after(self->m_server.config().uploadTimeout);
      http::async_read(self->m_stream, self->m_buffer, *self->m_fileParser,
                       [self, id, expected, name, type, ttl](beast::error_code err, std::size_t) {
                         self->finishUpload(err, id, expected, name, type, ttl);
                       });
    };
    if (expectContinue) {
      // The client may wait for this line before it sends the body. The write only refers to the
      // text, so the handler keeps it alive.
      auto line = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      net::async_write(
          m_stream, net::buffer(*line),
          [self = shared_from_this(), line, readBody](beast::error_code err, std::size_t) {
            if (err) {
              self->close();
            } else {
              readBody();
            }
          });
    } else {
      readBody();
    }
  }

  void finishUpload(beast::error_code ec, const std::string& id, std::uint64_t expected,
                    const std::string& name, const std::string& type, std::uint64_t ttl) {
    UploadStore& store = m_server.uploads();
    // Closed before it is measured and handed to commit(). The size comes from the file because
    // the request may not have declared one.
    m_fileParser->get().body().close();
    std::error_code sizeError;
    const std::uint64_t size = std::filesystem::file_size(store.partialPath(id), sizeError);
    // The reservation ends on any read error. Only a body over the limit gets a reply; on other
    // errors, such as a timeout, the connection just closes.
    if (ec) {
      store.abandon(id, expected);
      if (ec == http::error::body_limit) {
        drainAndSend(http::status::payload_too_large, R"({"error":"too large"})");
      } else {
        close();
      }
      return;
    }
    UploadStore::Entry entry{name, type, size, unixNow() + static_cast<std::int64_t>(ttl)};
    if (!store.commit(id, std::move(entry), expected)) {
      sendJson(http::status::insufficient_storage, R"({"error":"storage full"})");
      return;
    }
    logLine("upload stored size=" + std::to_string(size) + " ttl=" + std::to_string(ttl));
    sendJson(http::status::ok, nlohmann::json{{"url", m_server.publicUrl() + "/u/" + id}}.dump());
  }

  void serveUpload(bool blob, const std::string& id) {
    if (!m_server.limiter().allowed(m_address)) {
      sendJson(http::status::too_many_requests, R"({"error":"too many requests"})",
               {{"Retry-After", "1"}});
      return;
    }
    // A malformed id and one that find() turns down get the same 410, and both count as a miss.
    const auto entry =
        UploadStore::validId(id) ? m_server.uploads().find(id, unixNow()) : std::nullopt;
    if (!entry) {
      m_server.limiter().miss(m_address);
      sendJson(http::status::gone, R"({"error":"gone"})");
      return;
    }
    if (!blob) {
      sendJson(http::status::ok,
               "{\"name\":" + jsonString(entry->name) + ",\"type\":" + jsonString(entry->type) +
                   ",\"size\":" + std::to_string(entry->size) +
                   ",\"exp\":" + std::to_string(entry->exp) + ",\"chunked\":false}");
      return;
    }
    http::response<http::file_body> res{http::status::ok, 11};
    beast::error_code ec;
    res.body().open(m_server.uploads().blobPath(id).c_str(), beast::file_mode::scan, ec);
    if (ec) {
      sendJson(http::status::gone, R"({"error":"gone"})");
      return;
    }
    res.set(http::field::content_type, "application/octet-stream");
    res.set("X-Name", entry->name);
    res.set("X-Type", entry->type);
    res.set("Content-Security-Policy", kDataPolicy);
    res.prepare_payload();
    // Room for a slow but steady reader: 64 KiB/s at the least.
    m_stream.expires_after(m_server.config().writeTimeout +
                           std::chrono::seconds(res.body().size() / (64 * 1024)));
    // false keeps the deadline just set, which send() would otherwise replace with the plain
    // writeTimeout. With the defaults a 100 MiB file has 60 + 1600 = 1660 seconds.
    send(std::move(res), false);
  }

  // --- page and replies ---------------------------------------------------

  void servePage(const std::string& name) {
    const std::string* file = m_server.pageFile(name);
    if (!file) {
      notFound(false);
      return;
    }
    http::response<http::string_body> res{http::status::ok, 11};
    const bool js = name.ends_with(".js");
    res.set(http::field::content_type, js                       ? "text/javascript; charset=utf-8"
                                       : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                                : "text/html; charset=utf-8");
    res.set("Content-Security-Policy", kPagePolicy);
    if (name == "sw.js") {
      res.set("Service-Worker-Allowed", "/");
    }
    res.body() = *file;
    send(std::move(res));
  }

  void notFound(bool countsAsMiss) {
    if (countsAsMiss) {
      m_server.limiter().miss(m_address);
    }
    sendJson(http::status::not_found, R"({"error":"not found"})");
  }

  void methodNotAllowed() {
    drainAndSend(http::status::method_not_allowed, R"({"error":"method"})");
  }

  // A reply before the request's body was read. The connection closes after
  // it, but only once what the client still sends has been read (within
  // bounds): closing with unread data would reset the connection and lose
  // the reply.
  void drainAndSend(http::status status, std::string body) {
    m_drain = true;
    sendJson(status, std::move(body));
  }

  // The deadline from close() runs across all these reads, since none of them renews it. n is
  // below budget when it is subtracted, so the unsigned value cannot wrap.
  void drain(std::size_t budget) {
    m_stream.async_read_some(net::buffer(m_discard), [self = shared_from_this(), budget](
                                                         beast::error_code ec, std::size_t n) {
      if (ec || n >= budget) {
        self->m_stream.close();
      } else {
        self->drain(budget - n);
      }
    });
  }

  void sendJson(http::status status, std::string body,
                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "application/json");
    res.set("Content-Security-Policy", kDataPolicy);
    for (const auto& [name, value] : extra) {
      res.set(name, value);
    }
    res.body() = std::move(body);
    send(std::move(res));
  }

  void sendEmpty(http::status status) {
    http::response<http::empty_body> res{status, 11};
    send(std::move(res));
  }

  template <class Body>
  void send(http::response<Body>&& res, bool arm = true) {
    res.set(http::field::server, "flicklet-relay");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(false);
    res.prepare_payload();
    if (arm) {
      m_stream.expires_after(m_server.config().writeTimeout);
    }
    // async_write() only refers to the message, so the handler shares ownership of it until the
    // write ends.
    auto held = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(
        m_stream, *held,
        [self = shared_from_this(), held](beast::error_code, std::size_t) { self->close(); });
  }

  void close() {
    beast::error_code ignored;
    // Ends the sending side first, so the client sees the end of the reply while this side can
    // still read.
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (m_drain) {
      // The reply is out; what the client still sends is read and dropped
      // (bounded in bytes and time) before the connection closes.
      m_drain = false;
      m_stream.expires_after(m_server.config().headerTimeout);
      drain(kDrainMax);
      return;
    }
    m_stream.close();
  }

  Server& m_server;
  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::string m_address;
  // The header parser is moved into one of the other two once a route needs the body, and is not
  // used after that.
  std::optional<http::request_parser<http::empty_body>> m_parser;
  std::optional<http::request_parser<http::string_body>> m_stringParser;
  std::optional<http::request_parser<http::file_body>> m_fileParser;
  bool m_drain = false;
  // A member, because the buffer must outlive the asynchronous read.
  std::array<char, 16384> m_discard;
};

}  // namespace

// run() is separate from the constructor because shared_from_this() needs an owner; after it
// returns, the pending read keeps the session.
void startHttp(Server& server, tcp::socket&& socket) {
  std::make_shared<HttpSession>(server, std::move(socket))->run();
}

}  // namespace relay
