/*
 * Records each alert request, then lets the mode decide when its continuation runs. Synchronous
 * and Queued take their answer from the script at show time, while Held takes it in
 * answerPending(), so an answer queued after a held alert was shown can still apply to it.
 */
#include "scriptedalertpresenter.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <utility>

namespace flicklet::test {

ScriptedAlertPresenter::ScriptedAlertPresenter(Mode mode) : m_mode(mode) {}

ScriptedAlertPresenter::~ScriptedAlertPresenter() = default;

void ScriptedAlertPresenter::queueAnswer(AlertAnswer answer) {
  m_script.enqueue(answer);
}

void ScriptedAlertPresenter::queueAnswer(int buttonIndex, bool checkboxChecked) {
  m_script.enqueue(AlertAnswer{buttonIndex, checkboxChecked});
}

void ScriptedAlertPresenter::queueButton(const QString& buttonTitle, bool checkboxChecked) {
  m_script.enqueue(std::pair<QString, bool>(buttonTitle, checkboxChecked));
}

QStringList ScriptedAlertPresenter::titles() const {
  QStringList out;
  for (const AlertRequest& r : m_requests) {
    out.append(r.title);
  }
  return out;
}

// Uses up one script entry per call. A title becomes its position in the request's buttons:
// "Cancel" in [OK, Cancel] gives index 1.
AlertAnswer ScriptedAlertPresenter::nextAnswerFor(const AlertRequest& request) {
  if (m_script.isEmpty()) {
    return AlertAnswer{};
  }
  const Script script = m_script.dequeue();
  if (const auto* answer = std::get_if<AlertAnswer>(&script)) {
    return *answer;
  }
  const auto& [title, checked] = std::get<std::pair<QString, bool>>(script);
  const auto index = int(request.buttons.indexOf(title));
  // The failure does not end the test, so the continuation still receives index -1.
  if (index < 0) {
    ADD_FAILURE() << "alert \"" << request.title.toStdString() << "\" has no button \""
                  << title.toStdString()
                  << "\" (buttons: " << request.buttons.join(QStringLiteral(", ")).toStdString()
                  << ")";
  }
  return AlertAnswer{index, checked};
}

void ScriptedAlertPresenter::showAlert(const AlertRequest& request, Continuation done) {
  m_requests.append(request);
  switch (m_mode) {
    case Mode::Synchronous: {
      const AlertAnswer answer = nextAnswerFor(request);
      if (done) {
        done(answer);
      }
      break;
    }
    case Mode::Queued: {
      const AlertAnswer answer = nextAnswerFor(request);
      // The answer is already fixed here; the zero timer only delays the continuation until the
      // event loop runs.
      QTimer::singleShot(0, &m_context, [answer, done = std::move(done)] {
        if (done) {
          done(answer);
        }
      });
      break;
    }
    case Mode::Held:
      m_pending.enqueue(Pending{request, std::move(done)});
      break;
  }
}

void ScriptedAlertPresenter::answerPending() {
  if (m_pending.isEmpty()) {
    ADD_FAILURE() << "no alert is waiting for an answer";
    return;
  }
  // Leaves the queue before the continuation runs, so pendingCount() no longer includes it and an
  // alert shown from there in Held mode waits behind the others.
  Pending pending = m_pending.dequeue();
  const AlertAnswer answer = nextAnswerFor(pending.request);
  if (pending.done) {
    pending.done(answer);
  }
}

}  // namespace flicklet::test
