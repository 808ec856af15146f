#pragma once

#include <QString>

namespace flicklet {

// Speaks a short text aloud, without waiting for the end.
class SpeechSynthesizer {
 public:
  SpeechSynthesizer() = default;
  virtual ~SpeechSynthesizer() = default;
  SpeechSynthesizer(const SpeechSynthesizer&) = delete;
  SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

  // False when nothing speaks; that is no error.
  virtual bool speak(const QString& text) = 0;
};

// espeak-ng with the text as an argument after "--", when it is installed;
// silent without it.
class EspeakSpeechSynthesizer final : public SpeechSynthesizer {
 public:
  explicit EspeakSpeechSynthesizer(QString program = QStringLiteral("espeak-ng"));
  bool speak(const QString& text) override;

 private:
  const QString m_program;
};

}  // namespace flicklet
