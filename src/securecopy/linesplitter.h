#pragma once

#include <QByteArray>

#include <optional>

namespace flicklet {

// Cuts terminal output into lines the way the conversation reads them: a
// line ends after a line feed, after kMaxLineBytes bytes, or where the tool
// has written nothing more for the moment (a prompt without a line end).
class LineSplitter final {
 public:
  static constexpr qsizetype kMaxLineBytes = 1023;

  void append(const QByteArray& bytes) { m_pending.append(bytes); }
  // The next line ending in LF or of full length; with flushPartial, also
  // the unterminated rest when nothing else is left.
  std::optional<QByteArray> takeLine(bool flushPartial);
  bool isEmpty() const { return m_pending.isEmpty(); }

 private:
  QByteArray m_pending;
};

}  // namespace flicklet
