// Aggregate download speed of the link server against nginx serving the same
// file on loopback, for 1 and for 10 parallel downloads (curl to /dev/null).
//
//   bench_linkserver [--size-mib N] [--rounds N] [--dir DIR]
//
// Flicklet and nginx take turns round by round (each goes first in every other
// round); prints every round, then the medians with min-max and the median of
// the per-round ratios Flicklet / nginx.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "../stats.h"
#include "../testfile.h"
#include "browsershare/browserdropserver.h"
#include "platform/clock.h"

namespace {

// Serves one generated file from two HTTP servers and times curl processes fetching it from each.
// main shares the file through a BrowserDropServer in this process and starts nginx as a child on
// a port from freeLoopbackPort, which binds to port 0 and reads back the kernel's choice. For each
// level of parallelism, rate turns the wall time from timeDownloads into an aggregate speed, and
// the two speeds of a round are stored at the same index. The temporary directory is declared
// before both servers, so it is removed after they are gone.
quint16 freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const quint16 port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Wall time of `parallel` simultaneous downloads of url, in seconds; negative on failure.
double timeDownloads(const QString& url, int parallel, qint64 size) {
  // QProcess can be neither copied nor moved, so the vector holds pointers.
  std::vector<std::unique_ptr<QProcess>> clients;
  QElapsedTimer timer;
  timer.start();
  // All clients are started before any is waited for, so that they overlap; the time includes
  // launching them.
  for (int i = 0; i < parallel; ++i) {
    auto p = std::make_unique<QProcess>();
    // The body goes to /dev/null while -w prints the number of bytes received on standard output,
    // to be checked below. -f turns an HTTP error status into a non-zero exit code.
    p->start(QStringLiteral("curl"),
             {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("600"),
              QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
              QStringLiteral("%{size_download}"), url});
    clients.push_back(std::move(p));
  }
  for (auto& p : clients) {
    // The wait is 10 s longer than curl's own 600 s limit, so curl gives up first and reports it.
    // Comparing the byte count also catches a short or different answer.
    if (!p->waitForFinished(610000) || p->exitCode() != 0 ||
        p->readAllStandardOutput().toLongLong() != size) {
      return -1;
    }
  }
  // The order of waiting does not matter: the loop ends when the slowest client has finished.
  return timer.nsecsElapsed() / 1e9;
}

// Aggregate MB/s of one round of `parallel` downloads; negative on failure.
double rate(const QString& url, int parallel, qint64 size) {
  const double seconds = timeDownloads(url, parallel, size);
  // Ten downloads of 1 GiB in 5 s count as 10 * 1073.7 / 5, about 2147 MB/s.
  return seconds > 0 ? parallel * (double(size) / 1e6) / seconds : -1;
}

// Owns one nginx process and its port. start may fail after the process is already running; the
// destructor stops it in that case too.
struct Nginx {
  QProcess process;
  quint16 port = 0;
  bool start(const QString& prefix, const QString& root) {
    port = freeLoopbackPort();
    // nginx does not create the folder of its error log, and the configuration file below needs
    // the prefix folder to exist.
    QDir().mkpath(prefix + QStringLiteral("/logs"));
    QFile conf(prefix + QStringLiteral("/nginx.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
      return false;
    }
    // With "daemon off" nginx stays the direct child, so terminate reaches the real master
    // process. The pid, log and temporary paths all lie under prefix, away from a system-wide
    // nginx. The temporary stream writes out its text at the end of this statement, before conf is
    // closed.
    QTextStream(&conf) << "daemon off;\nworker_processes auto;\npid " << prefix
                       << "/nginx.pid;\nerror_log " << prefix << "/logs/error.log;\n"
                       << "events { worker_connections 256; }\n"
                       << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                       << "  client_body_temp_path " << prefix << "/body;\n"
                       << "  proxy_temp_path " << prefix << "/proxy;\n"
                       << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
                       << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
                       << "  scgi_temp_path " << prefix << "/scgi;\n"
                       << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
    conf.close();
    // nginx's messages go straight to the bench's own output.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/usr/sbin/nginx"),
                  {QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf.fileName()});
    if (!process.waitForStarted(5000)) {
      return false;
    }
    // A started process is not yet a listening one, so it is probed up to 100 times with 50 ms
    // between attempts.
    for (int i = 0; i < 100; ++i) {
      QProcess probe;
      probe.start(QStringLiteral("curl"),
                  {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                   QStringLiteral("http://127.0.0.1:%1/").arg(port)});
      probe.waitForFinished(2000);
      if (probe.exitCode() == 0 || probe.exitCode() == 22) {  // up (22: 403/404 for "/")
        return true;
      }
      QThread::msleep(50);
    }
    return false;
  }
  // Asks nginx to exit and gives it up to 5 s.
  ~Nginx() {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      process.waitForFinished(5000);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 sizeMiB = 1024;
  int rounds = 7;
  QString dir;
  const QStringList args = app.arguments();
  // The bound leaves room for a value after each option, so args[++i] stays in range; other
  // arguments are skipped.
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--size-mib")) {
      sizeMiB = args[++i].toLongLong();
    } else if (args[i] == QLatin1String("--rounds")) {
      rounds = args[++i].toInt();
    } else if (args[i] == QLatin1String("--dir")) {
      dir = args[++i];
    }
  }
  QTemporaryDir tmp(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-linkserver-XXXXXX")
                                  : dir + QStringLiteral("/bench-linkserver-XXXXXX"));
  const QString root = tmp.filePath(QStringLiteral("www"));
  QDir().mkpath(root);
  // nginx's workers run as an unprivileged user when started by root.
  const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  QFile::setPermissions(tmp.path(), readable);
  QFile::setPermissions(root, readable);
  const QString file = root + QStringLiteral("/big.bin");
  const qint64 size = sizeMiB * 1024 * 1024;
  std::fprintf(stderr, "writing %lld MiB test file...\n", static_cast<long long>(sizeMiB));
  if (!flicklet::bench::writeTestFile(file, size) ||
      !QFile::setPermissions(
          file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return 1;
  }

  flicklet::SystemClock clock;
  flicklet::BrowserDropServer::Options options;
  // The server gets only a pointer, so clock is declared first and outlives it.
  options.clock = &clock;
  options.temporaryDirectory = tmp.filePath(QStringLiteral("private/"));
  options.addressSource = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
  flicklet::BrowserDropServer server(options);
  // A separate done flag is needed because an empty link is also an answer, meaning that sharing
  // failed.
  std::optional<QUrl> link;
  bool done = false;
  server.shareFiles({file}, &app, [&](const std::optional<QUrl>& l) {
    link = l;
    done = true;
  });
  // Runs this thread's event loop until the callback has come; link and done are captured by
  // reference and stay in scope throughout.
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  if (!link) {
    std::fprintf(stderr, "the link server gave no link\n");
    return 1;
  }
  const QString flickletURL =
      QStringLiteral("http://127.0.0.1:%1/api/blob/%2").arg(link->port()).arg(link->path().mid(1));

  Nginx nginx;
  if (!nginx.start(tmp.filePath(QStringLiteral("nginx")), root)) {
    std::fprintf(stderr, "cannot start nginx\n");
    return 1;
  }
  const QString nginxURL = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(nginx.port);

  std::printf("file %lld MiB, %d alternating rounds, curl clients on loopback\n",
              static_cast<long long>(sizeMiB), rounds);
  for (const int parallel : {1, 10}) {
    // Fresh lists for each level, so results for 1 and 10 downloads are never mixed.
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 1; round <= rounds; ++round) {
      // Flicklet first in odd rounds, nginx first in even ones.
      const bool oursFirst = round % 2 == 1;
      const double first = rate(oursFirst ? flickletURL : nginxURL, parallel, size);
      const double second = rate(oursFirst ? nginxURL : flickletURL, parallel, size);
      // Undoes the swap: a is Flicklet's speed and b is nginx's, whichever ran first.
      const double a = oursFirst ? first : second;
      const double b = oursFirst ? second : first;
      // rate reports failure as -1. Ending here keeps such a value out of the medians and the two
      // lists paired.
      if (a <= 0 || b <= 0) {
        std::fprintf(stderr, "round %d, %d parallel: a download failed\n", round, parallel);
        return 1;
      }
      ours.push_back(a);
      theirs.push_back(b);
      std::printf("%2d parallel, round %d: flicklet %8.0f MB/s   nginx %8.0f MB/s\n", parallel,
                  round, a, b);
      std::fflush(stdout);
    }
    std::printf("%2d parallel, median (min-max): flicklet %s MB/s   nginx %s MB/s   ratio %s\n",
                parallel, flicklet::bench::describe(flicklet::bench::spreadOf(ours)).c_str(),
                flicklet::bench::describe(flicklet::bench::spreadOf(theirs)).c_str(),
                flicklet::bench::describe(flicklet::bench::ratioOf(ours, theirs), 2).c_str());
    std::fflush(stdout);
  }
  return 0;
}
