#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <vector>

namespace flicklet::test {

// One recorded call: the method's name and its arguments.
struct RecordedCall {
  QString name;
  QVariantList args;
};

// Base of the recording fakes: every call of the faked interface is kept in
// order, so a test can assert "updateServices was handed these entries".
class CallRecorder {
 public:
  const std::vector<RecordedCall>& calls() const { return m_calls; }
  std::vector<RecordedCall> callsNamed(const QString& name) const {
    std::vector<RecordedCall> result;
    for (const auto& call : m_calls) {
      if (call.name == name) {
        result.push_back(call);
      }
    }
    return result;
  }
  int count(const QString& name) const { return static_cast<int>(callsNamed(name).size()); }
  // The arguments of the last call of that name (empty when there was none).
  QVariantList lastArgs(const QString& name) const {
    const auto named = callsNamed(name);
    return named.empty() ? QVariantList{} : named.back().args;
  }
  void clearCalls() { m_calls.clear(); }

 protected:
  void record(const QString& name, QVariantList args = {}) {
    m_calls.push_back({name, std::move(args)});
  }

 private:
  std::vector<RecordedCall> m_calls;
};

}  // namespace flicklet::test
