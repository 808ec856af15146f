// flicklet-relay: the relay of encrypted links. See README.md.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "relay.h"

#ifndef FLICKLET_RELAY_PAGE_DIR
// The build may define a default page directory; with the empty one the server loads no page
// files.
#define FLICKLET_RELAY_PAGE_DIR ""
#endif

namespace {

void usage() {
  std::fputs(
      "usage: flicklet-relay [--listen ADDR] [--port N] [--public-url URL] [--page-dir DIR]\n"
      "         [--storage-dir DIR] [--secret-file FILE] [--threads N] [--shard NAME]\n"
      "         [--trust-forwarded]\n"
      "         [--upload-max BYTES] [--storage-max BYTES] [--ttl-max SECONDS]\n"
      "         [--ws-message-max BYTES] [--pause-above BYTES] [--resume-below BYTES]\n"
      "         [--tunnel-buffer-max BYTES] [--miss-burst N] [--miss-rate PER_SECOND]\n"
      "         [--header-timeout S] [--head-timeout S] [--idle-timeout S] [--write-timeout S]\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  relay::Config cfg;
  cfg.pageDir = FLICKLET_RELAY_PAGE_DIR;
  // The setter refers to the field of cfg itself, not to the parameter s, so cfg must outlive the
  // options table.
  auto seconds = [](std::chrono::seconds& s) {
    return [&s](const std::string& v) { s = std::chrono::seconds(std::stoll(v)); };
  };
  // Takes the type from the field, so one helper serves fields of different integer types.
  auto bytes = [](auto& n) {
    return [&n](const std::string& v) {
      n = static_cast<std::remove_reference_t<decltype(n)>>(std::stoull(v));
    };
  };
  // Each option in this table takes exactly one value. The std::sto* parsers throw when the text
  // has no leading number or is out of range, and the loop below turns that into exit status 2.
  const std::map<std::string, std::function<void(const std::string&)>> options = {
      {"--listen", [&](const std::string& v) { cfg.listenAddress = v; }},
      {"--port",
       [&](const std::string& v) { cfg.port = static_cast<std::uint16_t>(std::stoul(v)); }},
      {"--public-url", [&](const std::string& v) { cfg.publicUrl = v; }},
      {"--page-dir", [&](const std::string& v) { cfg.pageDir = v; }},
      {"--storage-dir", [&](const std::string& v) { cfg.storageDir = v; }},
      {"--secret-file", [&](const std::string& v) { cfg.secretFile = v; }},
      {"--shard", [&](const std::string& v) { cfg.shard = v; }},
      {"--threads", [&](const std::string& v) { cfg.threads = std::stoi(v); }},
      {"--upload-max", bytes(cfg.uploadMax)},
      {"--storage-max", bytes(cfg.storageMax)},
      {"--ttl-max", [&](const std::string& v) { cfg.ttlMax = std::stoll(v); }},
      {"--ws-message-max", bytes(cfg.wsMessageMax)},
      {"--pause-above", bytes(cfg.pauseAbove)},
      {"--resume-below", bytes(cfg.resumeBelow)},
      {"--tunnel-buffer-max", bytes(cfg.tunnelBufferMax)},
      {"--miss-burst", [&](const std::string& v) { cfg.missBurst = std::stod(v); }},
      {"--miss-rate", [&](const std::string& v) { cfg.missPerSecond = std::stod(v); }},
      {"--header-timeout", seconds(cfg.headerTimeout)},
      {"--head-timeout", seconds(cfg.headTimeout)},
      {"--idle-timeout", seconds(cfg.idleTimeout)},
      {"--write-timeout", seconds(cfg.writeTimeout)},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The one flag without a value: it must be handled before the lookup, which insists on a
    // following argument.
    if (arg == "--trust-forwarded") {
      cfg.trustForwarded = true;
      continue;
    }
    auto it = options.find(arg);
    if (it == options.end() || i + 1 >= argc) {
      usage();
      return 2;
    }
    try {
      // Consumes the value too, so a value that itself starts with dashes is not read as an
      // option.
      it->second(argv[++i]);
    } catch (const std::exception&) {
      std::fprintf(stderr, "flicklet-relay: bad value for %s\n", arg.c_str());
      return 2;
    }
  }

  // The threads inherit the blocked signals; the main thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must precede server.start(): a thread with these signals unblocked would take the default
  // action, which ends the process before server.stop() can run.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every tunnel and browser is a descriptor: take all the system allows.
  rlimit files{};
  // Raising the soft limit up to the hard one needs no privilege. A failure is not fatal: the
  // relay runs on with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  try {
    relay::Server server(cfg);
    server.start();
    // The port comes from the server, since with --port 0 the system picks it. The flush matters
    // when stdout is a pipe, where the line would otherwise wait in the buffer.
    std::printf("listening on %s:%u\n", cfg.listenAddress.c_str(), unsigned{server.port()});
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  } catch (const std::exception& e) {
    // Status 1 means the server could not be set up or started; 2 is kept for a bad command line.
    std::fprintf(stderr, "flicklet-relay: %s\n", e.what());
    return 1;
  }
  return 0;
}
