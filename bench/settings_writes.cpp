// What the settings store costs the main thread on the receive road: each
// round stores what one received file changes (the transfer count, the last
// file's place, the send road's cancel flag) and lets the event loop turn,
// as a run of received files does. Compared with writing the file after
// every change (a flush per change), which is what a store without
// coalescing does. Prints figures; asserts nothing.
//
//   bench_settings_writes [--rounds N] [--runs N] [--dir DIR]
//
// DIR ($TMPDIR, else /tmp) holds the settings file: its file system decides
// what a write costs (fsync on rename).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/settings.h"
#include "stats.h"

using flicklet::Settings;
namespace settingkeys = flicklet::settingkeys;

namespace {

struct Options {
  int rounds = 100;
  int runs = 5;
  QString dir;
};

struct Figures {
  double mainThreadMs = 0;  // time spent in the store's calls and its writes
  double writes = 0;
};

// The round's changes; flushEach writes after every one of them.
Figures run(const QString& path, int rounds, bool flushEach) {
  Settings settings{path};
  // A document of a used installation's size.
  for (int i = 0; i < 40; ++i) {
    settings.setString(QStringLiteral("stored %1").arg(i), QString(40, QLatin1Char('x')));
  }
  settings.flush();
  const quint64 before = settings.writeCount();
  QElapsedTimer inStore;
  qint64 ns = 0;
  const auto timed = [&](auto&& step) {
    inStore.start();
    step();
    if (flushEach) {
      settings.flush();
    }
    ns += inStore.nsecsElapsed();
  };
  for (int i = 0; i < rounds; ++i) {
    timed([&] { settings.set(settingkeys::setSCPCancelled, true); });
    timed([&] { settings.set(settingkeys::totalTransferCount, i + 1); });
    timed([&] {
      settings.set(settingkeys::locationToWriteData,
                   QStringLiteral("/home/u/Downloads/f%1").arg(i));
    });
    timed([&] { settings.set(settingkeys::setSCPCancelled, false); });
    // The event loop turns between files; a write the store holds back runs here.
    inStore.start();
    QCoreApplication::processEvents();
    ns += inStore.nsecsElapsed();
  }
  inStore.start();
  settings.flush();
  ns += inStore.nsecsElapsed();
  return {double(ns) / 1e6, double(settings.writeCount() - before)};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      options.runs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      options.dir = QString::fromLocal8Bit(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--runs N] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  if (options.rounds < 1 || options.runs < 1) {
    std::fprintf(stderr, "--rounds and --runs take a positive number\n");
    return 2;
  }
  const QTemporaryDir dir(options.dir.isEmpty()
                              ? QDir::tempPath() + QStringLiteral("/settings-XXXXXX")
                              : options.dir + QStringLiteral("/settings-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder for the settings file\n");
    return 1;
  }
  std::vector<double> coalescedMs, coalescedWrites, eachMs, eachWrites;
  for (int r = 0; r < options.runs; ++r) {
    const Figures coalesced =
        run(dir.filePath(QStringLiteral("c%1.json").arg(r)), options.rounds, false);
    const Figures each = run(dir.filePath(QStringLiteral("e%1.json").arg(r)), options.rounds, true);
    coalescedMs.push_back(coalesced.mainThreadMs);
    coalescedWrites.push_back(coalesced.writes);
    eachMs.push_back(each.mainThreadMs);
    eachWrites.push_back(each.writes);
  }
  using flicklet::bench::describe;
  using flicklet::bench::spreadOf;
  std::printf("%d received files' settings changes, %d runs, file in %s\n", options.rounds,
              options.runs, qPrintable(QFileInfo(dir.path()).absolutePath()));
  std::printf("  coalesced:            main thread %s ms, writes %s\n",
              describe(spreadOf(coalescedMs), 1).c_str(),
              describe(spreadOf(coalescedWrites)).c_str());
  std::printf("  a write per change:   main thread %s ms, writes %s\n",
              describe(spreadOf(eachMs), 1).c_str(), describe(spreadOf(eachWrites)).c_str());
  return 0;
}
