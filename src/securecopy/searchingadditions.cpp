/*
 * Two independent text helpers: one cuts a C string into an argv-style pointer array by
 * overwriting separators, the other reduces a host-key notice to a message and its fingerprint
 * line. Both make a single forward pass.
 */
#include "securecopy/searchingadditions.h"

#include <QStringList>

#include "platform/logging.h"

namespace flicklet {
namespace {

bool isSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

QString withoutLeadingCrAndBlanks(const QString& line) {
  qsizetype i = 0;
  while (i < line.size() && (line[i] == u'\r' || line[i] == u' ' || line[i] == u'\t')) {
    ++i;
  }
  return line.mid(i);
}

}  // namespace

int tokenizeLine(ArgVector* vector, char* line, char*** out) {
  thread_local ArgVector shared;
  ArgVector& v = vector != nullptr ? *vector : shared;
  int count = 0;
  bool inToken = false;
  for (char* p = line; *p != '\0'; ++p) {
    if (isSeparator(*p)) {
      if (inToken) {
        *p = '\0';
        inToken = false;
      }
      continue;
    }
    if (!inToken) {
      inToken = true;
      v.m_slots[static_cast<size_t>(count)] = p;
      ++count;
      // Growing as soon as the slots are full keeps room for the closing null: the tenth token
      // makes count 10, the vector grows to 20, and slot 10 takes the null.
      if (count >= v.capacity()) {
        v.m_slots.resize(v.m_slots.size() + ArgVector::kGrowBy, nullptr);
      }
    }
  }
  v.m_slots[static_cast<size_t>(count)] = nullptr;
  if (out != nullptr) {
    *out = v.m_slots.data();
  }
  return count;
}

UnknownHostInfo unknownHostInfoFromString(const QString& notice) {
  UnknownHostInfo info;
  QStringList msgLines;
  const QStringList lines = notice.split(u'\n');
  for (const QString& raw : lines) {
    QString line = withoutLeadingCrAndBlanks(raw);
    while (line.endsWith(u'\r')) {
      line.chop(1);
    }
    line = line.trimmed();
    if (line.isEmpty()) {
      continue;
    }
    if (line.startsWith(QLatin1String("Are you sure"))) {
      break;
    }
    // Only the first fingerprint line is kept. Text after it reaches neither field, because the
    // message stops collecting once the key is set.
    if (info.key.isEmpty() && line.contains(QLatin1String(" key fingerprint is "))) {
      info.key = line;
      continue;
    }
    if (info.key.isEmpty()) {
      msgLines << line;
    }
  }
  info.msg = msgLines.join(u' ');
  // The key is never left empty, so callers can show it without a check of their own.
  if (info.key.isEmpty()) {
    qCWarning(lcSecureCopy) << "Couldn't get unknown host key.";
    info.key = QString::fromLatin1(kUnknownHostKeyFallback);
  }
  return info;
}

}  // namespace flicklet
