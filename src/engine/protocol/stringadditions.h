#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace flicklet {

// The program's one substring test: a literal, case-sensitive search code
// unit for code unit (UTF-16, no normalisation). An empty or null needle is
// never found, so a missing text never matches anything.
bool containsString(const QString& haystack, const QString& needle);

// As above, case-insensitive when caseInsensitive is set. An empty or null
// needle is never found.
bool containsString(const QString& haystack, const QString& needle, bool caseInsensitive);

// Whether haystack begins with needle, compared case-insensitively. An empty
// or null needle gives false.
bool beginsWithString(const QString& haystack, const QString& needle);

// The elements in order, joined by ", "; "" for an empty list.
QString toCommaString(const QStringList& list);
// Each element as its text (nested lists as "(a, b)"), joined by ", ".
QString toCommaString(const QVariantList& list);

}  // namespace flicklet
