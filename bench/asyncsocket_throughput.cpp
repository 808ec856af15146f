// Throughput of AsyncSocket::writeFile → AsyncSocket::readData over
// 127.0.0.1, against a plain blocking sendfile(2) → recv(2) copy between two
// threads, with the peak RSS growth of each. Prints figures; asserts nothing.
//
//   bench_asyncsocket_throughput [--size BYTES[K|M|G]] [--dir DIR] [--runs N]
//
// The test file (2 GiB unless --size says otherwise) is written once with
// real, incompressible bytes into DIR ($TMPDIR, else /tmp) and reused by
// later runs of the same size.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/asyncsocket.h"
#include "stats.h"

using flicklet::AsyncSocket;

namespace {

// Times two ways of moving one file over a loopback TCP connection and reports the rate and memory
// growth of each. main parses the options, creates or reuses the test file, and then has runPlain
// and runAsync each fill a Result, which it collects per run. runPlain drives both ends with
// blocking calls on two threads, while runAsync receives on a QThread's event loop and sends from
// the calling thread, which has to pump events itself. In both, the clock stops on the receiving
// side. Peak RSS belongs to the whole process, so runs must follow one another and reset it first.
constexpr std::uint64_t kDefaultSize = 2ull * 1024 * 1024 * 1024;
// Size of the recv buffer and the largest piece handed to one sendfile call; the test file is
// generated in blocks of eight of these.
constexpr size_t kChunk = 1024 * 1024;
// Limits the wait loop in runAsync: 10 * 60 * 1000 = 600,000 ms.
constexpr int kRunTimeoutMs = 10 * 60 * 1000;

struct Options {
  std::uint64_t size = kDefaultSize;
  QString dir;
  int runs = 3;
};

// strtoull leaves end on the first character after the digits, and that character alone picks the
// factor: "2G" gives 2 * 1073741824 = 2147483648, a bare "500" stays 500.
std::optional<std::uint64_t> parseSize(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // With no digits to convert, strtoull leaves end at the start of the text.
  if (end == text) {
    return std::nullopt;
  }
  std::uint64_t factor = 1;
  switch (*end) {
    case '\0':
      break;
    case 'k':
    case 'K':
      factor = 1024;
      break;
    case 'm':
    case 'M':
      factor = 1024 * 1024;
      break;
    case 'g':
    case 'G':
      // 1073741824 still fits a 32-bit int; a larger unit would need a 64-bit literal.
      factor = 1024 * 1024 * 1024;
      break;
    default:
      return std::nullopt;
  }
  return std::uint64_t(value) * factor;
}

// An option given last without its value fails the hasValue test and falls to the final else, so
// it is refused just like an unknown argument.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  options.dir = QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--size" && hasValue) {
      const auto size = parseSize(argv[++i]);
      // Zero is refused along with unreadable text, so the rest of the program can count on at
      // least one byte.
      if (!size || *size == 0) {
        return std::nullopt;
      }
      options.size = *size;
    } else if (arg == "--dir" && hasValue) {
      options.dir = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--runs" && hasValue) {
      // atoi turns text without a number into 0, which is raised to 1, so main has at least one
      // run to summarise.
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// VmHWM / VmRSS of this process in KiB.
long statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  // The colon makes the match cover the whole field name, not just a prefix of a longer one.
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key)) {
      // A line such as "VmRSS:   5120 kB" is cut to "5120 kB" and then to its first word, giving
      // 5120.
      return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

// Resets the peak RSS to the current RSS (Linux 4.0 and later).
void resetPeakRss() {
  QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
  // If this file cannot be opened, the old peak stays in place and the growth figures also contain
  // whatever earlier work needed.
  if (clearRefs.open(QIODevice::WriteOnly)) {
    clearRefs.write("5");
  }
}

bool makeTestFile(const QString& path, std::uint64_t size) {
  // An existing file is accepted on its size alone. A missing one reports size 0, which never
  // matches because parseOptions refuses 0; one cut short by an interrupted run is written anew.
  if (QFileInfo(path).size() == qint64(size)) {
    return true;
  }
  std::printf("writing %s (%.1f MiB) ...\n", qPrintable(path), double(size) / (1 << 20));
  std::fflush(stdout);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  std::vector<std::uint64_t> block(8 * kChunk / sizeof(std::uint64_t));
  // The state must not be zero, since xorshift would then yield nothing but zeros. It carries over
  // from block to block, so the blocks differ from each other.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : block) {  // xorshift: incompressible bytes
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    // Cuts the last block to what is left: a 10 MiB file is written as 8 MiB and then 2 MiB.
    const qint64 n = qint64(std::min<std::uint64_t>(block.size() * 8, size - written));
    if (file.write(reinterpret_cast<const char*>(block.data()), n) != n) {
      return false;
    }
    written += std::uint64_t(n);
  }
  // Earlier writes may still sit in QFile's buffer, so a full disk may only show here.
  return file.flush();
}

// Starts out as a failure: a run that returns early hands back ok == false with zero figures, and
// ok turns true only when the full byte count arrived.
struct Result {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reads = 0;
  long rssGrowthKiB = 0;
  bool ok = false;
  // Decimal megabytes, unlike the MiB used for file sizes: 2147483648 bytes in one second give
  // about 2147. A run without a measured time gives 0 instead of dividing by zero.
  double mbPerSecond() const { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }
};

// ---- plain sendfile → recv between two threads ----------------------------

Result runPlain(const QString& path, std::uint64_t size) {
  Result result;
  // The baseline is the current RSS, the level the peak is reset to, so VmHWM minus this value is
  // what the run added.
  const long rssBefore = statusKiB("VmRSS");
  resetPeakRss();

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one; getsockname then writes it back into address,
  // which the sender connects to. Listening before either thread starts means the connection can
  // queue until accept4 is reached.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return result;
  }

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> received{0};
  std::thread receiver([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> buffer(kChunk);
    while (fd >= 0 && received < size) {
      // Zero (peer closed) and negative (error) both end the loop, leaving received below size so
      // that ok becomes false.
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        break;
      }
      received += std::uint64_t(n);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  });
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && file >= 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      off_t offset = 0;
      while (std::uint64_t(offset) < size) {
        const size_t chunk = size_t(std::min<std::uint64_t>(kChunk, size - std::uint64_t(offset)));
        // sendfile advances offset itself, so a partial send resumes where it stopped. A result of
        // 0 means the file ended before size bytes.
        if (::sendfile(fd, file, &offset, chunk) <= 0) {
          break;
        }
      }
    }
    if (file >= 0) {
      ::close(file);
    }
    // Ending the stream makes a receiver that is still short of bytes see recv return 0 instead of
    // waiting for more.
    if (fd >= 0) {
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  });
  // The receiver is joined first so that the time ends with the last byte received and not with
  // the sender's clean-up.
  receiver.join();
  const auto end = std::chrono::steady_clock::now();
  sender.join();
  ::close(listener);

  result.seconds = std::chrono::duration<double>(end - start).count();
  result.bytes = received;
  result.ok = received == size;
  result.rssGrowthKiB = statusKiB("VmHWM") - rssBefore;
  return result;
}

// ---- AsyncSocket::writeFile → AsyncSocket::readData -------------------------

// Listens and discards on its own thread's event loop.
class DiscardingReceiver final : public QObject {
 public:
  explicit DiscardingReceiver(std::uint64_t expected) : m_expected(expected) {}

  // Has to run on the thread this object lives on, because the listener is created here as its
  // child. Asking for port 0 leaves the choice to the system, and localPort tells which it was; 0
  // as the result means failure.
  quint16 listen() {
    m_listener = new AsyncSocket(this);
    QObject::connect(m_listener, &AsyncSocket::newSocketAccepted, this,
                     [this](AsyncSocket* socket) { serve(socket); });
    return m_listener->acceptOnAddress(QHostAddress(QHostAddress::LocalHost), 0)
               ? m_listener->localPort()
               : 0;
  }

  // Written on the receiver's thread and polled from the sender's, hence atomic.
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<bool> finished{false};
  // Not atomic itself: it is set before finished, so a thread that sees finished after a complete
  // transfer also sees this value.
  std::chrono::steady_clock::time_point end;

 private:
  // Keeps one read outstanding at a time: each completion counts its bytes and asks for the next,
  // so the chain needs the first readData below to get going.
  void serve(AsyncSocket* socket) {
    QObject::connect(socket, &AsyncSocket::readCompleted, socket,
                     [this, socket](const QByteArray& data, long) {
                       received += std::uint64_t(data.size());
                       ++reads;
                       if (received >= m_expected) {
                         end = std::chrono::steady_clock::now();
                         finished = true;
                         socket->disconnectNow();
                         return;
                       }
                       socket->readData(-1, 222);
                     });
    // A connection lost early also sets finished, which ends the wait in runAsync at once; the
    // byte count then shows the run as failed.
    QObject::connect(socket, &AsyncSocket::disconnected, socket, [this] { finished = true; });
    socket->readData(-1, 222);
  }

  std::uint64_t m_expected;
  AsyncSocket* m_listener = nullptr;
};

Result runAsync(const QString& path, std::uint64_t size) {
  Result result;
  QThread thread;
  thread.start();
  auto* receiver = new DiscardingReceiver(size);
  // Must precede listen, so that the listening socket is created on the worker thread.
  receiver->moveToThread(&thread);
  quint16 port = 0;
  // Blocks until listen has returned on the worker thread, which is why port can be captured by
  // reference and read right after.
  QMetaObject::invokeMethod(
      receiver, [&] { port = receiver->listen(); }, Qt::BlockingQueuedConnection);
  if (port == 0) {
    receiver->deleteLater();
    thread.quit();
    thread.wait();
    return result;
  }

  const long rssBefore = statusKiB("VmRSS");
  resetPeakRss();
  const auto start = std::chrono::steady_clock::now();
  {
    AsyncSocket sender;
    bool senderFailed = false;
    // Sending starts only once the connection is up, which happens inside the processEvents loop
    // below.
    QObject::connect(&sender, &AsyncSocket::connectedToHost, &sender,
                     [&] { sender.writeFile(path, 0, size, -1, 456); });
    QObject::connect(&sender, &AsyncSocket::willDisconnect, &sender,
                     [&](const flicklet::SocketError& error) {
                       // The receiver hangs up as soon as it has everything, so an orderly close
                       // is the normal end of a run.
                       if (!error.isOrderlyClose()) {
                         std::fprintf(stderr, "sender: %s\n", qPrintable(error.message));
                         senderFailed = true;
                       }
                     });
    if (sender.connectToHost(QStringLiteral("127.0.0.1"), port)) {
      QElapsedTimer limit;
      limit.start();
      // finished is a plain flag set on another thread and wakes nothing here, so it is polled
      // between short rounds of event handling.
      while (!receiver->finished && !senderFailed && limit.elapsed() < kRunTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      }
    }
  }
  result.rssGrowthKiB = statusKiB("VmHWM") - rssBefore;
  result.bytes = receiver->received;
  result.reads = receiver->reads;
  // finished alone proves nothing, as a disconnect sets it too.
  result.ok = receiver->finished && result.bytes == size;
  result.seconds = std::chrono::duration<double>(receiver->end - start).count();

  // The receiver belongs to the worker thread and is deleted there; the thread must have ended
  // before the QThread object goes out of scope.
  receiver->deleteLater();
  thread.quit();
  thread.wait();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--size BYTES[K|M|G]] [--dir DIR] [--runs N]\n", argv[0]);
    return 2;
  }
  // With the size in the name, files of different sizes sit side by side, such as
  // flicklet-bench-2147483648.bin for the default.
  const QString path =
      QDir(options->dir).filePath(QStringLiteral("flicklet-bench-%1.bin").arg(options->size));
  if (!makeTestFile(path, options->size)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  // One untimed pass so both methods read from the page cache.
  runPlain(path, options->size);

  std::printf("file %s, %.1f MiB, %d runs\n", qPrintable(path), double(options->size) / (1 << 20),
              options->runs);
  std::printf("%-6s %-12s %12s %16s\n", "run", "method", "MB/s", "peak RSS +MiB");
  std::vector<double> plainRates;
  std::vector<double> asyncRates;
  long plainRss = 0;
  long asyncRss = 0;
  std::uint64_t asyncReads = 0;
  for (int run = 1; run <= options->runs; ++run) {
    // A then B, B then A: neither method always runs on the warmer machine.
    Result plain;
    Result async;
    if (run % 2 == 1) {
      plain = runPlain(path, options->size);
      async = runAsync(path, options->size);
    } else {
      async = runAsync(path, options->size);
      plain = runPlain(path, options->size);
    }
    // Stopping at the first failure keeps both rate lists the same length, with equal positions
    // from the same run, as the ratio needs.
    if (!plain.ok || !async.ok) {
      std::fprintf(stderr, "run %d failed: plain %llu, async %llu of %llu bytes\n", run,
                   static_cast<unsigned long long>(plain.bytes),
                   static_cast<unsigned long long>(async.bytes),
                   static_cast<unsigned long long>(options->size));
      return 1;
    }
    std::printf("%-6d %-12s %12.0f %16.1f\n", run, "sendfile", plain.mbPerSecond(),
                double(plain.rssGrowthKiB) / 1024);
    std::printf("%-6d %-12s %12.0f %16.1f\n", run, "AsyncSocket", async.mbPerSecond(),
                double(async.rssGrowthKiB) / 1024);
    plainRates.push_back(plain.mbPerSecond());
    asyncRates.push_back(async.mbPerSecond());
    plainRss = std::max(plainRss, plain.rssGrowthKiB);
    asyncRss = std::max(asyncRss, async.rssGrowthKiB);
    asyncReads += async.reads;
  }
  const flicklet::bench::Spread plainSpread = flicklet::bench::spreadOf(plainRates);
  const flicklet::bench::Spread asyncSpread = flicklet::bench::spreadOf(asyncRates);
  const flicklet::bench::Spread ratio = flicklet::bench::ratioOf(asyncRates, plainRates);
  std::printf("\nmedian (min-max) of %d alternating runs, MB/s:\n", options->runs);
  std::printf("plain sendfile->recv : %s, peak RSS growth %.1f MiB\n",
              flicklet::bench::describe(plainSpread).c_str(), double(plainRss) / 1024);
  std::printf("AsyncSocket          : %s, peak RSS growth %.1f MiB\n",
              flicklet::bench::describe(asyncSpread).c_str(), double(asyncRss) / 1024);
  // Total KiB over all runs divided by the number of reads: three runs of 2 GiB are 6291456 KiB,
  // so 98304 reads would average 64 KiB. The lower bound of 1 avoids a division by zero.
  std::printf("AsyncSocket reads    : %.0f KiB each on average\n",
              double(options->size) * options->runs / 1024 /
                  double(std::max<std::uint64_t>(asyncReads, 1)));
  std::printf("AsyncSocket / plain  : %s (target >= 0.90, RSS growth < 64 MiB)\n",
              flicklet::bench::describe(ratio, 2).c_str());
  return 0;
}
