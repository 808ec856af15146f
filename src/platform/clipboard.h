#pragma once

#include <QObject>
#include <QString>

class QClipboard;  // NOLINT(cppcoreguidelines-virtual-class-destructor): Qt owns its lifetime

namespace flicklet {

// The general pasteboard: the desktop's CLIPBOARD selection as plain text,
// with a change counter of our own. The counter goes up on every change the
// desktop reports and, synchronously, on every write of ours, so code that
// reads it right after a write sees that write's count. Without a GUI
// application (tests, headless runs) the text is kept in memory.
class Clipboard : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(Clipboard)

 public:
  // Password managers mark what they copy with this format and value.
  static constexpr char kPasswordManagerHintFormat[] = "x-kde-passwordManagerHint";
  static constexpr char kSecretHint[] = "secret";

  explicit Clipboard(QObject* parent = nullptr);
  ~Clipboard() override;

  virtual qint64 changeCount() const;
  // The plain text on it; empty when there is none.
  virtual QString text() const;
  // Clears it to plain text and puts the text on it.
  virtual void setText(const QString& text);
  // The current content carries the password manager's secret mark.
  virtual bool isSecret() const;

 signals:
  void changed();

 private:
  void handleDataChanged();

  QClipboard* m_clipboard = nullptr;
  qint64 m_changeCount = 0;
  QString m_memoryText;
  // Changes the desktop reports for a write of ours: already counted.
  int m_ownWritesPending = 0;
  QString m_ownText;
};

}  // namespace flicklet
