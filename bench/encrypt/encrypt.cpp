// Encrypting a file into an encrypted drop (the ciphertext format of global
// links) against `openssl speed -evp aes-256-gcm` on one core, alternating
// the two, on tmpfs by default.
//
//   bench_encrypt [--size-mib N] [--rounds N] [--dir DIR] [--no-huge]
//
// Run as root, every round measures the same again on a tmpfs of its own
// mounted with huge=within_size (in a private mount namespace, gone when the
// bench ends), where filling fresh pages costs a fault per 2 MiB instead of
// per 4 KiB. Prints each round's figures, then the medians and the ratios to
// the cipher alone on one core.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../stats.h"
#include "../testfile.h"
#include "browsershare/encrypteddrop.h"

namespace {

using flicklet::EncryptedDrops;

// Bytes per second of one core sealing 1 MiB buffers, as openssl reports it
// (in 1000s of bytes per second); 0 when it cannot run.
double opensslOneCore() {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"),
                 QStringLiteral("-bytes"), QStringLiteral("1048576"), QStringLiteral("-seconds"),
                 QStringLiteral("2")});
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
    return 0;
  }
  const QStringList lines = QString::fromUtf8(openssl.readAllStandardOutput()).split('\n');
  for (const QString& line : lines) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^AES-256-GCM\\s+([0-9.]+)k\\s*$")).match(line.trimmed());
    if (m.hasMatch()) {
      return m.captured(1).toDouble() * 1000.0;
    }
  }
  return 0;
}

// Bytes of plaintext per second; 0 on failure. The ciphertext is removed.
// Without `sized` the output's size is not known beforehand, so it is
// written with pwrite instead of being reserved and sealed in place.
double encryptOnce(const QString& plain, const QString& tunnel, qint64 size, int threads,
                   bool sized = true) {
  QElapsedTimer timer;
  timer.start();
  const auto drop = [&] {
    if (sized) {
      return EncryptedDrops::makeEncryptedDrop(plain, tunnel, threads);
    }
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly)) {
      return EncryptedDrops::makeEncryptedDrop(plain, tunnel, threads);
    }
    const int fd = in.handle();
    return EncryptedDrops::encryptSource(
        [fd](char* buffer, size_t length, off_t offset) {
          return ::pread(fd, buffer, length, offset);
        },
        QStringLiteral("plain.bin"), tunnel, threads);
  }();
  const qint64 ns = timer.nsecsElapsed();
  if (!drop) {
    return 0;
  }
  QFile::remove(drop->ciphertextURL);
  return static_cast<double>(size) / (static_cast<double>(ns) / 1e9);
}

// The same road with no cipher at all: reserve the output (fallocate), map
// it and pread the plaintext into it on `threads` threads, then unmap it.
// Bytes per second; 0 on failure. What tmpfs allows this road at best on
// this machine.
double ceilingOnce(const QString& plain, const QString& dir, qint64 size, int threads) {
  const QByteArray out = QFile::encodeName(QDir(dir).filePath(QStringLiteral("ceiling.bin")));
  QElapsedTimer timer;
  timer.start();
  const int in = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
  const int fd = ::open(out.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && fd >= 0 && ::fallocate(fd, 0, 0, size) == 0;
  void* mapping =
      ok ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
         : MAP_FAILED;
  ok = ok && mapping != MAP_FAILED;
  if (ok) {
    std::atomic<qint64> next{0};
    std::atomic<bool> shortRead{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&] {
        constexpr qint64 kChunk = EncryptedDrops::kChunkBytes;
        for (qint64 at = next.fetch_add(kChunk); at < size; at = next.fetch_add(kChunk)) {
          const size_t n = static_cast<size_t>(std::min(kChunk, size - at));
          if (::pread(in, static_cast<char*>(mapping) + at, n, at) != static_cast<ssize_t>(n)) {
            shortRead.store(true);
          }
        }
      });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    ::munmap(mapping, static_cast<size_t>(size));
    ok = !shortRead.load();
  }
  for (const int open : {in, fd}) {
    if (open >= 0) {
      ::close(open);
    }
  }
  // Removed untimed, as the drops are.
  const qint64 ns = timer.nsecsElapsed();
  ::unlink(out.constData());
  return ok ? static_cast<double>(size) / (static_cast<double>(ns) / 1e9) : 0;
}

// A tmpfs with huge pages in a private mount namespace; its folder, or
// empty (with a line saying why) when that cannot be had. Called before any
// thread starts: a process of several threads cannot leave its namespace.
std::string mountHugeTmpfs() {
  if (::geteuid() != 0) {
    std::printf("not root: no tmpfs with huge pages (the plain tmpfs only)\n");
    return {};
  }
  char folder[] = "/tmp/flicklet-bench-huge-XXXXXX";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mkdtemp(folder) == nullptr) {
    std::printf("no private mount namespace: %s\n", std::strerror(errno));
    return {};
  }
  if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "huge=within_size,mode=0700") != 0) {
    std::printf("cannot mount a tmpfs with huge=within_size: %s\n", std::strerror(errno));
    ::rmdir(folder);
    return {};
  }
  return folder;
}

// The one-minute load average, for the reader to judge the noise.
double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) {
      load = 0;
    }
    std::fclose(f);
  }
  return load;
}

// One folder the drops are measured in, with its own plaintext.
struct Road {
  QString name;
  QString dir;
  QString plain;
  QString tunnel;
  std::vector<double> one, many, written, ceiling;
};

}  // namespace

int main(int argc, char** argv) {
  bool huge = true;
  for (int i = 1; i < argc; ++i) {
    huge = huge && std::strcmp(argv[i], "--no-huge") != 0;
  }
  const std::string hugeDir = huge ? mountHugeTmpfs() : std::string();
  QCoreApplication app(argc, argv);
  qint64 sizeMiB = 1024;
  int rounds = 5;
  QString dir =
      QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  const QStringList args =
      app.arguments().filter(QRegularExpression(QStringLiteral("^(?!--no-huge$)")));
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--size-mib")) {
      sizeMiB = args[i + 1].toLongLong();
    } else if (args[i] == QLatin1String("--rounds")) {
      rounds = args[i + 1].toInt();
    } else if (args[i] == QLatin1String("--dir")) {
      dir = args[i + 1];
    }
  }
  QTemporaryDir work(QDir(dir).filePath(QStringLiteral("flicklet-bench-encrypt-XXXXXX")));
  if (!work.isValid() || sizeMiB < 1 || rounds < 1) {
    std::fprintf(stderr, "cannot set up in %s\n", qPrintable(dir));
    return 1;
  }
  const qint64 size = sizeMiB * 1048576;
  std::vector<Road> roads;
  roads.push_back({QStringLiteral("plain"), work.path(), {}, {}, {}, {}, {}, {}});
  if (!hugeDir.empty()) {
    roads.push_back(
        {QStringLiteral("huge pages"), QString::fromStdString(hugeDir), {}, {}, {}, {}, {}, {}});
  }
  for (Road& road : roads) {
    road.plain = QDir(road.dir).filePath(QStringLiteral("plain.bin"));
    road.tunnel = QDir(road.dir).filePath(QStringLiteral("FlickletTunnel"));
    if (!flicklet::bench::writeTestFile(road.plain, size)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(road.plain));
      return 1;
    }
  }
  const int parallel = std::clamp(QThread::idealThreadCount(), 1, 8);
  std::printf("encrypting %lld MiB in %s%s%s; %d cores, parallel sealing on %d threads\n",
              static_cast<long long>(sizeMiB), qPrintable(dir),
              hugeDir.empty() ? "" : " and on a tmpfs with huge pages at ", hugeDir.c_str(),
              QThread::idealThreadCount(), parallel);
  for (const Road& road : roads) {
    encryptOnce(road.plain, road.tunnel, size, 1);  // warms the page cache and the folder
  }
  std::vector<double> cipher;
  // The methods take turns at going first: the cipher alone, then each
  // road's four.
  const int methods = 1 + 4 * static_cast<int>(roads.size());
  for (int round = 1; round <= rounds; ++round) {
    for (int k = 0; k < methods; ++k) {
      const int m = (round + k) % methods;
      if (m == 0) {
        cipher.push_back(opensslOneCore());
        continue;
      }
      Road& road = roads[static_cast<size_t>((m - 1) / 4)];
      switch ((m - 1) % 4) {
        case 0:
          road.one.push_back(encryptOnce(road.plain, road.tunnel, size, 1));
          break;
        case 1:
          road.many.push_back(encryptOnce(road.plain, road.tunnel, size, parallel));
          break;
        case 2:
          road.written.push_back(encryptOnce(road.plain, road.tunnel, size, parallel, false));
          break;
        default:
          road.ceiling.push_back(ceilingOnce(road.plain, road.dir, size, parallel));
          break;
      }
    }
    std::printf("round %d (load %.1f): openssl one core %6.0f MB/s\n", round, loadAverage(),
                cipher.back() / 1e6);
    for (const Road& road : roads) {
      std::printf(
          "  %-10s drop 1 thread %6.0f MB/s   drop %d threads %6.0f MB/s   same, pwrite road "
          "%6.0f MB/s   no cipher %6.0f MB/s\n",
          qPrintable(road.name), road.one.back() / 1e6, parallel, road.many.back() / 1e6,
          road.written.back() / 1e6, road.ceiling.back() / 1e6);
    }
    std::fflush(stdout);
  }
  namespace fb = flicklet::bench;
  const auto mbs = [](std::vector<double> v) {
    for (double& x : v) {
      x /= 1e6;
    }
    return fb::describe(fb::spreadOf(std::move(v)));
  };
  std::printf("median (min-max), MB/s: openssl one core %s\n", mbs(cipher).c_str());
  for (const Road& road : roads) {
    std::printf("  %-10s drop 1 thread %s   drop %d threads %s   pwrite road %s   no cipher %s\n",
                qPrintable(road.name), mbs(road.one).c_str(), parallel, mbs(road.many).c_str(),
                mbs(road.written).c_str(), mbs(road.ceiling).c_str());
  }
  std::printf("ratio to openssl one core (median of the rounds' ratios, min-max):\n");
  for (const Road& road : roads) {
    std::printf("  %-10s 1 thread %s, %d threads %s (target >= 2), pwrite road %s, no cipher %s\n",
                qPrintable(road.name), fb::describe(fb::ratioOf(road.one, cipher), 2).c_str(),
                parallel, fb::describe(fb::ratioOf(road.many, cipher), 2).c_str(),
                fb::describe(fb::ratioOf(road.written, cipher), 2).c_str(),
                fb::describe(fb::ratioOf(road.ceiling, cipher), 2).c_str());
  }
  std::printf("load average at the end %.1f\n", loadAverage());
  if (!hugeDir.empty()) {
    for (const Road& road : roads) {
      QFile::remove(road.plain);
    }
    ::umount2(hugeDir.c_str(), MNT_DETACH);
    ::rmdir(hugeDir.c_str());
  }
  return 0;
}
