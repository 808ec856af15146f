/*
 * Independent text conversions: bytes of unknown encoding to text, paths, Unix file modes, Pascal
 * strings, durations, sizes and a number-aware ordering. The functions keep no state between
 * calls, so they can be called in any order. Those returning an optional give nothing when there
 * is no usable result, while the others fall back to a default or to their input.
 * octalRepresentation and stringRepresentationOfOctalMode work in opposite directions and share
 * the same bit rules through tripleValue and triple.
 */
#include "securecopy/stringhelpers.h"

#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <iconv.h>

#include "platform/logging.h"

namespace flicklet {
namespace {

constexpr qsizetype kMaxPathBytes = 1023;
// The length of a Pascal string has to fit in its first byte.
constexpr qsizetype kMaxPascalBytes = 255;

// Converts with iconv; nothing when a byte sequence does not convert.
std::optional<QString> convertFrom(const char* encoding, const QByteArray& bytes) {
  iconv_t cd = ::iconv_open("UTF-8", encoding);
  // iconv_open's error value is (iconv_t)-1.
  if (cd ==
      reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1))) {  // NOLINT(performance-no-int-to-ptr)
    return std::nullopt;
  }
  // Four bytes for each input byte plus some slack, so that the single call below does not run out
  // of space.
  std::vector<char> out(static_cast<size_t>(bytes.size()) * 4 + 16);
  QByteArray input = bytes;
  char* in = input.data();
  size_t inLeft = static_cast<size_t>(input.size());
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  // Bytes left over mean that the input was not fully converted, which counts as failure just like
  // an error.
  if (result == static_cast<size_t>(-1) || inLeft != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - outLeft));
}

// Adds up one rwx group. "rws" gives 7 and "rwS" gives 6, both with special set: the lower-case
// letter stands for the special bit with execute, the capital for the bit alone. special is not
// written for a text under three characters, so callers set it first.
int tripleValue(const QString& triple, QChar specialLetter, bool* special) {
  int value = 0;
  if (triple.size() > 0 && triple[0] == u'r') {
    value += 4;
  }
  if (triple.size() > 1 && triple[1] == u'w') {
    value += 2;
  }
  if (triple.size() > 2) {
    const QChar x = triple[2];
    if (x == u'x' || x == specialLetter) {
      value += 1;
    }
    *special = x == specialLetter || x == specialLetter.toUpper();
  }
  return value;
}

// The reverse of tripleValue: 7 with the special bit gives "rws", 6 with it gives "rwS".
QString triple(int digit, bool special, QChar specialLetter) {
  QString t;
  t += (digit & 4) != 0 ? u'r' : u'-';
  t += (digit & 2) != 0 ? u'w' : u'-';
  const bool x = (digit & 1) != 0;
  if (special) {
    t += x ? specialLetter : specialLetter.toUpper();
  } else {
    t += x ? u'x' : u'-';
  }
  return t;
}

}  // namespace

// Tries the encodings in order and takes the first that converts all the bytes, so the order of
// the list decides the result. An encoding that iconv does not know is passed over.
std::optional<QString> stringWithBytesOfUnknownExternalEncoding(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return std::nullopt;
  }
  // A UTF-8 byte order mark settles the encoding; its three bytes are not part of the text.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    return QString::fromUtf8(bytes.mid(3));
  }
  static const char* const kEncodings[] = {
      "ISO-8859-2",  "ISO-8859-3", "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",  "ISO-8859-7",
      "ISO-8859-8",  "ISO-8859-9", "ISO-8859-10", "ISO-8859-11", "ISO-8859-13", "ISO-8859-14",
      "ISO-8859-15", "CP1250",     "CP1251",      "CP1253",      "CP1254",      "CP1255",
      "CP1256",      "KOI8-R",     "BIG5"};
  for (const char* encoding : kEncodings) {
    if (auto text = convertFrom(encoding, bytes)) {
      return text;
    }
  }
  return std::nullopt;
}

std::optional<QString> stringWithBytesOfUnknownEncoding(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return std::nullopt;
  }
  const QString utf8 = QString::fromUtf8(bytes);
  // Invalid UTF-8 decodes to replacement characters and so does not encode back to the same bytes.
  // A lone E9 fails here and becomes "é" through Latin-1, which has a character for each byte
  // value.
  if (utf8.toUtf8() == bytes) {
    return utf8;
  }
  return QString::fromLatin1(bytes);
}

QString escapedPathString(const QString& path) {
  QString escaped;
  for (const QChar c : path) {
    if (c == u' ' || c == u'"' || c == u'\'' || c == u'[' || c == u'\\') {
      escaped += u'\\';
    }
    escaped += c;
  }
  if (escaped.toUtf8().size() > kMaxPathBytes) {
    qCWarning(lcSecureCopy, "convert %s to an escaped path: too long", qUtf8Printable(path));
    return path;
  }
  return escaped;
}

// Moves a path under another base by finding the base's last folder name in it. Base
// "/home/u1/docs/" and path "/mnt/docs/a.txt" give "/home/u1/docs/a.txt". Without a match the
// result is the folder name alone.
std::optional<QString> pathFromBaseDir(const QString& baseDir, const QString& fullPath) {
  if (fullPath.isEmpty()) {
    return std::nullopt;
  }
  QString base = baseDir;
  // With a trailing slash QFileInfo would report an empty file name. A lone "/" is kept.
  while (base.size() > 1 && base.endsWith(u'/')) {
    base.chop(1);
  }
  const QString last = QFileInfo(base).fileName();
  const qsizetype at = fullPath.indexOf(last);
  if (last.isEmpty() || at < 0) {
    return last;
  }
  return QFileInfo(base).path() + QLatin1Char('/') + fullPath.mid(at);
}

// Hours are not wrapped at a day: 3725 seconds give "01:02:05" and 360000 give "100:00:00".
QString clockStringFromInteger(qint64 seconds) {
  return QString::asprintf("%.2lld:%.2lld:%.2lld", seconds / 3600, (seconds / 60) % 60,
                           seconds % 60);
}

// Turns a listing's mode column into four octal digits, skipping the type letter. In "-rwsr-xr-t"
// the groups are 7, 5 and 5, and set-user plus sticky make 4 + 1, so the result is "5755".
QString octalRepresentation(const QString& listingMode) {
  // Padding guarantees three characters for each group, so a short text reads as missing
  // permissions.
  const QString mode = listingMode.leftJustified(10, u'-');
  bool setUser = false;
  bool setGroup = false;
  bool sticky = false;
  const int owner = tripleValue(mode.mid(1, 3), u's', &setUser);
  const int group = tripleValue(mode.mid(4, 3), u's', &setGroup);
  const int others = tripleValue(mode.mid(7, 3), u't', &sticky);
  const int special = (setUser ? 4 : 0) + (setGroup ? 2 : 0) + (sticky ? 1 : 0);
  return QStringLiteral("%1%2%3%4").arg(special).arg(owner).arg(group).arg(others);
}

QString objectTypeFromOctalRepresentation(const QString& typeDigits) {
  static const std::pair<const char*, char> kTypes[] = {{"01", 'p'},  {"02", 'c'},  {"04", 'd'},
                                                        {"06", 'b'},  {"010", '-'}, {"012", 'l'},
                                                        {"014", 's'}, {"016", 'D'}};
  for (const auto& [digits, letter] : kTypes) {
    if (typeDigits == QLatin1String(digits)) {
      return QString(QLatin1Char(letter));
    }
  }
  return QStringLiteral("-");
}

QString stringRepresentationOfOctalMode(const QString& octalMode) {
  QString digits;
  QChar specialDigit = u'0';
  QString type = QStringLiteral(" ");
  // The length tells how many leading digits hold the type. "0100644" splits into "010", "0" and
  // "644" and gives "-rw-r--r--"; "040755" splits into "04", "0" and "755" and gives "drwxr-xr-x".
  // Other lengths carry no type, so "4755" gives " rwsr-xr-x" with a blank in front.
  if (octalMode.size() == 7) {
    digits = octalMode.mid(4);
    specialDigit = octalMode[3];
    type = objectTypeFromOctalRepresentation(octalMode.left(3));
  } else if (octalMode.size() == 6) {
    digits = octalMode.mid(3);
    specialDigit = octalMode[2];
    type = objectTypeFromOctalRepresentation(octalMode.left(2));
  } else if (!octalMode.isEmpty()) {
    digits = octalMode.mid(1);
    specialDigit = octalMode[0];
  }
  // The lambda below indexes three digits, so missing ones are filled with 0 and extra ones
  // dropped.
  digits = digits.leftJustified(3, u'0').left(3);
  // digitValue is -1 for a character that is no digit, which would have all bits set in the tests
  // below.
  const int special = specialDigit.digitValue() < 0 ? 0 : specialDigit.digitValue();
  auto digit = [&](int i) { return qMax(0, digits[i].digitValue()); };
  return type + triple(digit(0), (special & 4) != 0, u's') +
         triple(digit(1), (special & 2) != 0, u's') + triple(digit(2), (special & 1) != 0, u't');
}

// Gives a 256-byte block: the length, the text, then zeros. "abc" becomes 3, 'a', 'b', 'c' and 252
// zeros.
std::optional<QByteArray> pascalString(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  // Converting back reveals characters that the local encoding cannot hold.
  if (bytes.size() > kMaxPascalBytes || QString::fromLocal8Bit(bytes) != text) {
    qCWarning(lcSecureCopy, "Failed to convert NSString %s to a pascal string.",
              qUtf8Printable(text));
    return std::nullopt;
  }
  QByteArray result(256, '\0');
  // Lengths above 127 can be negative as a plain char, so readers must treat this byte as
  // unsigned.
  result[0] = static_cast<char>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), result.begin() + 1);
  return result;
}

QString stringByExpandingTildeInRemotePathWithHomeSetAs(const QString& path, const QString& home) {
  if (path.isEmpty() || !path.startsWith(u'~')) {
    return path;
  }
  if (path == QLatin1String("~")) {
    return home;
  }
  // Other users' homes are taken to lie beside the given one: with home "/home/u1", "~u2" gives
  // "/home/u2".
  const QString parent = QFileInfo(home).path();
  const qsizetype slash = path.indexOf(u'/');
  if (slash < 0) {
    return parent + QLatin1Char('/') + path.mid(1);
  }
  if (slash == 1) {
    return home + path.mid(1);
  }
  return parent + QLatin1Char('/') + path.mid(1, slash - 1) + QLatin1Char('/') + path.mid(slash);
}

QString descriptiveSizeString(const QString& byteCount) {
  const qint64 bytes = byteCount.toLongLong();
  // Text that is no number also converts to 0 and is returned unchanged, like "0" itself.
  if (bytes == 0) {
    return byteCount;
  }
  // The unit is chosen by size without the sign, so negative counts are scaled too.
  const qint64 magnitude = bytes < 0 ? -bytes : bytes;
  if (magnitude < 1024) {
    return byteCount + QStringLiteral(" B  ");
  }
  if (magnitude < 1024 * 1024) {
    qint64 kib = bytes / 1024;
    // Rounds up above half a unit: 1600 bytes leave 576 and give "2 KB", while 1536 leave exactly
    // 512 and give "1 KB".
    if (bytes % 1024 > 512) {
      ++kib;
    }
    return QStringLiteral("%1 KB  ").arg(kib);
  }
  const qint64 mib = bytes / (1024 * 1024);
  // Whole KiB make up the fraction: 1572864 bytes are 1 MiB and 512 KiB, shown as "1.50 MB".
  const qint64 kibRemainder = (bytes % (1024 * 1024)) / 1024;
  return QString::asprintf("%.2f MB  ",
                           static_cast<double>(mib) + static_cast<double>(kibRemainder) / 1024.0);
}

// Compares by turns a stretch of text and a number, so "file2" comes before "file10". Returns -1,
// 0 or 1. Leading zeros do not count, so "a01" and "a1" compare as equal although they differ.
int smartCompare(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  while (i < a.size() && j < b.size()) {
    // The text up to the next digit.
    const qsizetype ti = i;
    const qsizetype tj = j;
    while (i < a.size() && !isDigit(a[i])) {
      ++i;
    }
    while (j < b.size() && !isDigit(b[j])) {
      ++j;
    }
    const int text = QString::compare(a.mid(ti, i - ti), b.mid(tj, j - tj));
    if (text != 0) {
      return text < 0 ? -1 : 1;
    }
    // The digit run as a number.
    qint64 na = 0;
    qint64 nb = 0;
    const bool hasA = i < a.size();
    const bool hasB = j < b.size();
    while (i < a.size() && isDigit(a[i])) {
      na = na * 10 + a[i].digitValue();
      ++i;
    }
    while (j < b.size() && isDigit(b[j])) {
      nb = nb * 10 + b[j].digitValue();
      ++j;
    }
    // The text parts are equal here, so the side without digits has ended and sorts first: "file"
    // comes before "file1".
    if (hasA != hasB) {
      return hasA ? 1 : -1;
    }
    if (na != nb) {
      return na < nb ? -1 : 1;
    }
  }
  // One string has ended with all parts equal so far; the one with text left is greater, as "a1b"
  // is against "a1".
  if (i < a.size()) {
    return 1;
  }
  if (j < b.size()) {
    return -1;
  }
  return 0;
}

}  // namespace flicklet
