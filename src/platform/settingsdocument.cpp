/*
 * Turns settings into JSON text and back, and fixes the few kinds a value may have: bool, qint64,
 * double, QString, QVariantList, QVariantMap, and an invalid QVariant for null. Normalizing brings
 * other Qt types to these kinds, and comparing and writing rely on that having been done. The
 * reader is a recursive descent over the bytes with one shared cursor: each step leaves it just
 * past what it consumed, and the first error is handed up unchanged and ends the parse. Integers
 * and floats stay distinct through the whole round trip.
 */
#include "platform/settingsdocument.h"

#include <QStringDecoder>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/hexdigits.h"

namespace flicklet {

namespace {

// Values are normalized to the document's kinds, so what the store holds in
// memory is exactly what a reload of the file gives.

std::optional<QVariant> normalizeValue(const QVariant& value, int depth) {
  // Two empty-looking results differ: nullopt means the value cannot be stored, while an invalid
  // QVariant is a proper result meaning null or no value. One element that cannot be stored makes
  // the whole list or dictionary fail.
  if (depth > SettingsDocument::kMaxNestingDepth) {
    return std::nullopt;
  }
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return QVariant();
    case QMetaType::Bool:
      return QVariant(value.toBool());
    // All signed widths become qint64, so an int 5 and a qint64 5 are the same setting when
    // compared.
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
      return QVariant(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong: {
      const qulonglong u = value.toULongLong();
      // Values above 9223372036854775807 do not fit qint64 and become doubles, the same choice
      // readNumber() makes for such digits.
      if (u > qulonglong(std::numeric_limits<qint64>::max())) {
        return QVariant(double(u));
      }
      return QVariant(qint64(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: {
      const double d = value.toDouble();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        return std::nullopt;
      }
      return QVariant(d);
    }
    case QMetaType::QString:
      return QVariant(value.toString());
    // The reader produces only QVariantList, so a string list is stored in that form from the
    // start.
    case QMetaType::QStringList: {
      QVariantList list;
      for (const QString& s : value.toStringList()) {
        list.append(QVariant(s));
      }
      return QVariant(list);
    }
    case QMetaType::QVariantList: {
      QVariantList list;
      for (const QVariant& element : value.toList()) {
        auto n = normalizeValue(element, depth + 1);
        if (!n) {
          return std::nullopt;
        }
        list.append(*n);
      }
      return QVariant(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      QVariantMap in;
      if (value.typeId() == QMetaType::QVariantMap) {
        in = value.toMap();
      } else {
        // A hash is copied into a map, which gives its keys a sorted and repeatable order.
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
          in.insert(it.key(), it.value());
        }
      }
      QVariantMap map;
      for (auto it = in.cbegin(); it != in.cend(); ++it) {
        auto n = normalizeValue(it.value(), depth + 1);
        if (!n) {
          return std::nullopt;
        }
        map.insert(it.key(), *n);
      }
      return QVariant(map);
    }
    default:
      return std::nullopt;
  }
}

// Equality of normalized values: same kind and same value, all the way down.
bool sameKindAndValue(const QVariant& a, const QVariant& b) {
  // The kind is compared first, so true, 1 and 1.0 are three different values, and replacing one
  // with another counts as a change.
  if (a.typeId() != b.typeId()) {
    return false;
  }
  switch (a.typeId()) {
    case QMetaType::UnknownType:
      return true;
    case QMetaType::Bool:
      return a.toBool() == b.toBool();
    case QMetaType::LongLong:
      return a.toLongLong() == b.toLongLong();
    case QMetaType::Double:
      return a.toDouble() == b.toDouble();
    case QMetaType::QString:
      return a.toString() == b.toString();
    case QMetaType::QVariantList: {
      const QVariantList la = a.toList();
      const QVariantList lb = b.toList();
      if (la.size() != lb.size()) {
        return false;
      }
      for (qsizetype i = 0; i < la.size(); ++i) {
        if (!sameKindAndValue(la[i], lb[i])) {
          return false;
        }
      }
      return true;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap ma = a.toMap();
      const QVariantMap mb = b.toMap();
      if (ma.size() != mb.size()) {
        return false;
      }
      // Both maps are sorted by key, so equal maps can be walked in step. The size check above
      // keeps the second iterator from running past its end.
      for (auto ia = ma.cbegin(), ib = mb.cbegin(); ia != ma.cend(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !sameKindAndValue(ia.value(), ib.value())) {
          return false;
        }
      }
      return true;
    }
    default:
      return a == b;
  }
}

QString doubleToText(double d) {  // see SettingsDocument::numberText
  // Negative zero compares equal to 0.0, so only the sign bit reveals it. The writer makes it
  // "-0.0", which reads back with its sign.
  if (d == 0.0 && std::signbit(d)) {
    return QStringLiteral("-0");
  }
  // Uses the fewest digits that still give the same double when read back: 0.1 is "0.1".
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// ---------------------------------------------------------------------------
// Reading.

class JsonReader {
 public:
  // Keeps pointers into the byte array without copying it, so the array must outlive the reader.
  explicit JsonReader(const QByteArray& bytes)
      : m_begin(bytes.constData()), m_p(m_begin), m_end(m_begin + bytes.size()) {}

  tl::expected<QVariantMap, QString> readDocument() {
    // Skips a UTF-8 byte order mark, which some editors put at the start of a file.
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) {
      m_p += 3;
    }
    skipBlanks();
    if (m_p == m_end || *m_p != '{') {
      return fail(QStringLiteral("the document is not a JSON object"));
    }
    auto top = readValue(0);
    if (!top) {
      return tl::unexpected(top.error());
    }
    skipBlanks();
    if (m_p != m_end) {
      return fail(QStringLiteral("unexpected text after the document"));
    }
    QVariantMap map = top->toMap();
    // A top-level null is dropped, since an invalid value means that the key is not set. Nulls
    // deeper inside lists and dictionaries are kept.
    for (auto it = map.begin(); it != map.end();) {
      it = it.value().isValid() ? std::next(it) : map.erase(it);
    }
    return map;
  }

 private:
  using Result = tl::expected<QVariant, QString>;

  // The position is the cursor's distance from the first byte, counting a byte order mark if there
  // was one.
  tl::unexpected<QString> fail(const QString& what) const {
    return tl::unexpected(QStringLiteral("at byte %1: %2").arg(m_p - m_begin).arg(what));
  }

  void skipBlanks() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
      ++m_p;
    }
  }

  // Moves the cursor only on a match. It does not look at what follows: for "truex" it accepts the
  // first four bytes, and the caller then stops at the x.
  bool consumeLiteral(const char* literal) {
    const auto n = qsizetype(std::strlen(literal));
    if (m_end - m_p < n || std::memcmp(m_p, literal, size_t(n)) != 0) {
      return false;
    }
    m_p += n;
    return true;
  }

  // The first byte alone decides the kind. depth is the number of lists and objects around this
  // value, so each container passes its own level on to its elements.
  Result readValue(int depth) {
    skipBlanks();
    if (m_p == m_end) {
      return fail(QStringLiteral("unexpected end of the document"));
    }
    switch (*m_p) {
      case '{':
        return readObject(depth + 1);
      case '[':
        return readArray(depth + 1);
      case '"': {
        auto s = readString();
        if (!s) {
          return tl::unexpected(s.error());
        }
        return QVariant(*s);
      }
      case 't':
        if (consumeLiteral("true")) {
          return QVariant(true);
        }
        break;
      case 'f':
        if (consumeLiteral("false")) {
          return QVariant(false);
        }
        break;
      case 'n':
        if (consumeLiteral("null")) {
          return QVariant();
        }
        break;
      default:
        if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')) {
          return readNumber();
        }
        break;
    }
    return fail(QStringLiteral("unexpected character"));
  }

  Result readObject(int depth) {
    // Checked before going deeper, as each level of nesting is another level of recursion.
    if (depth > SettingsDocument::kMaxNestingDepth) {
      return fail(QStringLiteral("nested too deeply"));
    }
    ++m_p;  // '{'
    QVariantMap map;
    skipBlanks();
    // The empty object is handled apart because the loop below insists on a key. That also makes
    // it refuse a trailing comma, as in {"a":1,}.
    if (m_p != m_end && *m_p == '}') {
      ++m_p;
      return QVariant(map);
    }
    while (true) {
      skipBlanks();
      if (m_p == m_end || *m_p != '"') {
        return fail(QStringLiteral("expected a key"));
      }
      auto key = readString();
      if (!key) {
        return tl::unexpected(key.error());
      }
      skipBlanks();
      if (m_p == m_end || *m_p != ':') {
        return fail(QStringLiteral("expected ':'"));
      }
      ++m_p;
      auto value = readValue(depth);
      if (!value) {
        return value;
      }
      // When a key occurs twice, the later value replaces the earlier one.
      map.insert(*key, *value);
      skipBlanks();
      if (m_p != m_end && *m_p == ',') {
        ++m_p;
        continue;
      }
      if (m_p != m_end && *m_p == '}') {
        ++m_p;
        return QVariant(map);
      }
      return fail(QStringLiteral("expected ',' or '}'"));
    }
  }

  Result readArray(int depth) {
    if (depth > SettingsDocument::kMaxNestingDepth) {
      return fail(QStringLiteral("nested too deeply"));
    }
    ++m_p;  // '['
    QVariantList list;
    skipBlanks();
    // As with objects, only an empty list may close here; in [1,] the next readValue() meets the
    // bracket and fails.
    if (m_p != m_end && *m_p == ']') {
      ++m_p;
      return QVariant(list);
    }
    while (true) {
      auto value = readValue(depth);
      if (!value) {
        return value;
      }
      list.append(*value);
      skipBlanks();
      if (m_p != m_end && *m_p == ',') {
        ++m_p;
        continue;
      }
      if (m_p != m_end && *m_p == ']') {
        ++m_p;
        return QVariant(list);
      }
      return fail(QStringLiteral("expected ',' or ']'"));
    }
  }

  // Walks the JSON grammar first and converts afterwards, because from_chars by itself would
  // accept forms JSON forbids, such as "01".
  Result readNumber() {
    const char* start = m_p;
    bool isFloat = false;
    if (*m_p == '-') {
      ++m_p;
    }
    auto digits = [this] {
      const char* s = m_p;
      while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
        ++m_p;
      }
      return m_p - s;
    };
    if (m_p == m_end) {
      return fail(QStringLiteral("bad number"));
    }
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
    // rejects the 1.
    if (*m_p == '0') {
      ++m_p;
    } else if (digits() == 0) {
      return fail(QStringLiteral("bad number"));
    }
    if (m_p != m_end && *m_p == '.') {
      ++m_p;
      // A fraction or an exponent makes it a float whatever its value, so 1.0 stays a double and 1
      // an integer.
      isFloat = true;
      if (digits() == 0) {
        return fail(QStringLiteral("bad number"));
      }
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      ++m_p;
      isFloat = true;
      if (m_p != m_end && (*m_p == '+' || *m_p == '-')) {
        ++m_p;
      }
      if (digits() == 0) {
        return fail(QStringLiteral("bad number"));
      }
    }
    if (!isFloat) {
      qint64 i = 0;
      const auto r = std::from_chars(start, m_p, i);
      if (r.ec == std::errc() && r.ptr == m_p) {
        return QVariant(i);
      }
      // Too large for 64 bits: kept as a double.
    }
    // 9223372036854775808 is one too large for qint64 and ends up here as a double. A number like
    // 1e999 fits neither and is an error.
    double d = 0.0;
    const auto r = std::from_chars(start, m_p, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != m_p || !std::isfinite(d)) {
      return fail(QStringLiteral("number out of range"));
    }
    return QVariant(d);
  }

  tl::expected<QString, QString> readString() {
    ++m_p;  // '"'
    QByteArray utf8;
    QString out;
    // Decodes the raw bytes gathered so far and appends them to the result. Each run is decoded on
    // its own, so a multi-byte character cut off by an escape or by the closing quote is reported
    // as invalid.
    auto flush = [&]() -> bool {
      if (utf8.isEmpty()) {
        return true;
      }
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      out += decoder(utf8);
      utf8.clear();
      return !decoder.hasError();
    };
    while (true) {
      if (m_p == m_end) {
        return fail(QStringLiteral("unterminated string"));
      }
      const auto c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        ++m_p;
        if (!flush()) {
          return fail(QStringLiteral("invalid UTF-8 in a string"));
        }
        return out;
      }
      // JSON allows these characters only in escaped form, so a raw line break inside a string is
      // an error.
      if (c < 0x20) {
        return fail(QStringLiteral("control character in a string"));
      }
      if (c != '\\') {
        utf8.append(char(c));
        ++m_p;
        continue;
      }
      ++m_p;
      if (m_p == m_end) {
        return fail(QStringLiteral("unterminated string"));
      }
      // The bytes before the escape must be in the result before the escaped character is added,
      // or the order would change.
      if (!flush()) {
        return fail(QStringLiteral("invalid UTF-8 in a string"));
      }
      const char e = *m_p++;
      switch (e) {
        case '"':
          out += u'"';
          break;
        case '\\':
          out += u'\\';
          break;
        case '/':
          out += u'/';
          break;
        case 'b':
          out += u'\b';
          break;
        case 'f':
          out += u'\f';
          break;
        case 'n':
          out += u'\n';
          break;
        case 'r':
          out += u'\r';
          break;
        case 't':
          out += u'\t';
          break;
        case 'u': {
          if (m_end - m_p < 4) {
            return fail(QStringLiteral("bad \\u escape"));
          }
          int code = 0;
          // Builds the value from four hex digits: for 00e9 the steps are 0, 0, 14 and 14 * 16 + 9
          // = 233.
          for (int k = 0; k < 4; ++k) {
            const int h = hexValue(m_p[k]);
            if (h < 0) {
              return fail(QStringLiteral("bad \\u escape"));
            }
            code = code * 16 + h;
          }
          m_p += 4;
          // Adds one UTF-16 unit. A character beyond 16 bits comes as two escapes, a surrogate
          // pair, whose units end up side by side in the QString and form the character there.
          out += QChar(char16_t(code));
          break;
        }
        default:
          return fail(QStringLiteral("bad escape"));
      }
    }
  }

  const char* m_begin;
  const char* m_p;
  const char* m_end;
};

// ---------------------------------------------------------------------------
// Writing.

void writeString(QByteArray& out, const QString& s) {
  out.append('"');
  const QByteArray utf8 = s.toUtf8();
  // Working on single bytes is enough: all bytes of a multi-byte UTF-8 character are 0x80 or
  // higher, so none can be taken for a quote, backslash or control character, and they are copied
  // as they are.
  for (const char ch : utf8) {
    // Plain char may be signed; without the cast those high bytes would be negative and fall under
    // the test for control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          // The escape takes six characters and a terminating zero, which fits the eight bytes.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out.append(buf);
        } else {
          out.append(ch);
        }
    }
  }
  out.append('"');
}

void writeValue(QByteArray& out, const QVariant& v, int indent) {
  // indent is the level of the line the value starts on: elements go one level deeper, two spaces
  // per level, and the closing bracket returns to it.
  const auto newline = [&out](int level) {
    out.append('\n');
    out.append(QByteArray(qsizetype(level) * 2, ' '));
  };
  switch (v.typeId()) {
    case QMetaType::Bool:
      out.append(v.toBool() ? "true" : "false");
      break;
    case QMetaType::LongLong:
      out.append(QByteArray::number(v.toLongLong()));
      break;
    case QMetaType::Double: {
      QByteArray text = doubleToText(v.toDouble()).toLatin1();
      // A whole float needs its fraction, or it would be read back as an integer: 3.0 gives "3"
      // and is written as "3.0". Text like "1e+30" is already recognised as a float by its
      // exponent.
      if (!text.contains('.') && !text.contains('e') && !text.contains('E')) {
        text.append(".0");
      }
      out.append(text);
      break;
    }
    case QMetaType::QString:
      writeString(out, v.toString());
      break;
    case QMetaType::QVariantList: {
      const QVariantList list = v.toList();
      if (list.isEmpty()) {
        out.append("[]");
        break;
      }
      out.append('[');
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) {
          out.append(',');
        }
        newline(indent + 1);
        writeValue(out, list[i], indent + 1);
      }
      newline(indent);
      out.append(']');
      break;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = v.toMap();
      if (map.isEmpty()) {
        out.append("{}");
        break;
      }
      out.append('{');
      bool first = true;
      // The map iterates in key order, so equal settings give identical text.
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first) {
          out.append(',');
        }
        first = false;
        newline(indent + 1);
        writeString(out, it.key());
        out.append(": ");
        writeValue(out, it.value(), indent + 1);
      }
      newline(indent);
      out.append('}');
      break;
    }
    // For normalized input only the invalid value gets here, as a null inside a list or
    // dictionary.
    default:
      out.append("null");
      break;
  }
}

}  // namespace

tl::expected<QVariantMap, QString> SettingsDocument::parse(const QByteArray& bytes) {
  // Settings::load() depends on this check when it passes one byte more than the limit.
  if (bytes.size() > kMaxDocumentBytes) {
    return tl::unexpected(
        QStringLiteral("the document is larger than %1 bytes").arg(kMaxDocumentBytes));
  }
  return JsonReader(bytes).readDocument();
}

// Expects normalized values: a plain int, for example, is not among the kinds writeValue() knows
// and would come out as null.
QByteArray SettingsDocument::serialize(const QVariantMap& values) {
  QByteArray out;
  writeValue(out, QVariant(values), 0);
  out.append('\n');
  return out;
}

std::optional<QVariant> SettingsDocument::normalize(const QVariant& value) {
  return normalizeValue(value, 0);
}

// Both sides must be normalized, since an int 5 and a qint64 5 differ in type and would count as
// different.
bool SettingsDocument::sameValue(const QVariant& a, const QVariant& b) {
  return sameKindAndValue(a, b);
}

// Leaves off the ".0" that the file format adds, so the text suits display and string reads; it
// does not preserve the kind.
QString SettingsDocument::numberText(double value) {
  return doubleToText(value);
}

}  // namespace flicklet
