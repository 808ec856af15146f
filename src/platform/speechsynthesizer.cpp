/*
 * Looks the program up on each call and starts it detached, so true means started, not finished
 * speaking.
 */
#include "platform/speechsynthesizer.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

EspeakSpeechSynthesizer::EspeakSpeechSynthesizer(QString program) : m_program(std::move(program)) {}

bool EspeakSpeechSynthesizer::speak(const QString& text) {
  const QString program = QStandardPaths::findExecutable(m_program);
  if (program.isEmpty() || text.isEmpty()) {
    qCDebug(lcPlatform).noquote() << "Nothing spoken:" << m_program << "is not installed";
    return false;
  }
  // After "--", a text beginning with a dash is not taken as an option.
  return QProcess::startDetached(program, {QStringLiteral("--"), text});
}

}  // namespace flicklet
