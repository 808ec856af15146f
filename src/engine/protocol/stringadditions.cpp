/*
 * Small text helpers: substring and prefix tests in which an empty needle never matches, and
 * joining of lists for display.
 */
#include "engine/protocol/stringadditions.h"

#include <QMetaType>
#include <QVariant>

namespace flicklet {

bool containsString(const QString& haystack, const QString& needle) {
  return containsString(haystack, needle, false);
}

bool containsString(const QString& haystack, const QString& needle, bool caseInsensitive) {
  // Qt finds an empty needle in every string, so this case has to be caught first.
  if (needle.isEmpty()) {
    return false;
  }
  return haystack.contains(needle, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

bool beginsWithString(const QString& haystack, const QString& needle) {
  if (needle.isEmpty()) {
    return false;
  }
  return haystack.startsWith(needle, Qt::CaseInsensitive);
}

QString toCommaString(const QStringList& list) {
  return list.join(QStringLiteral(", "));
}

namespace {

QString describe(const QVariant& value) {
  const int type = value.typeId();
  // Calls back into the list overload, so nesting of any depth works: 1 followed by the list 2, 3
  // gives "1, (2, 3)".
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    return QLatin1Char('(') + toCommaString(value.toList()) + QLatin1Char(')');
  }
  return value.toString();
}

}  // namespace

QString toCommaString(const QVariantList& list) {
  QStringList parts;
  parts.reserve(list.size());
  for (const QVariant& value : list) {
    parts.append(describe(value));
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace flicklet
