#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <tl/expected.hpp>

#include "platform/temporarydirectory.h"

namespace flicklet {

// Tags of the peer sockets' reads and writes. Write completions are told
// apart by these; reads are recognised by their text, never by the tag.
struct PeerTag {
  enum : long {
    LineRead = 0,  // every line read, and the clipboard requester's read to the end word
    RawRead = 222,
    Cancel = 5,
    Confirmation = 6,
    ProgressEcho = 7,
    EndEcho = 8,
    MetaData = 123,
    FilePayload = 456,
    StreamPiece = 457,
    StreamEnd = 458,
    ClipboardRequest = 789,
    ClipboardReply = 101112,
    ChatLine = 131415,  // chat line, clipboard push, message receipt, file receipt
  };
};

// A time-out for AsyncSocket meaning "wait indefinitely".
inline constexpr double kPeerNoTimeout = -1.0;

// Every write of the peer protocol.
enum class PeerWrite {
  MetaDataLine,
  Confirmation,
  FilePayload,
  StreamPiece,
  StreamEndLine,
  ProgressEcho,
  EndEcho,
  CancelLine,
  ChatLine,
  ClipboardPush,
  ClipboardRequest,
  ClipboardReply,
  MessageReceipt,
  FileReceipt,
};

struct PeerWriteSpec {
  long tag = 0;
  double timeoutSeconds = kPeerNoTimeout;  // negative: none
};

constexpr PeerWriteSpec peerWriteSpec(PeerWrite write) {
  switch (write) {
    case PeerWrite::MetaDataLine:
      return {PeerTag::MetaData, 10.0};
    case PeerWrite::Confirmation:
      return {PeerTag::Confirmation, 5.0};
    case PeerWrite::FilePayload:
      return {PeerTag::FilePayload, kPeerNoTimeout};
    case PeerWrite::StreamPiece:
      return {PeerTag::StreamPiece, kPeerNoTimeout};
    case PeerWrite::StreamEndLine:
      return {PeerTag::StreamEnd, 20.0};
    case PeerWrite::ProgressEcho:
      return {PeerTag::ProgressEcho, 2.0};
    case PeerWrite::EndEcho:
      return {PeerTag::EndEcho, 20.0};
    case PeerWrite::CancelLine:
      return {PeerTag::Cancel, kPeerNoTimeout};
    case PeerWrite::ChatLine:
    case PeerWrite::ClipboardPush:
    case PeerWrite::MessageReceipt:
    case PeerWrite::FileReceipt:
      return {PeerTag::ChatLine, kPeerNoTimeout};
    case PeerWrite::ClipboardRequest:
      return {PeerTag::ClipboardRequest, kPeerNoTimeout};
    case PeerWrite::ClipboardReply:
      return {PeerTag::ClipboardReply, 5.0};
  }
  return {};
}

// Delimiters of the reads: every line read, and the clipboard requester's
// read that ends with the clipboard reply's end word.
inline constexpr char kPeerLineDelimiter[] = "\n";
inline constexpr char kPeerClipboardReplyDelimiter[] = "|endClipboard";

// The text of the stream end line, searched for as bytes inside stream chunks.
inline constexpr char kPeerStreamEndText[] = "FlickletIO - EOF";

// The largest piece of a tar stream handed to the socket in one write.
inline constexpr qsizetype kPeerStreamPieceBytes = 1048576;

// Size guards of the recognition: a chunk is taken for the line only when its
// byte length is below the limit (at most the limit for the progress echo).
inline constexpr qsizetype kMetaDataLineLimit = 300;
inline constexpr qsizetype kCancelLineLimit = 100;
inline constexpr qsizetype kMessageReceiptLimit = 200;
inline constexpr qsizetype kEndEchoLimit = 100;
inline constexpr qsizetype kClipboardRequestLimit = 50;
inline constexpr qsizetype kConfirmationLimit = 100;
inline constexpr qsizetype kProgressEchoMaxBytes = 5;

// Longest lines a receiver reads: chat lines and clipboard pushes carry the
// user's text and may be long; every other line is short.
inline constexpr qsizetype kPeerLineMaxBytes = 64 * 1024;
inline constexpr qsizetype kPeerMessageLineMaxBytes = 1024 * 1024;

// Name-field shortening of the metadata line (lengths in UTF-16 code units).
inline constexpr qsizetype kTempArchiveNameLimit = 70;  // at or above: cut to 30 + ".tar"
inline constexpr qsizetype kTempArchiveNameKeep = 30;
inline constexpr qsizetype kLongNameLimit = 100;  // at or above: 20 + "..." + 10 + ext
inline constexpr qsizetype kLongNameHead = 20;
inline constexpr qsizetype kLongNameTail = 10;

// Peer versions: every comparison is strictly greater, in single precision
// as the versions are stored.
inline constexpr float kStarredClipboardAboveVersion = 1.83f;
inline constexpr float kStarredChatAboveVersion = 1.85f;
inline constexpr float kReceiptsAboveVersion = 1.87f;

// What is being announced by a metadata line.
enum class PeerItemKind {
  File,            // a file or an archive this program made
  StreamedFolder,  // a folder sent as a tar stream of unannounced length
};

// Which of the controller's sockets are connected when a chunk arrives.
struct PeerConnections {
  bool receivingSocket = false;
  bool mySocket = false;
  bool myClipboardSocket = false;
};

// A received chunk as the recognition sees it: its text when it is valid
// UTF-8 (strictly: no overlong forms, surrogates or cut sequences), else no
// text, so it matches no line.
struct ReceivedChunk {
  QString text;
  qsizetype byteLength = 0;
  bool validUtf8 = false;

  static ReceivedChunk decode(const QByteArray& bytes);
};

// The line a chunk is recognised as, by the first rule that takes it.
enum class ReceivedLineKind {
  None,  // no rule: payload when a receive file is open, else ignored
  MetaData,
  Cancel,
  MessageReceipt,
  EndEcho,
  ChatMessage,  // chat line or clipboard push
  ClipboardRequest,
  ClipboardReply,
  Confirmation,
  ProgressEcho,
};

enum class PeerParseError {
  NotThisLine,   // the line's keyword is missing
  TooFewFields,  // fewer fields than the line needs
  BadSize,       // the size field is not a plain unsigned decimal
};

// Fields of a metadata line.
struct PeerMetaData {
  QString name;
  quint64 size = 0;  // 0 announces a stream of unannounced length
  QString sender;    // "flicklet user" when the line has no sender field
};

// Fields of a chat line or clipboard push.
struct PeerChatMessage {
  QString host;
  QString user;
  QString text;              // trimmed of blanks and line ends
  bool veryOldForm = false;  // "||" line whose field 1 holds no ",": user and text only
};

struct PeerClipboardReply {
  QString user;
  QString text;  // unchanged, separators included
};

// Fields of a message receipt or file receipt.
struct PeerReceipt {
  QString host;
  QString user;
  QString text;  // "message received", or the received file's name
};

struct PeerProgressEcho {
  QString percentText;  // the text before the first "%"
  bool isComplete() const { return percentText == QLatin1String("100"); }
};

// The line-framed text protocol two peers speak: building every line, the
// metadata name field, recognising received chunks and parsing their fields.
// Pure functions; any thread.
class PeerProtocol final {
 public:
  PeerProtocol() = delete;

  // Separators by peer version.
  static bool usesStarredClipboardLines(float peerVersion);
  static bool usesStarredChatLines(float peerVersion);
  static bool acceptsReceipts(float peerVersion);
  static QString clipboardSeparatorForVersion(float peerVersion);
  static QString chatSeparatorForVersion(float peerVersion);

  // --- Building lines (UTF-8, each written in one write) ---

  // The name field of the metadata line for the item at itemPath, given the
  // program's private temporary folder. A streamed folder is announced as
  // "<folder>.tar" and is treated like an archive of this program, so it is
  // never renamed to ".tapearchive".
  static QString metaDataNameField(const QString& itemPath, const QString& temporaryFolder,
                                   PeerItemKind kind = PeerItemKind::File);
  static QString metaDataNameField(const QString& itemPath,
                                   PeerItemKind kind = PeerItemKind::File) {
    return metaDataNameField(itemPath, temporaryDirectory(), kind);
  }

  // "FlickletIO - MetaData|name|size|sender\n", always shorter than
  // kMetaDataLineLimit bytes: a name (then a sender) too long for it is cut at
  // a code-point boundary, keeping the name's extension. "|", CR and LF in
  // the fields become "_".
  static QByteArray metaDataLine(const QString& nameField, quint64 size, const QString& sender);
  static QByteArray confirmationLine();
  static QByteArray progressEchoLine(int percent);
  static QByteArray endEchoLine();
  static QByteArray streamEndLine();
  static QByteArray cancelLine();

  // Chat line: current form above version 1.85, else the old form. Line
  // feeds in the text become carriage returns.
  static QByteArray chatLine(const QString& host, const QString& user, const QString& text,
                             float peerVersion);
  // Clipboard push: "*|*|" above version 1.83, else "||"; an empty clipboard
  // is sent as "empty clipboard"; line feeds become carriage returns.
  static QByteArray clipboardPushLine(const QString& host, const QString& user,
                                      const QString& clipboardText, float peerVersion);
  // How a chat line or clipboard push begins (with and without the
  // "FlickletIO - " prefix): the lines that may be up to
  // kPeerMessageLineMaxBytes long.
  static QList<QByteArray> messageLineStarts();
  // Whether a chat line or push this long is one a receiver accepts.
  static bool fitsMessageLineLimit(const QByteArray& line) {
    return line.size() <= kPeerMessageLineMaxBytes;
  }
  static QByteArray clipboardRequestLine();
  // Clipboard reply (no line end): "*|*|" above version 1.83, else "||"; the
  // text unchanged, "empty clipboard" when empty.
  static QByteArray clipboardReplyLine(const QString& user, const QString& clipboardText,
                                       float peerVersion);
  static QByteArray messageReceiptLine(const QString& host, const QString& user);
  static QByteArray fileReceiptLine(const QString& host, const QString& user,
                                    const QString& fileName);

  // --- Recognition, in the receive dispatcher's order ---

  static ReceivedLineKind recognize(const QByteArray& chunk, const PeerConnections& connected);
  static ReceivedLineKind recognize(const ReceivedChunk& chunk, const PeerConnections& connected);

  // The single rules (each checks only its own guard, not the ones before).
  static bool isMetaDataLine(const ReceivedChunk& chunk, const PeerConnections& connected);
  static bool isCancelLine(const ReceivedChunk& chunk);
  static bool isMessageReceipt(const ReceivedChunk& chunk);
  static bool isEndEcho(const ReceivedChunk& chunk, const PeerConnections& connected);
  static bool isChatMessage(const ReceivedChunk& chunk);
  static bool isClipboardRequest(const ReceivedChunk& chunk, const PeerConnections& connected);
  static bool isClipboardReply(const ReceivedChunk& chunk, const PeerConnections& connected);
  static bool isConfirmation(const ReceivedChunk& chunk, const PeerConnections& connected);
  static bool isProgressEcho(const ReceivedChunk& chunk, const PeerConnections& connected);

  // --- Parsing received lines (text as decoded) ---

  // The separator of a starred or old line: "*|*|" when the text holds it
  // and does not hold "incoming chat message||", else "||".
  static QString separatorForReceivedLine(const QString& text);

  // The line as received; "||" is read as "|" first.
  static tl::expected<PeerMetaData, PeerParseError> parseMetaDataLine(const QString& line);
  static tl::expected<PeerChatMessage, PeerParseError> parseChatLine(const QString& line);
  static tl::expected<PeerClipboardReply, PeerParseError> parseClipboardReply(const QString& reply);
  static tl::expected<PeerReceipt, PeerParseError> parseReceipt(const QString& line);
  static tl::expected<PeerProgressEcho, PeerParseError> parseProgressEcho(const QString& line);
};

}  // namespace flicklet
