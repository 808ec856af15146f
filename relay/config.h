#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// Every limit of the relay in one place; main.cpp fills it from flags.
struct Config {
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 8080;
  // Scheme and host the browsers reach (no trailing slash); when empty,
  // http://<listen address>:<port>.
  std::string publicUrl;
  std::string pageDir;     // index.html, page.js and sw.js
  std::string storageDir;  // uploads; none accepted when empty
  std::string secretFile;  // key of the session tokens; random per run when empty
  int threads = 4;
  // Several relays behind one nginx: each has its own shard name, which
  // starts the sessions it issues ("<shard>-…"), so nginx can send both ends
  // of a tunnel to the relay that holds it.
  std::string shard;
  // Behind nginx: take the browser's address from X-Real-IP.
  bool trustForwarded = false;

  std::size_t headerMax = 8 * 1024;
  std::size_t statBodyMax = 1024;
  // One body piece of the program (4 + 262144 bytes) and some room.
  std::size_t wsMessageMax = 4 + 262144 + 4096;
  std::chrono::seconds headerTimeout{10};
  std::chrono::seconds headTimeout{30};   // req sent, no head yet
  std::chrono::seconds idleTimeout{60};   // no body frame from the tunnel
  std::chrono::seconds writeTimeout{60};  // a browser that stops reading
  std::chrono::seconds wsIdleTimeout{90};
  std::chrono::seconds uploadTimeout{600};

  // Back-pressure per relayed request and per tunnel.
  // Wide enough that a resume reaches the program and its next bytes reach
  // the relay before the browser's side has run dry (about 1 ms at 2 GB/s).
  std::size_t pauseAbove = 4 * 1024 * 1024;
  std::size_t resumeBelow = 2 * 1024 * 1024;
  std::size_t tunnelBufferMax = 32 * 1024 * 1024;
  std::size_t tunnelQueueMax = 256 * 1024;  // control messages waiting for a tunnel
  std::size_t requestsPerTunnel = 256;

  // Requests whose id the tunnel does not know, per browser address.
  double missBurst = 30;
  double missPerSecond = 1;

  std::uint64_t uploadMax = 100ull * 1024 * 1024;
  std::uint64_t storageMax = 2ull * 1024 * 1024 * 1024;
  std::int64_t ttlMax = 7 * 86400;
};

}  // namespace relay
