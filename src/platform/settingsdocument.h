#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include <tl/expected.hpp>

#include <optional>

namespace flicklet {

// The settings file format, as pure functions over bytes and values.
//
// A document is one JSON object. A number with a fraction or exponent reads
// as a double, one without as a 64-bit integer (a double when it overflows);
// doubles are written so they read back as doubles ("1.0"). Null entries of
// the top level are skipped. Qt's own JSON reader turns "1.0" into an
// integer, hence a reader of our own.
class SettingsDocument final {
 public:
  // A document past this size is not read.
  static constexpr qint64 kMaxDocumentBytes = qint64(32) * 1024 * 1024;
  // Arrays and dictionaries nested deeper than this are refused.
  static constexpr int kMaxNestingDepth = 128;

  static tl::expected<QVariantMap, QString> parse(const QByteArray& bytes);
  // Keys sorted, two-space indents, UTF-8, a final newline.
  static QByteArray serialize(const QVariantMap& values);

  // A value in the kinds a document holds: bool, qint64, double, QString,
  // QVariantList, QVariantMap (nested), or invalid for null. Any integer type
  // becomes qint64 (a double past its range), float becomes double,
  // QStringList a list, QVariantHash a map. nullopt for anything a document
  // cannot hold (QByteArray, QDateTime, NaN, ...), or for nesting too deep.
  static std::optional<QVariant> normalize(const QVariant& value);
  // Same kind and same value, all the way down (1 and 1.0 differ).
  static bool sameValue(const QVariant& a, const QVariant& b);
  // Shortest text that reads back as the same double ("0.1", "1", "1e+20").
  static QString numberText(double value);

  SettingsDocument() = delete;
};

}  // namespace flicklet
