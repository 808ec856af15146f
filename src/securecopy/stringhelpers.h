#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace flicklet {

// String conversions of the secure-copy group that other code may use:
// encodings, escaping, remote paths, mode strings and sizes.

// Tries ISO 8859-2...-15, Windows 1250/1251/1253-1256, KOI8-R and Big5 in
// that order (a byte-order mark is honoured); the first that converts wins.
std::optional<QString> stringWithBytesOfUnknownExternalEncoding(const QByteArray& bytes);
// UTF-8, then ISO Latin 1 (which takes any bytes).
std::optional<QString> stringWithBytesOfUnknownEncoding(const QByteArray& bytes);

// A backslash before every blank, double quote, single quote, "[" and
// backslash; the path unchanged when the result would pass 1023 bytes.
QString escapedPathString(const QString& path);

// The full path re-rooted at the base folder's parent from the base
// folder's last component on; that component alone when it is not in it.
std::optional<QString> pathFromBaseDir(const QString& baseDir, const QString& fullPath);

// Seconds as "hh:mm:ss".
QString clockStringFromInteger(qint64 seconds);

// "drwxr-sr-x" as "2755": special bits, owner, group, others.
QString octalRepresentation(const QString& listingMode);
// "0100755" (7), "100755" (6) or "755"-style (other lengths) as "-rwxr-xr-x".
QString stringRepresentationOfOctalMode(const QString& octalMode);
// The listing type letter for the octal type digits ("04" is "d").
QString objectTypeFromOctalRepresentation(const QString& typeDigits);

// A length-prefixed copy (at most 255 bytes of the local 8-bit encoding);
// nothing when it does not fit.
std::optional<QByteArray> pascalString(const QString& text);

// "~", "~/p", "~user" and "~user/p" against the remote home folder.
QString stringByExpandingTildeInRemotePathWithHomeSetAs(const QString& path, const QString& home);

// A byte count as "N B  ", "N KB  " or "N.NN MB  ".
QString descriptiveSizeString(const QString& byteCount);

// Natural order: text runs compared as text, digit runs as numbers; -1, 0, 1.
int smartCompare(const QString& a, const QString& b);

}  // namespace flicklet
