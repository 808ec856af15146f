/*
 * Builds the text lines exchanged with a peer, recognizes them in received bytes and parses them
 * into values. Outgoing fields are cleaned of characters that would break a line, and the peer's
 * version picks the separator for chat and clipboard text. Incoming bytes are decoded once into a
 * ReceivedChunk, which recognize tests against keywords, size limits and the open connections; the
 * parse functions then take the text apart. A builder and its recognizer must agree on keyword and
 * length, and a parser reads the separator from the line itself, not from a version.
 */
#include "engine/protocol/peerprotocol.h"

#include <QDir>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

#include "engine/archive/uniquenames.h"
#include "engine/protocol/stringadditions.h"
#include "platform/logging.h"

namespace flicklet {

namespace {

// The starred separator does not contain the old one, so a text with "||" in it passes through a
// starred line without being split.
const QString kStarredSeparator = QStringLiteral("*|*|");
const QString kOldSeparator = QStringLiteral("||");
const QString kEmptyClipboardText = QStringLiteral("empty clipboard");
const QString kDefaultSender = QStringLiteral("flicklet user");
const QString kMessageReceivedText = QStringLiteral("message received");

const QString kMetaDataPrefix = QStringLiteral("FlickletIO - MetaData|");
const QString kMetaDataKeyword = QStringLiteral("MetaData");
const QString kCancelKeyword = QStringLiteral("cancel flicklet transfer");
const QString kMessageReceiptKeyword = QStringLiteral("FlickletIO - ReturnReceipt");
const QString kEndEchoOldKeyword = QStringLiteral("FlickletEOF");
const QString kEndEchoKeyword = QStringLiteral("FlickletIO - EOF");
const QString kChatKeyword = QStringLiteral("incoming chat message");
const QString kOldChatKeyword = QStringLiteral("incoming chat message||");
const QString kClipboardRequestKeyword = QStringLiteral("get clipboard");
const QString kClipboardReplyKeyword = QStringLiteral("incoming clipboard");
const QString kClipboardEndWord = QStringLiteral("endClipboard");
const QString kConfirmationKeyword = QStringLiteral("confirm receipt of metadata");
const QString kTarWord = QStringLiteral(".tar");
const QString kOwnTarExtension = QStringLiteral(".tapearchive");
const QString kLongNameEllipsis = QStringLiteral("...");

// The smallest share of the metadata line's byte budget the sender field
// keeps when the name needs the room.
constexpr qsizetype kMetaDataSenderMinBytes = 64;

QByteArray utf8(const QString& text) {
  return text.toUtf8();
}

// A peer-supplied field of a line: "|" would split it and CR/LF would end the
// line early, so they become "_".
QString fieldText(QString text) {
  text.replace(QLatin1Char('|'), QLatin1Char('_'));
  text.replace(QLatin1Char('\n'), QLatin1Char('_'));
  text.replace(QLatin1Char('\r'), QLatin1Char('_'));
  return text;
}

QString oneLine(QString text) {
  // Only the closing line feed may end a line, so breaks inside the text travel as carriage
  // returns. A CR LF pair arrives as two of them.
  text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  return text;
}

QString clipboardOrPlaceholder(const QString& text) {
  // Keeps the text field of a clipboard line from being empty; the receiver gets these words as
  // the text.
  return text.isEmpty() ? kEmptyClipboardText : text;
}

// UTF-8 length of one code point starting at text[i]; sets `units` to the
// UTF-16 units it spans. A lone surrogate counts as 3 bytes (an upper bound).
qsizetype codePointBytes(const QString& text, qsizetype i, qsizetype& units) {
  const char16_t unit = text.at(i).unicode();
  units = 1;
  if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
      QChar::isLowSurrogate(text.at(i + 1).unicode())) {
    units = 2;
    return 4;
  }
  // Thresholds of UTF-8: "a" takes 1 byte, "é" (U+00E9) takes 2 and "€" (U+20AC) takes 3.
  // Surrogate pairs, with 4 bytes, have returned above.
  if (unit < 0x80) {
    return 1;
  }
  if (unit < 0x800) {
    return 2;
  }
  return 3;
}

qsizetype utf8Length(const QString& text) {
  qsizetype bytes = 0;
  // codePointBytes sets units to 1 or 2 on each call, so the loop moves on by whole code points
  // and ends.
  for (qsizetype i = 0, units = 0; i < text.size(); i += units) {
    bytes += codePointBytes(text, i, units);
  }
  return bytes;
}

// The longest prefix of text, ending on a code-point boundary, whose UTF-8
// form is at most maxBytes long.
QString utf8Prefix(const QString& text, qsizetype maxBytes) {
  qsizetype bytes = 0;
  qsizetype i = 0;
  for (qsizetype units = 0; i < text.size(); i += units) {
    const qsizetype next = codePointBytes(text, i, units);
    // The test comes before the code point is counted, so i still stands at its start. With
    // maxBytes 4, "a€€" stops after 1 + 3 bytes and gives "a€". A limit of zero or less gives an
    // empty string.
    if (bytes + next > maxBytes) {
      break;
    }
    bytes += next;
  }
  return text.left(i);
}

// The first n code units, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString& text, qsizetype n) {
  if (n >= text.size()) {
    return text;
  }
  // The check above leaves n below the size, so at(n) is in range; n > 0 guards at(n - 1).
  if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) {
    --n;
  }
  return text.left(n);
}

// The last n code units, one fewer when the cut would split a surrogate pair.
QString rightWhole(const QString& text, qsizetype n) {
  if (n >= text.size()) {
    return text;
  }
  const qsizetype start = text.size() - n;
  // Here n is below the size, so start is at least 1 and start - 1 is in range. The caller must
  // pass n above 0, or start would lie past the last unit.
  if (text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate()) {
    --n;
  }
  return text.right(n);
}

// A name cut to at most maxBytes of UTF-8, keeping its extension when the
// extension takes no more than half the room.
QString fitNameToBytes(const QString& name, qsizetype maxBytes) {
  if (utf8Length(name) <= maxBytes) {
    return name;
  }
  const PathExtensionSplit split = splitPathExtension(name);
  if (split.hasExtension) {
    const QString suffix = QLatin1Char('.') + split.extension;
    const qsizetype suffixBytes = utf8Length(suffix);
    // With 20 bytes, "holiday-photographs.jpeg" has a 5-byte suffix, within the allowed 10, so the
    // base gets 15 bytes and the result is "holiday-photogr.jpeg". A longer extension would crowd
    // out the base, so the name is then cut as plain text.
    if (suffixBytes <= maxBytes / 2) {
      const QString base = utf8Prefix(split.base, maxBytes - suffixBytes);
      // If not even the first code point of the base fits, the suffix alone would be no useful
      // name; the plain cut below takes over.
      if (!base.isEmpty()) {
        return base + suffix;
      }
    }
  }
  return utf8Prefix(name, maxBytes);
}

QString lastPathComponent(QString path) {
  // Trailing slashes go first, since "/a/b/" would otherwise give an empty name instead of "b". A
  // lone "/" stays in the loop's condition and yields an empty name; a path without a slash is
  // returned whole.
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
    path.chop(1);
  }
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool liesInFolder(const QString& path, const QString& folder) {
  if (folder.isEmpty() || path.isEmpty()) {
    return false;
  }
  QString prefix = QDir::cleanPath(folder);
  // The closing slash makes the match end at a folder boundary: "/tmp/flick" must not claim
  // "/tmp/flicker/x". It also means that the folder does not lie in itself.
  if (!prefix.endsWith(QLatin1Char('/'))) {
    prefix += QLatin1Char('/');
  }
  return QDir::cleanPath(path).startsWith(prefix);
}

// Rule 1 of the name field; a name of separators only keeps its text with
// "_" in their place rather than becoming empty.
QString joinAroundBars(const QString& name) {
  const QStringList parts = name.split(QLatin1Char('|'));
  // Parts between the first and the last are dropped: "a|b|c" becomes "ac". With "|x|" both ends
  // are empty, so the fallback gives "_x_".
  const QString joined = parts.first() + parts.last();
  return joined.isEmpty() ? fieldText(name) : joined;
}

// A starred or old line split at its separator.
struct SplitLine {
  QString separator;
  QStringList fields;
};

SplitLine splitReceivedLine(const QString& line) {
  SplitLine split;
  split.separator = PeerProtocol::separatorForReceivedLine(line);
  // The separator is kept with the fields because textBetweenFieldOneAndEndWord needs it to put a
  // split text together again.
  split.fields = line.split(split.separator);
  return split;
}

// Host and user of field 1 ("host,user"): the host ends at the first ",".
void splitHostAndUser(const QString& field, QString& host, QString& user) {
  // Later commas stay with the user: "studio,Lee,Ann" gives host "studio" and user "Lee,Ann".
  // Without a comma the whole field is the host and the user is cleared.
  const qsizetype comma = field.indexOf(QLatin1Char(','));
  if (comma < 0) {
    host = field;
    user.clear();
    return;
  }
  host = field.left(comma);
  user = field.mid(comma + 1);
}

// The text of a line "keyword<sep>host,user<sep>text<sep>endWord": every
// field after field 1 up to the end word, so a text holding the separator
// survives whole. Without an end word the text runs to the end of the line.
QString textBetweenFieldOneAndEndWord(const SplitLine& split, const QString& endWord) {
  qsizetype last = split.fields.size();
  // With exactly three fields the last one is the text, even if it starts like the end word. For
  // "keyword||h,u||a||b||endChat" there are five fields; last drops to 4 and fields 2 and 3 are
  // joined to "a||b".
  if (last > 3 && split.fields.last().trimmed().startsWith(endWord)) {
    --last;
  }
  return split.fields.mid(2, last - 2).join(split.separator).trimmed();
}

QString withoutLineEnd(QString line) {
  // Removes any run of line ends in either order, so that none sticks to the last field.
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) {
    line.chop(1);
  }
  return line;
}

// A plain unsigned decimal that fits in 64 bits: digits only, at least one.
std::optional<quint64> plainDecimal(const QString& text) {
  if (text.isEmpty()) {
    return std::nullopt;
  }
  quint64 value = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return std::nullopt;
    }
    const quint64 digit = quint64(c.unicode() - u'0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum is
    // 18446744073709551615: after 1844674407370955161 a final 5 still passes, while a final 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<quint64>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// --- Versions ---

bool PeerProtocol::usesStarredClipboardLines(float peerVersion) {
  // The comparison is strict, here and in the two tests below: a peer at exactly the threshold
  // version still gets the old form.
  return peerVersion > kStarredClipboardAboveVersion;
}

bool PeerProtocol::usesStarredChatLines(float peerVersion) {
  return peerVersion > kStarredChatAboveVersion;
}

bool PeerProtocol::acceptsReceipts(float peerVersion) {
  return peerVersion > kReceiptsAboveVersion;
}

QString PeerProtocol::clipboardSeparatorForVersion(float peerVersion) {
  return usesStarredClipboardLines(peerVersion) ? kStarredSeparator : kOldSeparator;
}

QString PeerProtocol::chatSeparatorForVersion(float peerVersion) {
  // Chat and clipboard have their own thresholds, so the separator has to be chosen by the kind of
  // content, not once for a peer.
  return usesStarredChatLines(peerVersion) ? kStarredSeparator : kOldSeparator;
}

// --- Building ---

QString PeerProtocol::metaDataNameField(const QString& itemPath, const QString& temporaryFolder,
                                        PeerItemKind kind) {
  const bool streamed = kind == PeerItemKind::StreamedFolder;
  QString name = lastPathComponent(itemPath);
  // Line breaks would end the metadata line early. "|" is left in place here because rule 1 treats
  // it differently from fieldText.
  name.replace(QLatin1Char('\n'), QLatin1Char('_'));
  name.replace(QLatin1Char('\r'), QLatin1Char('_'));
  if (streamed) {
    name += kTarWord;
  }
  // A streamed folder's path is the source folder, which need not lie in the temporary folder. Its
  // tar is still this program's own, so it must count as inside; otherwise rule 3 would rename it
  // and the receiver would not unpack it.
  const bool inTemporaryFolder = streamed || liesInFolder(itemPath, temporaryFolder);

  // 1. Join around "|".
  if (name.contains(QLatin1Char('|'))) {
    name = joinAroundBars(name);
  }
  // Read after the join, because joining can form the word: "notes.t|ar" becomes "notes.tar".
  const bool holdsTar = containsString(name, kTarWord);
  if (holdsTar && inTemporaryFolder) {
    // 2. A long archive of this program keeps its first characters.
    if (name.size() >= kTempArchiveNameLimit) {
      // The cut may remove the archive word, so it is put back for the receiver to recognize the
      // archive.
      name = leftWhole(name, kTempArchiveNameKeep) + kTarWord;
    }
  } else if (holdsTar) {
    // 3. The user's own tar file must not be unpacked by the receiver, so no
    // archive word the receiver unpacks on may remain in what is announced.
    QString base = splitPathExtension(name).base;
    for (const char* word : {".tar", ".ditto", ".izip"}) {
      // Only the dot is replaced, as word + 1 skips it: a base "site.tar" ends up as
      // "site_tar.tapearchive". The new extension comes after the loop and contains none of the
      // three words itself.
      base.replace(QLatin1String(word), QLatin1Char('_') + QLatin1String(word + 1));
    }
    name = base + kOwnTarExtension;
  } else if (name.size() >= kLongNameLimit) {
    // 4. A long name keeps its head, its tail and its extension.
    const PathExtensionSplit split = splitPathExtension(name);
    // Head and tail are counted in UTF-16 units here; metaDataLine checks the UTF-8 length
    // afterwards, as a name of few characters can still take many bytes.
    name = leftWhole(split.base, kLongNameHead) + kLongNameEllipsis +
           rightWhole(split.base, kLongNameTail);
    if (split.hasExtension) {
      name += QLatin1Char('.') + split.extension;
    }
  }
  // 5. Anything still holding "|" keeps its first two parts.
  if (name.contains(QLatin1Char('|'))) {
    const QStringList parts = name.split(QLatin1Char('|'));
    name = parts.at(0) + parts.at(1);
  }
  return name;
}

QByteArray PeerProtocol::metaDataLine(const QString& nameField, quint64 size,
                                      const QString& sender) {
  // Cleaned before measuring. The name is cleaned again here because a "|" left in it would shift
  // size and sender by one field when the line is parsed.
  QString name = fieldText(nameField);
  QString from = fieldText(sender);
  const QString sizeText = QString::number(size);
  // Prefix, "|" size "|" and the line end are ASCII.
  const qsizetype fixedBytes = kMetaDataPrefix.size() + 1 + sizeText.size() + 1 + 1;
  // isMetaDataLine accepts only chunks shorter than the limit, so the whole line may have at most
  // one byte less. For a size of 1024 the fixed part is 22 + 1 + 4 + 1 + 1 = 29 bytes.
  const qsizetype room = kMetaDataLineLimit - 1 - fixedBytes;
  const qsizetype nameBytes = utf8Length(name);
  const qsizetype senderBytes = utf8Length(from);
  if (nameBytes + senderBytes > room) {
    // The sender gives way first, but not below 64 bytes unless it is shorter anyway. With room
    // for 200, a name of 120 and a sender of 100, the sender is cut to 80 and the name stays
    // whole. With a name of 180 the sender keeps 64 and the name is cut to 136.
    const qsizetype senderRoom =
        std::min(senderBytes, std::max(kMetaDataSenderMinBytes, room - nameBytes));
    from = utf8Prefix(from, senderRoom);
    // Measured again, since a cut at a code-point boundary can leave the sender shorter than
    // senderRoom; the name may use those bytes.
    name = fitNameToBytes(name, room - utf8Length(from));
    qCInfo(lcProtocol, "metadata fields shortened to fit under %d bytes: name %s, sender %s",
           int(kMetaDataLineLimit), qUtf8Printable(name), qUtf8Printable(from));
  }
  return utf8(kMetaDataPrefix + name + QLatin1Char('|') + sizeText + QLatin1Char('|') + from +
              QLatin1Char('\n'));
}

QByteArray PeerProtocol::confirmationLine() {
  // The fixed lines here spell out the keywords that the recognizers search for. A change to one
  // must be made in the other too, or the line is no longer recognized.
  return QByteArrayLiteral("confirm receipt of metadata\n");
}

QByteArray PeerProtocol::progressEchoLine(int percent) {
  // The number comes first and "%" right after it, as parseProgressEcho takes what stands before
  // the sign. 100 gives the longest line of the range 0 to 100, five bytes with its line end.
  return QByteArray::number(percent) + QByteArrayLiteral("%\n");
}

QByteArray PeerProtocol::endEchoLine() {
  return QByteArrayLiteral("FlickletIO - EOF\n");
}

QByteArray PeerProtocol::streamEndLine() {
  // The same bytes as endEchoLine; the wording cannot tell the two apart. isEndEcho takes them as
  // an echo only while mySocket is connected.
  return QByteArrayLiteral("FlickletIO - EOF\n");
}

QByteArray PeerProtocol::cancelLine() {
  return QByteArrayLiteral("cancel flicklet transfer\n");
}

QByteArray PeerProtocol::chatLine(const QString& host, const QString& user, const QString& text,
                                  float peerVersion) {
  const QString sep = chatSeparatorForVersion(peerVersion);
  // Host and user go through fieldText, but the text may hold "|" or even the separator, because
  // parseChatLine joins everything up to the end word. A starred line reads "incoming chat
  // message*|*|studio,Ann*|*|hi*|*|endChat".
  return utf8(kChatKeyword + sep + fieldText(host) + QLatin1Char(',') + fieldText(user) + sep +
              oneLine(text) + sep + QStringLiteral("endChat\n"));
}

QByteArray PeerProtocol::clipboardPushLine(const QString& host, const QString& user,
                                           const QString& clipboardText, float peerVersion) {
  // A pushed clipboard travels under the chat keyword and is recognized as a chat message, yet its
  // separator follows the clipboard threshold.
  const QString sep = clipboardSeparatorForVersion(peerVersion);
  return utf8(kChatKeyword + sep + fieldText(host) + QLatin1Char(',') + fieldText(user) + sep +
              oneLine(clipboardOrPlaceholder(clipboardText)) + sep + QStringLiteral("endChat\n"));
}

QList<QByteArray> PeerProtocol::messageLineStarts() {
  const QByteArray keyword = kChatKeyword.toUtf8();
  return {keyword, QByteArrayLiteral("FlickletIO - ") + keyword};
}

QByteArray PeerProtocol::clipboardRequestLine() {
  return QByteArrayLiteral("get clipboard\n");
}

QByteArray PeerProtocol::clipboardReplyLine(const QString& user, const QString& clipboardText,
                                            float peerVersion) {
  const QString sep = clipboardSeparatorForVersion(peerVersion);
  // Unlike the pushed line, this keeps the text's line feeds and has no closing one. The end word
  // marks where the reply is complete, so a reader must not stop at the first line break.
  return utf8(kClipboardReplyKeyword + sep + fieldText(user) + sep +
              clipboardOrPlaceholder(clipboardText) + sep + kClipboardEndWord);
}

QByteArray PeerProtocol::messageReceiptLine(const QString& host, const QString& user) {
  // Receipts use the old separator whatever the peer's version, so no version is passed in.
  return utf8(QStringLiteral("FlickletIO - ReturnReceipt||") + fieldText(host) + QLatin1Char(',') +
              fieldText(user) + kOldSeparator + kMessageReceivedText +
              QStringLiteral("||endFlickletIO\n"));
}

QByteArray PeerProtocol::fileReceiptLine(const QString& host, const QString& user,
                                         const QString& fileName) {
  // "File" stands between the prefix and "ReturnReceipt", so isMessageReceipt does not match this
  // line, while parseReceipt, which looks for "ReturnReceipt" alone, reads both kinds.
  return utf8(QStringLiteral("FlickletIO - FileReturnReceipt||") + fieldText(host) +
              QLatin1Char(',') + fieldText(user) + kOldSeparator + fieldText(fileName) +
              QStringLiteral("||endFlickletIO\n"));
}

// --- Recognition ---

ReceivedChunk ReceivedChunk::decode(const QByteArray& bytes) {
  ReceivedChunk chunk;
  // The raw byte count is kept because the recognizers' limits are in bytes; the decoded text can
  // have fewer units.
  chunk.byteLength = bytes.size();
  // Stateless, so a sequence cut at the end of the chunk is an error too.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  // Partly decoded text is not handed on, so no keyword can be found in a chunk that failed to
  // decode.
  if (!decoder.hasError()) {
    chunk.text = std::move(text);
    chunk.validUtf8 = true;
  }
  return chunk;
}

bool PeerProtocol::isMetaDataLine(const ReceivedChunk& chunk, const PeerConnections& connected) {
  return chunk.byteLength < kMetaDataLineLimit && connected.receivingSocket &&
         containsString(chunk.text, kMetaDataKeyword);
}

bool PeerProtocol::isCancelLine(const ReceivedChunk& chunk) {
  return chunk.byteLength < kCancelLineLimit && containsString(chunk.text, kCancelKeyword);
}

bool PeerProtocol::isMessageReceipt(const ReceivedChunk& chunk) {
  return chunk.byteLength < kMessageReceiptLimit &&
         containsString(chunk.text, kMessageReceiptKeyword);
}

bool PeerProtocol::isEndEcho(const ReceivedChunk& chunk, const PeerConnections& connected) {
  return connected.mySocket &&
         (containsString(chunk.text, kEndEchoOldKeyword) ||
          containsString(chunk.text, kEndEchoKeyword)) &&
         chunk.byteLength < kEndEchoLimit;
}

bool PeerProtocol::isChatMessage(const ReceivedChunk& chunk) {
  // No size limit and no connection is asked for, since the text can be of any length.
  return containsString(chunk.text, kChatKeyword);
}

bool PeerProtocol::isClipboardRequest(const ReceivedChunk& chunk,
                                      const PeerConnections& connected) {
  return chunk.byteLength < kClipboardRequestLimit && connected.receivingSocket &&
         containsString(chunk.text, kClipboardRequestKeyword);
}

bool PeerProtocol::isClipboardReply(const ReceivedChunk& chunk, const PeerConnections& connected) {
  // The reply carries a whole clipboard, so the open clipboard connection is the condition here
  // instead of a size limit.
  return connected.myClipboardSocket && containsString(chunk.text, kClipboardReplyKeyword);
}

bool PeerProtocol::isConfirmation(const ReceivedChunk& chunk, const PeerConnections& connected) {
  return chunk.byteLength < kConfirmationLimit && connected.mySocket &&
         containsString(chunk.text, kConfirmationKeyword);
}

bool PeerProtocol::isProgressEcho(const ReceivedChunk& chunk, const PeerConnections& connected) {
  // The loosest of the tests: a short chunk with a "%" anywhere in it passes. recognize therefore
  // asks it last.
  return chunk.byteLength <= kProgressEchoMaxBytes && connected.mySocket &&
         containsString(chunk.text, QStringLiteral("%"));
}

ReceivedLineKind PeerProtocol::recognize(const QByteArray& chunk,
                                         const PeerConnections& connected) {
  return recognize(ReceivedChunk::decode(chunk), connected);
}

ReceivedLineKind PeerProtocol::recognize(const ReceivedChunk& chunk,
                                         const PeerConnections& connected) {
  // Bytes that are not UTF-8 cannot be one of these lines, so they are turned away before any
  // keyword test.
  if (!chunk.validUtf8) {
    return ReceivedLineKind::None;
  }
  // The first match wins, so the order matters for a chunk with more than one keyword. A chat
  // message saying "get clipboard" is settled as chat because that test comes before the clipboard
  // request.
  if (isMetaDataLine(chunk, connected)) {
    return ReceivedLineKind::MetaData;
  }
  if (isCancelLine(chunk)) {
    return ReceivedLineKind::Cancel;
  }
  if (isMessageReceipt(chunk)) {
    return ReceivedLineKind::MessageReceipt;
  }
  if (isEndEcho(chunk, connected)) {
    return ReceivedLineKind::EndEcho;
  }
  if (isChatMessage(chunk)) {
    return ReceivedLineKind::ChatMessage;
  }
  if (isClipboardRequest(chunk, connected)) {
    return ReceivedLineKind::ClipboardRequest;
  }
  if (isClipboardReply(chunk, connected)) {
    return ReceivedLineKind::ClipboardReply;
  }
  if (isConfirmation(chunk, connected)) {
    return ReceivedLineKind::Confirmation;
  }
  if (isProgressEcho(chunk, connected)) {
    return ReceivedLineKind::ProgressEcho;
  }
  return ReceivedLineKind::None;
}

// --- Parsing ---

QString PeerProtocol::separatorForReceivedLine(const QString& text) {
  // A starred separator decides even if the text also has "||". The exception is the chat keyword
  // followed directly by "||": that line is old, and a "*|*|" further on is part of what the user
  // wrote.
  return containsString(text, kStarredSeparator) && !containsString(text, kOldChatKeyword)
             ? kStarredSeparator
             : kOldSeparator;
}

tl::expected<PeerMetaData, PeerParseError> PeerProtocol::parseMetaDataLine(const QString& line) {
  if (!containsString(line, kMetaDataKeyword)) {
    return tl::unexpected(PeerParseError::NotThisLine);
  }
  QString text = withoutLineEnd(line);
  // Doubled bars count as single ones, so lines written with either separator give the same parts:
  // keyword, name, size and sender.
  text.replace(kOldSeparator, QStringLiteral("|"));
  const QStringList parts = text.split(QLatin1Char('|'));
  if (parts.size() < 3) {
    return tl::unexpected(PeerParseError::TooFewFields);
  }
  // Signs, spaces and values beyond 64 bits are refused here, so meta.size is the exact number
  // announced.
  const std::optional<quint64> size = plainDecimal(parts.at(2));
  if (!size) {
    return tl::unexpected(PeerParseError::BadSize);
  }
  PeerMetaData meta;
  meta.name = parts.at(1);
  meta.size = *size;
  // The default is for lines that end after the size. In "MetaData|a|12|" the fourth part exists
  // but is empty, and the sender stays empty.
  meta.sender = parts.size() >= 4 ? parts.at(3) : kDefaultSender;
  return meta;
}

tl::expected<PeerChatMessage, PeerParseError> PeerProtocol::parseChatLine(const QString& line) {
  if (!containsString(line, kChatKeyword)) {
    return tl::unexpected(PeerParseError::NotThisLine);
  }
  const SplitLine split = splitReceivedLine(line);
  if (split.fields.size() < 3) {
    return tl::unexpected(PeerParseError::TooFewFields);
  }
  PeerChatMessage message;
  const QString& hostAndUser = split.fields.at(1);
  // In "incoming chat message||Ann||hi" field 1 is the user alone. Without this case
  // splitHostAndUser would store "Ann" as the host and leave the user empty.
  if (containsString(line, kOldChatKeyword) && !hostAndUser.contains(QLatin1Char(','))) {
    message.veryOldForm = true;
    message.user = hostAndUser;
    message.text = split.fields.at(2).trimmed();
    return message;
  }
  splitHostAndUser(hostAndUser, message.host, message.user);
  message.text = textBetweenFieldOneAndEndWord(split, QStringLiteral("endChat"));
  return message;
}

tl::expected<PeerClipboardReply, PeerParseError> PeerProtocol::parseClipboardReply(
    const QString& reply) {
  const qsizetype keyword = reply.indexOf(kClipboardReplyKeyword);
  if (keyword < 0) {
    return tl::unexpected(PeerParseError::NotThisLine);
  }
  // The end word tells the form; a reply cut before it falls back to the
  // separator rule of the other lines.
  const QString starredEnd = kStarredSeparator + kClipboardEndWord;
  const QString oldEnd = kOldSeparator + kClipboardEndWord;
  QString sep;
  // The starred end is looked for first, so a starred reply whose text contains "||endClipboard"
  // is not taken for the old form.
  if (reply.contains(starredEnd)) {
    sep = kStarredSeparator;
  } else if (reply.contains(oldEnd)) {
    sep = kOldSeparator;
  } else {
    sep = separatorForReceivedLine(reply);
  }
  const QString endWord = sep + kClipboardEndWord;
  const qsizetype userStart = keyword + kClipboardReplyKeyword.size();
  // The user must follow the keyword directly. Searching for the next separator instead would
  // accept stray text between them.
  if (!reply.mid(userStart).startsWith(sep)) {
    return tl::unexpected(PeerParseError::TooFewFields);
  }
  const qsizetype userFrom = userStart + sep.size();
  const qsizetype userEnd = reply.indexOf(sep, userFrom);
  if (userEnd < 0) {
    return tl::unexpected(PeerParseError::TooFewFields);
  }
  const qsizetype textFrom = userEnd + sep.size();
  // In "incoming clipboard||Ann||a||b||endClipboard" the user ends at the first separator after
  // "Ann", and the search for separator plus end word passes over the inner "||", giving "a||b".
  qsizetype textEnd = reply.indexOf(endWord, textFrom);
  if (textEnd < textFrom) {
    // A reply cut off before its end word still yields the text received so far. The text is not
    // trimmed, since spaces and breaks belong to the clipboard.
    textEnd = reply.size();
  }
  PeerClipboardReply result;
  result.user = reply.mid(userFrom, userEnd - userFrom);
  result.text = reply.mid(textFrom, textEnd - textFrom);
  return result;
}

tl::expected<PeerReceipt, PeerParseError> PeerProtocol::parseReceipt(const QString& line) {
  if (!containsString(line, QStringLiteral("ReturnReceipt"))) {
    return tl::unexpected(PeerParseError::NotThisLine);
  }
  const SplitLine split = splitReceivedLine(line);
  if (split.fields.size() < 3) {
    return tl::unexpected(PeerParseError::TooFewFields);
  }
  PeerReceipt receipt;
  splitHostAndUser(split.fields.at(1), receipt.host, receipt.user);
  // For a file receipt this text is the file name, for a message receipt the fixed confirmation
  // words.
  receipt.text = textBetweenFieldOneAndEndWord(split, QStringLiteral("endFlickletIO"));
  return receipt;
}

tl::expected<PeerProgressEcho, PeerParseError> PeerProtocol::parseProgressEcho(
    const QString& line) {
  const qsizetype percent = line.indexOf(QLatin1Char('%'));
  if (percent < 0) {
    return tl::unexpected(PeerParseError::NotThisLine);
  }
  // Stops at the first "%", so of two echoes in one chunk, "41%" and "42%", the result is "41".
  // The text is passed on without a check that it is a number.
  return PeerProgressEcho{line.left(percent)};
}

}  // namespace flicklet
