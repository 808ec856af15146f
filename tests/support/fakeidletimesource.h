#pragma once

#include <QList>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/idletimesource.h"

namespace flicklet::test {

// Answers with the idle time the test set, at once; or, while held, keeps
// the requests until answerHeld().
class FakeIdleTimeSource final : public IdleTimeSource {
 public:
  void setIdleTime(IdleTime idle) { m_idle = idle; }
  void setIdle(std::chrono::milliseconds idle) { m_idle = idle; }
  void holdAnswers(bool hold) { m_hold = hold; }
  void answerHeld() {
    const QList<Callback> held = std::exchange(m_held, {});
    for (const Callback& done : held) {
      done(m_idle);
    }
  }
  int requestCount() const { return m_requests; }

  void requestIdleTime(Callback done) override {
    ++m_requests;
    if (m_hold) {
      m_held.append(std::move(done));
      return;
    }
    done(m_idle);
  }

 private:
  IdleTime m_idle = std::chrono::milliseconds(0);
  bool m_hold = false;
  QList<Callback> m_held;
  int m_requests = 0;
};

}  // namespace flicklet::test
