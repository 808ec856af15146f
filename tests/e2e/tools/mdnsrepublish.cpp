// Publishes one DNS-SD service through the program's own avahi layer and, on
// each SIGUSR1, puts it up anew under the same name on the next port given:
// the old publication is withdrawn and a new one made at once, as the program
// does when its port changes. Ends on SIGTERM or SIGINT, or after two minutes.
//
//   e2e_mdnsrepublish NAME TYPE PORT[,PORT...] [KEY=VALUE...]
//
// Prints "published NAME on PORT" each time the network accepts one.

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/avahimdnsservice.h"
#include "platform/unixsignalwatcher.h"

namespace {

constexpr int kLifetimeMs = 120000;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: e2e_mdnsrepublish NAME TYPE PORT[,PORT...] [KEY=VALUE...]\n");
    return 2;
  }
  flicklet::MdnsService::PublishRequest request;
  request.name = args.at(0);
  request.type = args.at(1);
  QList<quint16> ports;
  for (const QString& port : args.at(2).split(QLatin1Char(','))) {
    ports << port.toUShort();
  }
  for (const QString& pair : args.mid(3)) {
    request.txt.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
  }

  flicklet::AvahiMdnsService mdns;
  std::unique_ptr<flicklet::MdnsPublication> publication;
  qsizetype next = 0;
  auto publishNext = [&] {
    request.port = ports.at(next++);
    publication.reset();
    publication = mdns.publish(request, [port = request.port](const QString& name) {
      std::printf("published %s on %u\n", qPrintable(name), unsigned(port));
      std::fflush(stdout);
    });
  };
  publishNext();

  flicklet::UnixSignalWatcher signalWatcher({SIGUSR1, SIGTERM, SIGINT});
  QObject::connect(&signalWatcher, &flicklet::UnixSignalWatcher::signalReceived, &app,
                   [&](int signalNumber) {
                     if (signalNumber != SIGUSR1) {
                       QCoreApplication::quit();
                     } else if (next < ports.size()) {
                       publishNext();
                     }
                   });
  QTimer::singleShot(kLifetimeMs, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
