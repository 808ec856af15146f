#pragma once

#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <variant>

#include "platform/alerts.h"

namespace flicklet::test {

// Records every alert and answers it from a queue of scripted answers; with
// the queue empty it answers button 0. Answers come at once (inside
// showAlert), queued to the event loop, or only when the test calls
// answerPending().
class ScriptedAlertPresenter final : public AlertPresenter {
 public:
  enum class Mode { Synchronous, Queued, Held };

  explicit ScriptedAlertPresenter(Mode mode = Mode::Synchronous);
  ~ScriptedAlertPresenter() override;

  void showAlert(const AlertRequest& request, Continuation done) override;

  void setMode(Mode mode) { m_mode = mode; }
  void queueAnswer(AlertAnswer answer);
  void queueAnswer(int buttonIndex, bool checkboxChecked = false);
  // Answers with the button of that title; a request without it fails the test.
  void queueButton(const QString& buttonTitle, bool checkboxChecked = false);

  const QList<AlertRequest>& requests() const { return m_requests; }
  qsizetype count() const { return m_requests.size(); }
  AlertRequest last() const { return m_requests.isEmpty() ? AlertRequest{} : m_requests.last(); }
  QStringList titles() const;
  void clear() { m_requests.clear(); }

  // Held mode: alerts shown and not yet answered, and answering the oldest.
  qsizetype pendingCount() const { return m_pending.size(); }
  void answerPending();

 private:
  using Script = std::variant<AlertAnswer, std::pair<QString, bool>>;
  struct Pending {
    AlertRequest request;
    Continuation done;
  };

  AlertAnswer nextAnswerFor(const AlertRequest& request);

  Mode m_mode;
  QList<AlertRequest> m_requests;
  QQueue<Script> m_script;
  QQueue<Pending> m_pending;
  QObject m_context;  // queued answers die with the presenter
};

}  // namespace flicklet::test
