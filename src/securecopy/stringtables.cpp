/*
 * Looks up display texts in three Qt translation contexts and fills the placeholders in them. A
 * key without a translation comes back as itself, so the keys double as fallback text.
 */
#include "securecopy/stringtables.h"

#include <QCoreApplication>

namespace flicklet {

QString appText(const char* key) {
  return QCoreApplication::translate("Localizable", key);
}

QString scpText(const char* key) {
  return QCoreApplication::translate("SCP", key);
}

QString sshTunnelText(const char* key) {
  return QCoreApplication::translate("SSHTunnel", key);
}

}  // namespace flicklet

namespace flicklet {

QString formatText(const QString& format, const QStringList& arguments) {
  QString result;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == u'%' && i + 1 < format.size()) {
      const QChar kind = format[i + 1];
      if (kind == u'@' || kind == u's' || kind == u'd' || kind == u'u') {
        // A place without an argument becomes empty and surplus arguments are dropped: "%s of %d"
        // with just "3" gives "3 of ".
        result += next < arguments.size() ? arguments[next] : QString();
        ++next;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

}  // namespace flicklet
