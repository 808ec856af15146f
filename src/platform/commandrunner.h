#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace flicklet {

// What a tool wrote, standard output and standard error in one stream as
// the tool wrote them, read as UTF-8.
struct CommandResult {
  QString output;
  bool started = false;    // false: the tool could not be started
  bool timedOut = false;   // killed when its time ran out
  bool truncated = false;  // killed when its output reached the limit
};

// Runs tools off the calling thread: the program and its arguments are an
// argument list (never a shell), each run bounded in time and output size,
// one run at a time on an owned worker thread. The result comes on the
// thread that made the runner. Destroying the runner kills a running tool
// and drops the results not yet delivered.
class CommandRunner final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CommandRunner)

 public:
  struct Limits {
    std::chrono::milliseconds timeout{10000};
    qsizetype maxOutputBytes = 1 << 20;
  };
  using Callback = std::function<void(const CommandResult&)>;

  explicit CommandRunner(QObject* parent = nullptr);
  ~CommandRunner() override;

  // done runs unless context (when given) is gone by then.
  void runCommand(const QString& path, const QStringList& arguments, QObject* context,
                  Callback done, Limits limits);
  void runCommand(const QString& path, const QStringList& arguments, QObject* context,
                  Callback done) {
    runCommand(path, arguments, context, std::move(done), Limits{});
  }

  // The run itself, blocking the calling thread; stop (when given) is polled
  // and kills the tool when it turns true.
  static CommandResult run(const QString& path, const QStringList& arguments, Limits limits,
                           const std::atomic<bool>* stop = nullptr);

 signals:
  void commandFinished(quint64 job, const flicklet::CommandResult& result);

 private:
  struct Pending {
    QPointer<QObject> context;
    bool hasContext = false;
    Callback done;
  };
  void handleCommandFinished(quint64 job, const CommandResult& result);

  QThread m_thread;
  QObject* m_worker = nullptr;  // lives on m_thread
  std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
  QHash<quint64, Pending> m_pending;
  quint64 m_nextJob = 1;
};

}  // namespace flicklet

Q_DECLARE_METATYPE(flicklet::CommandResult)
