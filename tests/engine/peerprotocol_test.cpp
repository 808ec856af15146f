/*
 * Pins down the text protocol between peers byte by byte: building lines, recognising a received
 * chunk, parsing it and looking up what a peer supports. Most tests run a table of cases through
 * one static function. A received chunk goes through decode, recognition and then the parser for
 * its kind, and the round-trip test joins that path to the builders. The peer's version decides
 * which separator a builder writes, while a parser finds the separator in the line itself.
 */
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>

#include "engine/protocol/peerprotocol.h"
#include "engine/protocol/peertables.h"

namespace flicklet {
namespace {

// The explicit length keeps zero bytes, and a failed std::string comparison prints readable text.
std::string str(const QByteArray& bytes) {
  return std::string(bytes.constData(), bytes.size());
}

// A version as a peer announces it, read in single precision like the tables.
float version(const char* text) {
  // Reading in double precision would give a slightly different number from the float literals and
  // table values it is compared with.
  return QString::fromLatin1(text).toFloat();
}

// Invalid UTF-8 decodes to an empty text, so this suits only lines known to be valid.
QString decoded(const QByteArray& bytes) {
  return ReceivedChunk::decode(bytes).text;
}

// --- Tags and time-outs ---

TEST(PeerProtocolTest, EveryWriteHasItsTagAndTimeout) {
  struct Case {
    PeerWrite write;
    long tag;
    double timeout;
  };
  // Chat lines, clipboard pushes and both receipts share the tag 131415, so a write callback
  // cannot tell these four apart by tag alone. Timeouts are in seconds.
  const Case cases[] = {
      {PeerWrite::MetaDataLine, 123, 10.0},
      {PeerWrite::Confirmation, 6, 5.0},
      {PeerWrite::FilePayload, 456, -1.0},
      {PeerWrite::StreamPiece, 457, -1.0},
      {PeerWrite::StreamEndLine, 458, 20.0},
      {PeerWrite::ProgressEcho, 7, 2.0},
      {PeerWrite::EndEcho, 8, 20.0},
      {PeerWrite::CancelLine, 5, -1.0},
      {PeerWrite::ChatLine, 131415, -1.0},
      {PeerWrite::ClipboardPush, 131415, -1.0},
      {PeerWrite::ClipboardRequest, 789, -1.0},
      {PeerWrite::ClipboardReply, 101112, 5.0},
      {PeerWrite::MessageReceipt, 131415, -1.0},
      {PeerWrite::FileReceipt, 131415, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.write));
    EXPECT_EQ(peerWriteSpec(c.write).tag, c.tag);
    EXPECT_EQ(peerWriteSpec(c.write).timeoutSeconds, c.timeout);
  }
  EXPECT_EQ(long(PeerTag::LineRead), 0);
  EXPECT_EQ(long(PeerTag::RawRead), 222);
  // The single leading bar lets one delimiter end both forms of the reply, since "||endClipboard"
  // and "*|*|endClipboard" both finish with "|endClipboard". A reply is therefore not ended by a
  // line feed and may contain some.
  EXPECT_EQ(QByteArray(kPeerClipboardReplyDelimiter), QByteArray("|endClipboard"));
  EXPECT_EQ(QByteArray(kPeerLineDelimiter), QByteArray("\n"));
}

// --- Building ---

TEST(PeerProtocolTest, BuildsEveryLineExactly) {
  const QString host = QStringLiteral("mac-mini.local");
  const QString user = QStringLiteral("Alice");
  struct Case {
    const char* label;
    QByteArray built;
    const char* expected;
  };
  // Three rules run through these rows. A bar or line break inside a metadata field becomes one
  // underscore each, so "Al|ice\r\n" turns into "Al_ice__" and cannot add a field or end the line
  // early. In chat lines and pushes a line feed in the text becomes "\r", because "\n" ends the
  // line, while a clipboard reply keeps it. An empty clipboard is sent as the words "empty
  // clipboard".
  const Case cases[] = {
      {"metadata", PeerProtocol::metaDataLine(QStringLiteral("report.pdf"), 1234, user),
       "FlickletIO - MetaData|report.pdf|1234|Alice\n"},
      {"metadata of a stream", PeerProtocol::metaDataLine(QStringLiteral("Photos.tar"), 0, user),
       "FlickletIO - MetaData|Photos.tar|0|Alice\n"},
      {"metadata, largest size",
       PeerProtocol::metaDataLine(QStringLiteral("a"), 18446744073709551615ull, user),
       "FlickletIO - MetaData|a|18446744073709551615|Alice\n"},
      {"metadata, unsafe fields",
       PeerProtocol::metaDataLine(QStringLiteral("a|b\nc.txt"), 1, QStringLiteral("Al|ice\r\n")),
       "FlickletIO - MetaData|a_b_c.txt|1|Al_ice__\n"},
      {"confirmation", PeerProtocol::confirmationLine(), "confirm receipt of metadata\n"},
      {"progress 0", PeerProtocol::progressEchoLine(0), "0%\n"},
      {"progress 100", PeerProtocol::progressEchoLine(100), "100%\n"},
      {"end echo", PeerProtocol::endEchoLine(), "FlickletIO - EOF\n"},
      {"stream end", PeerProtocol::streamEndLine(), "FlickletIO - EOF\n"},
      {"cancel", PeerProtocol::cancelLine(), "cancel flicklet transfer\n"},
      {"chat, current", PeerProtocol::chatLine(host, user, QStringLiteral("hi"), version("1.86")),
       "incoming chat message*|*|mac-mini.local,Alice*|*|hi*|*|endChat\n"},
      {"chat, old", PeerProtocol::chatLine(host, user, QStringLiteral("hi"), version("1.85")),
       "incoming chat message||mac-mini.local,Alice||hi||endChat\n"},
      {"chat, two lines",
       PeerProtocol::chatLine(host, user, QStringLiteral("one\ntwo"), version("6.41")),
       "incoming chat message*|*|mac-mini.local,Alice*|*|one\rtwo*|*|endChat\n"},
      {"chat, unsafe user",
       PeerProtocol::chatLine(host, QStringLiteral("a||b"), QStringLiteral("x"), 0),
       "incoming chat message||mac-mini.local,a__b||x||endChat\n"},
      {"push, starred",
       PeerProtocol::clipboardPushLine(host, user, QStringLiteral("clip"), version("1.84")),
       "incoming chat message*|*|mac-mini.local,Alice*|*|clip*|*|endChat\n"},
      {"push, old",
       PeerProtocol::clipboardPushLine(host, user, QStringLiteral("clip"), version("1.83")),
       "incoming chat message||mac-mini.local,Alice||clip||endChat\n"},
      {"push, two lines",
       PeerProtocol::clipboardPushLine(host, user, QStringLiteral("a\nb\n"), version("1.84")),
       "incoming chat message*|*|mac-mini.local,Alice*|*|a\rb\r*|*|endChat\n"},
      {"push, empty clipboard", PeerProtocol::clipboardPushLine(host, user, QString(), 0),
       "incoming chat message||mac-mini.local,Alice||empty clipboard||endChat\n"},
      {"request", PeerProtocol::clipboardRequestLine(), "get clipboard\n"},
      {"reply, starred",
       PeerProtocol::clipboardReplyLine(user, QStringLiteral("a\nb"), version("1.84")),
       "incoming clipboard*|*|Alice*|*|a\nb*|*|endClipboard"},
      {"reply, old", PeerProtocol::clipboardReplyLine(user, QStringLiteral("hi"), version("1.83")),
       "incoming clipboard||Alice||hi||endClipboard"},
      {"reply, empty clipboard", PeerProtocol::clipboardReplyLine(user, QStringLiteral(""), 6.41f),
       "incoming clipboard*|*|Alice*|*|empty clipboard*|*|endClipboard"},
      {"message receipt", PeerProtocol::messageReceiptLine(host, user),
       "FlickletIO - ReturnReceipt||mac-mini.local,Alice||message received||endFlickletIO\n"},
      {"file receipt", PeerProtocol::fileReceiptLine(host, user, QStringLiteral("report.pdf")),
       "FlickletIO - FileReturnReceipt||mac-mini.local,Alice||report.pdf||endFlickletIO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Whole lines are compared, so a changed blank, separator or line end fails here even if the
    // parser in this program would still accept it.
    EXPECT_EQ(str(c.built), std::string(c.expected));
  }
}

TEST(PeerProtocolTest, VersionThresholdsAreStrictlyGreaterInSinglePrecision) {
  struct Case {
    const char* peer;
    bool starredClipboard;
    bool starredChat;
    bool receipts;
  };
  // Each capability has a pair of rows around its threshold: 1.83 and 1.84 for clipboard lines,
  // 1.85 and 1.86 for chat lines, 1.87 and 1.88 for receipts. A peer at 1.84 or 1.85 thus gets
  // starred clipboard lines but plain chat lines.
  const Case cases[] = {
      {"0", false, false, false},   {"1.21", false, false, false}, {"1.83", false, false, false},
      {"1.84", true, false, false}, {"1.85", true, false, false},  {"1.86", true, true, false},
      {"1.87", true, true, false},  {"1.88", true, true, true},    {"6.41", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    // Precision matters at the lower value of each pair. 1.83 as a float is about 1.83000004, so
    // comparing it with a double constant 1.83 would count it as greater and switch the peer to
    // the newer form.
    const float v = version(c.peer);
    EXPECT_EQ(PeerProtocol::usesStarredClipboardLines(v), c.starredClipboard);
    EXPECT_EQ(PeerProtocol::usesStarredChatLines(v), c.starredChat);
    EXPECT_EQ(PeerProtocol::acceptsReceipts(v), c.receipts);
    EXPECT_EQ(PeerProtocol::clipboardSeparatorForVersion(v),
              c.starredClipboard ? QStringLiteral("*|*|") : QStringLiteral("||"));
    EXPECT_EQ(PeerProtocol::chatSeparatorForVersion(v),
              c.starredChat ? QStringLiteral("*|*|") : QStringLiteral("||"));
  }
}

// --- The metadata name field ---

TEST(PeerProtocolTest, NameFieldRules) {
  // A tar file under this folder counts as the program's own archive; the same name anywhere else
  // counts as a user's file and is renamed.
  const QString tmp = QStringLiteral("/tmp/flicklet-1000/");
  const QString home = QStringLiteral("/home/alice/");
  // The replacement is 20 characters long as well, so the stem stays at 96 and ".txt" brings the
  // name to exactly 100. The distinct head shows that the first 20 characters are the ones kept.
  const QString stem96 = QString(96, QLatin1Char('s')).replace(0, 20, "HEAD-twenty-chars---");
  // 99 characters is the longest name left alone. From 100 on, the first 20 and last 10 characters
  // of the stem are joined by "...", so a 96 character stem with ".txt" shrinks to 37.
  const QString stem99 = QString(99, QLatin1Char('n'));
  const QString tar66 = QString(66, QLatin1Char('t'));  // + ".tar" = 70 characters
  const QString tar65 = QString(65, QLatin1Char('t'));  // + ".tar" = 69 characters
  const QString folder80 = QString(80, QLatin1Char('f'));
  // A surrogate pair (U+1F4F7) sits across the 20th code unit.
  const QString camera = QString::fromUtf8("\xF0\x9F\x93\xB7");
  // The stem has 19 letters, two code units for the symbol and 80 letters. Keeping 20 units would
  // leave half a pair, so the expected head stops at 19.
  const QString emojiStem = QString(19, QLatin1Char('e')) + camera + QString(80, QLatin1Char('z'));
  struct Case {
    const char* label;
    QString path;
    PeerItemKind kind;
    QString expected;
  };
  // The rows follow the choice of branch. An own archive keeps ".tar", and from 70 characters on
  // only 30 characters of its stem. A user's tar gets ".tapearchive", with other dots in its stem
  // turned into underscores. A streamed folder gets ".tar" appended even when its name already
  // ends that way. The folder test works on whole path parts after ".." is resolved, so
  // "/tmp/flicklet-1000x/" does not match. With several bars only the parts before the first and
  // after the last remain: "a|b|c.txt" gives "ac.txt".
  const Case cases[] = {
      {"plain name", home + "report.pdf", PeerItemKind::File, QStringLiteral("report.pdf")},
      {"99 characters unchanged", home + stem99, PeerItemKind::File, stem99},
      {"100 characters shortened", home + stem96 + ".txt", PeerItemKind::File,
       stem96.left(20) + "..." + stem96.right(10) + ".txt"},
      {"100 characters, no extension", home + stem99 + "x", PeerItemKind::File,
       stem99.left(20) + "..." + (stem99 + "x").right(10)},
      {"surrogate pair never split", home + emojiStem + ".jpg", PeerItemKind::File,
       emojiStem.left(19) + "..." + emojiStem.right(10) + ".jpg"},
      {"own archive of 70 characters", tmp + tar66 + ".tar", PeerItemKind::File,
       tar66.left(30) + ".tar"},
      {"own archive of 69 characters", tmp + tar65 + ".tar", PeerItemKind::File, tar65 + ".tar"},
      {"user's tar file", home + "backup.tar", PeerItemKind::File,
       QStringLiteral("backup.tapearchive")},
      {"user's long tar file keeps its name", home + tar66 + ".tar", PeerItemKind::File,
       tar66 + ".tapearchive"},
      {"user's tar.gz carries no .tar", home + "backup.tar.gz", PeerItemKind::File,
       QStringLiteral("backup_tar.tapearchive")},
      {"user's tar file holding other archive words", home + "x.izip.ditto.tar", PeerItemKind::File,
       QStringLiteral("x_izip_ditto.tapearchive")},
      {"look-alike of the temporary folder", "/tmp/flicklet-1000x/a.tar", PeerItemKind::File,
       QStringLiteral("a.tapearchive")},
      {"dot-dot out of the temporary folder", tmp + "../elsewhere/a.tar", PeerItemKind::File,
       QStringLiteral("a.tapearchive")},
      {"bars joined around", home + "a|b|c.txt", PeerItemKind::File, QStringLiteral("ac.txt")},
      {"bars in an own archive", tmp + "left|right.tar", PeerItemKind::File,
       QStringLiteral("leftright.tar")},
      {"bars only", home + "||", PeerItemKind::File, QStringLiteral("__")},
      {"line feed", home + "a\nb\r.txt", PeerItemKind::File, QStringLiteral("a_b_.txt")},
      {"streamed folder", home + "Photos", PeerItemKind::StreamedFolder,
       QStringLiteral("Photos.tar")},
      {"streamed folder, trailing slash", home + "Photos/", PeerItemKind::StreamedFolder,
       QStringLiteral("Photos.tar")},
      {"streamed folder named like a tar", home + "old.tar", PeerItemKind::StreamedFolder,
       QStringLiteral("old.tar.tar")},
      {"streamed folder, long name", home + folder80, PeerItemKind::StreamedFolder,
       folder80.left(30) + ".tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString field = PeerProtocol::metaDataNameField(c.path, tmp, c.kind);
    EXPECT_EQ(field.toStdString(), c.expected.toStdString());
    // The bar separates the metadata fields, so one left in a name would shift the size and sender
    // for the receiver.
    EXPECT_FALSE(field.contains(QLatin1Char('|')));
  }
  // The temporary folder may be given without its trailing "/".
  EXPECT_EQ(
      PeerProtocol::metaDataNameField(tmp + tar66 + ".tar", QStringLiteral("/tmp/flicklet-1000")),
      tar66.left(30) + ".tar");
}

// The full line as sent, checked for the receiver's limit and strict UTF-8.
void expectSendable(const QByteArray& line) {
  // The comparison is strict because recognition accepts 299 bytes and rejects 300.
  EXPECT_LT(line.size(), kMetaDataLineLimit);
  const ReceivedChunk chunk = ReceivedChunk::decode(line);
  // On invalid input the text is empty, which would let the next two checks pass without meaning,
  // so the helper stops here.
  ASSERT_TRUE(chunk.validUtf8);
  // Half a surrogate pair is encoded as a substitute character, which is valid UTF-8. Looking for
  // the substitutes finds such a cut where the validity check cannot. Names passed to this helper
  // must therefore contain no "?" themselves.
  EXPECT_FALSE(chunk.text.contains(QChar(QChar::ReplacementCharacter)));
  EXPECT_FALSE(chunk.text.contains(QLatin1Char('?')));
  EXPECT_EQ(PeerProtocol::recognize(line, PeerConnections{true, false, false}),
            ReceivedLineKind::MetaData);
}

TEST(PeerProtocolTest, MetaDataLineStaysUnderThreeHundredBytes) {
  const QString sender = QStringLiteral("bob");
  // 22 prefix + name + "|1|" + "bob" + "\n" = 29 + name bytes.
  const QString name270 = QString(266, QLatin1Char('a')) + ".txt";
  const QByteArray fits = PeerProtocol::metaDataLine(name270, 1, sender);
  EXPECT_EQ(fits.size(), 299);
  EXPECT_TRUE(fits.contains(name270.toUtf8()));

  // One byte more would give 300. The stem loses a letter, the extension stays, and the line is
  // 299 bytes again.
  const QString name271 = QString(267, QLatin1Char('a')) + ".txt";
  const QByteArray cut = PeerProtocol::metaDataLine(name271, 1, sender);
  EXPECT_EQ(cut.size(), 299);
  EXPECT_TRUE(cut.endsWith("a.txt|1|bob\n"));

  // 95 CJK characters + ".txt": 99 characters, untouched by the name rules,
  // but 289 bytes of UTF-8.
  const QString cjk = QString(95, QChar(0x6587)) + ".txt";
  const QString field =
      PeerProtocol::metaDataNameField("/home/a/" + cjk, QStringLiteral("/tmp/f/"));
  ASSERT_EQ(field, cjk);
  // The other parts take 22 + 11 + 3 + 1 = 37 bytes, which leaves at most 262 for the name. The
  // 289 byte name must be shortened, although the name rules left it alone.
  const QByteArray line = PeerProtocol::metaDataLine(field, 123456789, sender);
  expectSendable(line);
  const auto parsed = PeerProtocol::parseMetaDataLine(decoded(line));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->name.endsWith(QStringLiteral(".txt")));
  // Without its extension the shortened name has to be a prefix of the original, so characters
  // were dropped from the end of the stem and none were altered.
  EXPECT_TRUE(cjk.startsWith(parsed->name.chopped(4)));
  EXPECT_EQ(parsed->size, 123456789u);
  EXPECT_EQ(parsed->sender, sender);

  // Four-byte code points (surrogate pairs) are never cut in half.
  for (int pad = 0; pad < 4; ++pad) {
    SCOPED_TRACE(pad);
    QString emoji = QString(pad, QLatin1Char('p'));
    for (int i = 0; i < 80; ++i) {
      emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    }
    expectSendable(PeerProtocol::metaDataLine(emoji + ".png", 1, sender));
  }

  // A long sender gives way to the name, and a long extension is cut too.
  const QString longSender = QString(400, QChar(0x00e9));
  const QByteArray withSender =
      PeerProtocol::metaDataLine(QStringLiteral("report.pdf"), 5, longSender);
  expectSendable(withSender);
  EXPECT_TRUE(withSender.startsWith("FlickletIO - MetaData|report.pdf|5|"));
  // Here name and sender are both too long, and in the next call the extension alone exceeds the
  // line, so protecting either of them completely would break the limit.
  expectSendable(PeerProtocol::metaDataLine(cjk, 5, longSender));
  expectSendable(PeerProtocol::metaDataLine("a." + QString(300, QLatin1Char('x')), 5, sender));
}

// --- Recognition ---

QByteArray padded(const QByteArray& line, qsizetype length) {
  // The filler goes in front, so keyword and line end stay intact and only the length changes.
  // `length` must not be smaller than the line, or the filler size would be negative.
  QByteArray bytes = line;
  bytes.insert(0, QByteArray(length - line.size(), 'x'));
  return bytes;
}

TEST(PeerProtocolTest, RecognisesEveryLineInTheDispatcherOrder) {
  const PeerConnections none{};
  // The three flags say, in order, whether receivingSocket, mySocket and myClipboardSocket exist.
  // Several rules match only while their socket is there.
  const PeerConnections receiving{true, false, false};
  const PeerConnections sending{false, true, false};
  const PeerConnections clipboard{false, false, true};
  const PeerConnections all{true, true, true};
  const QByteArray metaData = "FlickletIO - MetaData|report.pdf|10|bob\n";
  using K = ReceivedLineKind;
  struct Case {
    const char* label;
    QByteArray chunk;
    PeerConnections connected;
    ReceivedLineKind expected;
  };
  // Where a kind has a size guard, the rows sit on both sides of it: metadata matches below 300
  // bytes, message receipts below 200, cancel, end echo and confirmation below 100, clipboard
  // requests below 50, progress echoes below 6. Chat lines and clipboard replies have none,
  // because they carry text of free length. Keywords may stand anywhere in the chunk, so the same
  // line matches with or without the "FlickletIO - " prefix. A single malformed UTF-8 sequence
  // makes the chunk match nothing.
  const Case cases[] = {
      {"metadata", metaData, receiving, K::MetaData},
      {"metadata, bare keyword", "MetaData|a|1|b\n", receiving, K::MetaData},
      {"metadata of 299 bytes", padded(metaData, 299), receiving, K::MetaData},
      {"metadata of 300 bytes", padded(metaData, 300), receiving, K::None},
      {"metadata without receivingSocket", metaData, sending, K::None},
      {"metadata with a bad byte", "FlickletIO - MetaData|a\xFF|1|b\n", receiving, K::None},
      {"metadata with a cut sequence", "FlickletIO - MetaData|\xE6\x96", receiving, K::None},
      {"metadata with an overlong slash", "FlickletIO - MetaData|\xC0\xAF|1|b\n", receiving,
       K::None},
      {"metadata with an encoded surrogate", "FlickletIO - MetaData|\xED\xA0\x80|1|b\n", receiving,
       K::None},
      {"cancel", "cancel flicklet transfer\n", none, K::Cancel},
      {"cancel with prefix", "FlickletIO - cancel flicklet transfer\n", sending, K::Cancel},
      {"cancel of 99 bytes", padded("cancel flicklet transfer\n", 99), none, K::Cancel},
      {"cancel of 100 bytes", padded("cancel flicklet transfer\n", 100), none, K::None},
      {"message receipt", "FlickletIO - ReturnReceipt||h,u||message received||endFlickletIO\n",
       none, K::MessageReceipt},
      {"message receipt of 199 bytes",
       padded("FlickletIO - ReturnReceipt||h,u||message received||endFlickletIO\n", 199), none,
       K::MessageReceipt},
      {"message receipt of 200 bytes",
       padded("FlickletIO - ReturnReceipt||h,u||message received||endFlickletIO\n", 200), none,
       K::None},
      {"file receipt has no rule",
       "FlickletIO - FileReturnReceipt||h,u||report.pdf||endFlickletIO\n", all, K::None},
      {"end echo", "FlickletIO - EOF\n", sending, K::EndEcho},
      {"end echo, old form", "FlickletEOF\n", sending, K::EndEcho},
      {"end echo of 99 bytes", padded("FlickletIO - EOF\n", 99), sending, K::EndEcho},
      {"end echo of 100 bytes", padded("FlickletIO - EOF\n", 100), sending, K::None},
      {"end echo without mySocket", "FlickletIO - EOF\n", receiving, K::None},
      {"chat, current", "incoming chat message*|*|h,u*|*|hi*|*|endChat\n", none, K::ChatMessage},
      {"chat, old", "incoming chat message||h,u||hi||endChat\n", none, K::ChatMessage},
      {"chat with prefix", "FlickletIO - incoming chat message||h,u||hi||endChat\n", none,
       K::ChatMessage},
      {"chat has no size guard",
       "incoming chat message||h,u||" + QByteArray(5000, 'x') + "||endChat\n", none,
       K::ChatMessage},
      {"clipboard request", "get clipboard\n", receiving, K::ClipboardRequest},
      {"clipboard request with prefix", "FlickletIO - get clipboard\n", receiving,
       K::ClipboardRequest},
      {"clipboard request of 49 bytes", padded("get clipboard\n", 49), receiving,
       K::ClipboardRequest},
      {"clipboard request of 50 bytes", padded("get clipboard\n", 50), receiving, K::None},
      {"clipboard request without receivingSocket", "get clipboard\n", sending, K::None},
      {"clipboard reply", "incoming clipboard*|*|u*|*|text*|*|endClipboard", clipboard,
       K::ClipboardReply},
      {"clipboard reply has no size guard",
       "incoming clipboard||u||" + QByteArray(5000, 'x') + "||endClipboard", clipboard,
       K::ClipboardReply},
      {"clipboard reply without myClipboardSocket", "incoming clipboard||u||text||endClipboard",
       receiving, K::None},
      {"confirmation", "confirm receipt of metadata\n", sending, K::Confirmation},
      {"confirmation with prefix", "FlickletIO - confirm receipt of metadata\n", sending,
       K::Confirmation},
      {"confirmation of 99 bytes", padded("confirm receipt of metadata\n", 99), sending,
       K::Confirmation},
      {"confirmation of 100 bytes", padded("confirm receipt of metadata\n", 100), sending, K::None},
      {"confirmation without mySocket", "confirm receipt of metadata\n", receiving, K::None},
      {"progress echo of 5 bytes", "100%\n", sending, K::ProgressEcho},
      {"progress echo", "7%\n", sending, K::ProgressEcho},
      {"progress echo of 6 bytes", "1000%\n", sending, K::None},
      {"progress echo without mySocket", "100%\n", receiving, K::None},
      {"empty chunk", "", all, K::None},
      {"payload bytes", QByteArray("\x00\x01\x02tar\xFF", 7), all, K::None},
      // The order decides where several rules match.
      {"metadata before cancel", "MetaData cancel flicklet transfer\n", all, K::MetaData},
      {"cancel when metadata cannot match", "MetaData cancel flicklet transfer\n", sending,
       K::Cancel},
      {"end echo before chat", "incoming chat message||h,u||FlickletEOF||endChat\n", sending,
       K::EndEcho},
      {"chat before clipboard request", "incoming chat message||h,u||get clipboard||endChat\n", all,
       K::ChatMessage},
      {"keywords are case-sensitive", "confirm receipt of metadata\n", all, K::Confirmation},
      {"metadata before progress", "MetaData%", all, K::MetaData},
  };
  // The later rows contain several keywords, so moving a rule changes their result. A chat text
  // that quotes "FlickletEOF" counts as an end echo while mySocket exists. "confirm receipt of
  // metadata" would be taken for metadata if case were ignored, since that rule is tried earlier.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PeerProtocol::recognize(c.chunk, c.connected), c.expected);
  }
}

// One chunk satisfies two rules at once, which shows that the single functions do not exclude each
// other. Only recognize() brings in the order, so calling a rule directly can give a different
// answer.
TEST(PeerProtocolTest, SingleRulesCheckOnlyTheirOwnGuards) {
  const PeerConnections all{true, true, true};
  const ReceivedChunk chunk = ReceivedChunk::decode("MetaData cancel flicklet transfer\n");
  EXPECT_TRUE(PeerProtocol::isMetaDataLine(chunk, all));
  EXPECT_TRUE(PeerProtocol::isCancelLine(chunk));
  EXPECT_FALSE(PeerProtocol::isChatMessage(chunk));

  const ReceivedChunk invalid = ReceivedChunk::decode("get clipboard\n\xFF");
  EXPECT_FALSE(invalid.validUtf8);
  EXPECT_TRUE(invalid.text.isEmpty());
  // 13 letters and blanks, the line feed and the bad byte make 15. The length counts raw bytes and
  // survives a failed decoding, while the text is emptied.
  EXPECT_EQ(invalid.byteLength, 15);
  EXPECT_FALSE(PeerProtocol::isClipboardRequest(invalid, all));
}

// --- Parsing ---

TEST(PeerProtocolTest, ParsesTheMetaDataLine) {
  struct Case {
    const char* line;
    bool ok;
    // Read only in rows where `ok` is false; the good rows carry a filler here.
    PeerParseError error;
    const char* name;
    quint64 size;
    const char* sender;
  };
  const auto e = PeerParseError::BadSize;
  // The size must be plain digits: a sign, a blank, a letter or an empty field gives BadSize,
  // while leading zeros are accepted, so "007" is 7. 18446744073709551615 is the largest quint64
  // and parses; one more overflows and is refused instead of wrapping to 0. A missing sender
  // becomes "flicklet user", but a missing size field is TooFewFields.
  const Case cases[] = {
      {"FlickletIO - MetaData|report.pdf|1234|Alice\n", true, e, "report.pdf", 1234, "Alice"},
      {"MetaData|Photos.tar|0|bob\n", true, e, "Photos.tar", 0, "bob"},
      {"FlickletIO - MetaData|a.txt|5\n", true, e, "a.txt", 5, "flicklet user"},
      {"FlickletIO - MetaData||a.txt||5||carol\n", true, e, "a.txt", 5, "carol"},
      {"FlickletIO - MetaData|a|18446744073709551615|x\r\n", true, e, "a", 18446744073709551615ull,
       "x"},
      {"FlickletIO - MetaData|a|007|x\n", true, e, "a", 7, "x"},
      {"FlickletIO - MetaData|a|18446744073709551616|x\n", false, PeerParseError::BadSize, "", 0,
       ""},
      {"FlickletIO - MetaData|a|12abc|x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a||x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a|-1|x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a|+5|x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a| 5|x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a|5 |x\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a|\n", false, PeerParseError::BadSize, "", 0, ""},
      {"FlickletIO - MetaData|a\n", false, PeerParseError::TooFewFields, "", 0, ""},
      {"confirm receipt of metadata\n", false, PeerParseError::NotThisLine, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = PeerProtocol::parseMetaDataLine(QString::fromUtf8(c.line));
    // ASSERT stops the test on a mismatch, because reading the value of a failed result, or the
    // error of a good one, is not allowed.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), c.error);
      // A failed result holds no name, size or sender to compare.
      continue;
    }
    EXPECT_EQ(parsed->name, QString::fromUtf8(c.name));
    EXPECT_EQ(parsed->size, c.size);
    EXPECT_EQ(parsed->sender, QString::fromUtf8(c.sender));
  }
}

TEST(PeerProtocolTest, ParsesChatLinesAndPushes) {
  struct Case {
    const char* line;
    const char* host;
    const char* user;
    const char* text;
    // The very old form has no comma in its second field. The whole field is then the user and the
    // host stays empty, as in the "bob" row.
    bool veryOld;
  };
  // The separator nearest the start decides how a line is split, and the text runs up to the end
  // word. That is why "a||b", "a*|*|b" and a text holding the line's own separator come back
  // whole. Host and user split at the first comma, so "h,Smith, Jo" gives the user "Smith, Jo".
  // Blanks and "\r" are trimmed at both ends of the text but kept inside, and a missing end word
  // is tolerated.
  const Case cases[] = {
      {"incoming chat message*|*|mac.local,Alice*|*|hi there*|*|endChat\n", "mac.local", "Alice",
       "hi there", false},
      {"incoming chat message||mac.local,Alice||hi||endChat\n", "mac.local", "Alice", "hi", false},
      {"FlickletIO - incoming chat message||h,u||hi||endChat\n", "h", "u", "hi", false},
      {"incoming chat message*|*|h,u*|*|  one\rtwo \r*|*|endChat\n", "h", "u", "one\rtwo", false},
      {"incoming chat message*|*|h,u*|*|a||b*|*|endChat\n", "h", "u", "a||b", false},
      {"incoming chat message*|*|h,u*|*|a*|*|b*|*|endChat\n", "h", "u", "a*|*|b", false},
      {"incoming chat message||h,u||a*|*|b||endChat\n", "h", "u", "a*|*|b", false},
      {"incoming chat message||h,Smith, Jo||hi||endChat\n", "h", "Smith, Jo", "hi", false},
      {"incoming chat message||h,u||no end word\n", "h", "u", "no end word", false},
      {"incoming chat message||bob||hello\n", "", "bob", "hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = PeerProtocol::parseChatLine(QString::fromUtf8(c.line));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->host, QString::fromUtf8(c.host));
    EXPECT_EQ(parsed->user, QString::fromUtf8(c.user));
    EXPECT_EQ(parsed->text, QString::fromUtf8(c.text));
    EXPECT_EQ(parsed->veryOldForm, c.veryOld);
  }
  // Without a text field there is nothing to show, so the line is refused even though host and
  // user are present.
  EXPECT_EQ(PeerProtocol::parseChatLine(QStringLiteral("incoming chat message||h,u")).error(),
            PeerParseError::TooFewFields);
  EXPECT_EQ(PeerProtocol::parseChatLine(QStringLiteral("get clipboard\n")).error(),
            PeerParseError::NotThisLine);
}

TEST(PeerProtocolTest, ParsesClipboardRepliesWithSeparatorsInTheText) {
  struct Case {
    const char* reply;
    const char* user;
    const char* text;
  };
  // The text may contain either separator, and a line feed stays a line feed. A user named
  // "clipboard" is not confused with the word in the keyword. A reply whose end word is missing
  // still yields the text received so far.
  const Case cases[] = {
      {"incoming clipboard*|*|Alice*|*|hello*|*|endClipboard", "Alice", "hello"},
      {"incoming clipboard||Alice||hello||endClipboard", "Alice", "hello"},
      {"incoming clipboard*|*|Alice*|*|two\nlines*|*|endClipboard", "Alice", "two\nlines"},
      {"incoming clipboard*|*|Alice*|*|a*|*|b||c*|*|endClipboard", "Alice", "a*|*|b||c"},
      {"incoming clipboard||Alice||a*|*|b||endClipboard", "Alice", "a*|*|b"},
      {"incoming clipboard||clipboard||text||endClipboard", "clipboard", "text"},
      {"FlickletIO - incoming clipboard||u||t||endClipboard", "u", "t"},
      {"incoming clipboard||u||cut short", "u", "cut short"},
      {"incoming clipboard*|*|u*|*|empty clipboard*|*|endClipboard", "u", "empty clipboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto parsed = PeerProtocol::parseClipboardReply(QString::fromUtf8(c.reply));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->user, QString::fromUtf8(c.user));
    EXPECT_EQ(parsed->text, QString::fromUtf8(c.text));
  }
  // The keyword alone and the keyword with a user both lack a text, which differs from a line of
  // another kind: that one is NotThisLine.
  EXPECT_EQ(PeerProtocol::parseClipboardReply(QStringLiteral("incoming clipboard")).error(),
            PeerParseError::TooFewFields);
  EXPECT_EQ(PeerProtocol::parseClipboardReply(QStringLiteral("incoming clipboard||u")).error(),
            PeerParseError::TooFewFields);
  EXPECT_EQ(PeerProtocol::parseClipboardReply(QStringLiteral("get clipboard")).error(),
            PeerParseError::NotThisLine);
}

TEST(PeerProtocolTest, ParsesReceiptsAndProgressEchoes) {
  // One parser reads both kinds of receipt. The third field is a fixed phrase in a message receipt
  // and the file name in a file receipt.
  const auto message = PeerProtocol::parseReceipt(QStringLiteral(
      "FlickletIO - ReturnReceipt||mac.local,Alice||message received||endFlickletIO\n"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->host, QStringLiteral("mac.local"));
  EXPECT_EQ(message->user, QStringLiteral("Alice"));
  EXPECT_EQ(message->text, QStringLiteral("message received"));

  const auto file = PeerProtocol::parseReceipt(
      QStringLiteral("FlickletIO - FileReturnReceipt||h,u||report.pdf||endFlickletIO\n"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->text, QStringLiteral("report.pdf"));
  EXPECT_EQ(PeerProtocol::parseReceipt(QStringLiteral("FlickletIO - ReturnReceipt||h,u")).error(),
            PeerParseError::TooFewFields);

  struct Echo {
    const char* line;
    const char* percent;
    bool complete;
  };
  // The percentage is kept as text and completeness means exactly "100". "0100" is therefore not
  // complete, though its number is the same, and a lone "%" parses with an empty percentage.
  const Echo echoes[] = {{"100%\n", "100", true},
                         {"99%\n", "99", false},
                         {"%\n", "", false},
                         {"0100%", "0100", false}};
  for (const Echo& e : echoes) {
    SCOPED_TRACE(e.line);
    const auto parsed = PeerProtocol::parseProgressEcho(QString::fromUtf8(e.line));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->percentText, QString::fromUtf8(e.percent));
    EXPECT_EQ(parsed->isComplete(), e.complete);
  }
  // The percent sign is what marks the line, so a bare number is turned down.
  EXPECT_EQ(PeerProtocol::parseProgressEcho(QStringLiteral("100\n")).error(),
            PeerParseError::NotThisLine);
}

TEST(PeerProtocolTest, SeparatorRuleOfReceivedLines) {
  EXPECT_EQ(PeerProtocol::separatorForReceivedLine(QStringLiteral("x*|*|y")), "*|*|");
  EXPECT_EQ(PeerProtocol::separatorForReceivedLine(QStringLiteral("x||y")), "||");
  // Both separators occur here and the plain one comes first, so it wins. Choosing "*|*|" wherever
  // it appears would let a chat text change how its own line is split.
  EXPECT_EQ(PeerProtocol::separatorForReceivedLine(
                QStringLiteral("incoming chat message||h,u||a*|*|b||endChat")),
            "||");
  // With no separator in the line, the plain form is the default.
  EXPECT_EQ(PeerProtocol::separatorForReceivedLine(QString()), "||");
}

// Every line a peer sends, built here and read back on the receiving side.
TEST(PeerProtocolTest, BuiltLinesAreRecognisedAndReadBack) {
  const QString host = QStringLiteral("pc.local");
  // The second letter takes two bytes in UTF-8, so the round trip also covers names outside ASCII.
  const QString user = QString::fromUtf8("J\xC3\xBCrgen");  // Jürgen
  const PeerConnections receiving{true, false, false};
  const PeerConnections sending{false, true, false};
  const PeerConnections clipboard{false, false, true};

  // The versions lie on both sides of the chat threshold, and "0" is what the look-up returns for
  // an unknown peer. The parser is not told the version.
  for (const char* v : {"0", "1.85", "1.86", "6.41"}) {
    SCOPED_TRACE(v);
    const QByteArray chat =
        PeerProtocol::chatLine(host, user, QStringLiteral("see you\nat 5"), version(v));
    EXPECT_EQ(PeerProtocol::recognize(chat, receiving), ReceivedLineKind::ChatMessage);
    const auto message = PeerProtocol::parseChatLine(decoded(chat));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->host, host);
    EXPECT_EQ(message->user, user);
    // The line feed comes back as "\r": building a chat line changes it and parsing does not
    // restore it. The clipboard reply further down returns its text unchanged.
    EXPECT_EQ(message->text, QStringLiteral("see you\rat 5"));

    const QByteArray push = PeerProtocol::clipboardPushLine(host, user, QString(), version(v));
    // A clipboard push has no kind of its own; the receiver handles it as a chat line.
    EXPECT_EQ(PeerProtocol::recognize(push, receiving), ReceivedLineKind::ChatMessage);
    EXPECT_EQ(PeerProtocol::parseChatLine(decoded(push))->text, QStringLiteral("empty clipboard"));

    // The text holds both separators and a line feed, so it fails if the reply is split at an
    // inner separator or ended at the first line.
    const QByteArray reply =
        PeerProtocol::clipboardReplyLine(user, QStringLiteral("a||b\n*|*|c"), version(v));
    EXPECT_EQ(PeerProtocol::recognize(reply, clipboard), ReceivedLineKind::ClipboardReply);
    const auto clip = PeerProtocol::parseClipboardReply(decoded(reply));
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->user, user);
    EXPECT_EQ(clip->text, QStringLiteral("a||b\n*|*|c"));
  }

  const QByteArray meta = PeerProtocol::metaDataLine(QStringLiteral("r.pdf"), 42, user);
  EXPECT_EQ(PeerProtocol::recognize(meta, receiving), ReceivedLineKind::MetaData);
  EXPECT_EQ(PeerProtocol::parseMetaDataLine(decoded(meta))->sender, user);
  EXPECT_EQ(PeerProtocol::recognize(PeerProtocol::confirmationLine(), sending),
            ReceivedLineKind::Confirmation);
  EXPECT_EQ(PeerProtocol::recognize(PeerProtocol::progressEchoLine(100), sending),
            ReceivedLineKind::ProgressEcho);
  EXPECT_TRUE(
      PeerProtocol::parseProgressEcho(decoded(PeerProtocol::progressEchoLine(100)))->isComplete());
  EXPECT_EQ(PeerProtocol::recognize(PeerProtocol::endEchoLine(), sending),
            ReceivedLineKind::EndEcho);
  EXPECT_EQ(PeerProtocol::recognize(PeerProtocol::cancelLine(), sending), ReceivedLineKind::Cancel);
  EXPECT_EQ(PeerProtocol::recognize(PeerProtocol::clipboardRequestLine(), receiving),
            ReceivedLineKind::ClipboardRequest);
  const QByteArray receipt = PeerProtocol::messageReceiptLine(host, user);
  // No socket flag is set, because a message receipt is accepted without any of the three
  // connections.
  EXPECT_EQ(PeerProtocol::recognize(receipt, PeerConnections{}), ReceivedLineKind::MessageReceipt);
  EXPECT_EQ(PeerProtocol::parseReceipt(decoded(receipt))->user, user);
  // Only the start is compared, as the line ends with the delimiter.
  EXPECT_TRUE(PeerProtocol::streamEndLine().startsWith(kPeerStreamEndText));
}

// --- Version and capability look-ups ---

TEST(PeerTablesTest, LooksUpByHostThenByItsAddresses) {
  PeerTables tables;
  // The host entry holds addresses, not versions. A look-up tries the name in the version table
  // first, then the entry's IPv4 address, then its link-local address.
  tables.hostsDictionary.insert(
      QStringLiteral("mac.local"),
      {QStringLiteral("192.168.1.7"), QStringLiteral("169.254.3.4"), QStringLiteral("Mac")});
  // Its IPv4 address appears in neither the version nor the capability table, which forces the
  // step on to the link-local address.
  tables.hostsDictionary.insert(QStringLiteral("linklocal.local"),
                                {QStringLiteral("192.168.1.8"), QStringLiteral("169.254.9.9"), {}});
  tables.hostsDictionary.insert(QStringLiteral("bare.local"), {});
  tables.destinationVersionsDict.insert(QStringLiteral("192.168.1.7"), 1.84f);
  // A different value under the second address shows which one was used: 1.21 for "mac.local"
  // would mean that link-local was asked first.
  tables.destinationVersionsDict.insert(QStringLiteral("169.254.3.4"), 1.21f);
  tables.destinationVersionsDict.insert(QStringLiteral("169.254.9.9"), 6.41f);
  tables.destinationVersionsDict.insert(QStringLiteral("named.local"), 1.88f);
  // For "mac.local" both capabilities come from the IPv4 address, by the same steps as the
  // version.
  tables.destinationCapsDict.insert(QStringLiteral("192.168.1.7"),
                                    {QStringLiteral("bigfile"), QStringLiteral("stream")});
  tables.destinationCapsDict.insert(QStringLiteral("169.254.9.9"), {QStringLiteral("stream")});
  tables.destinationCapsDict.insert(QStringLiteral("named.local"), {QStringLiteral("bigfile")});

  struct Case {
    const char* host;
    float version;
    bool stream;
    bool bigfile;
  };
  const Case cases[] = {
      {"named.local", 1.88f, false, true},      // its own entry
      {"mac.local", 1.84f, true, true},         // IPv4 before link-local
      {"linklocal.local", 6.41f, true, false},  // IPv4 has no value
      {"192.168.1.7", 1.84f, true, true},       // an address key itself
      {"bare.local", 0.0f, false, false},       // entry without addresses
      {"unknown.local", 0.0f, false, false},   {"", 0.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const QString host = QString::fromLatin1(c.host);
    // The exact float comparison holds because the stored value is returned without any
    // arithmetic.
    EXPECT_EQ(destinationProtocolVersionForHost(tables, host), c.version);
    EXPECT_EQ(destinationSupportsCapability(tables, QStringLiteral("stream"), host), c.stream);
    EXPECT_EQ(destinationSupportsCapability(tables, QStringLiteral("bigfile"), host), c.bigfile);
    // An empty capability name is supported by no host, not even one with a list of capabilities.
    EXPECT_FALSE(destinationSupportsCapability(tables, QString(), host));
  }
  // With no data at all the version is 0, which lies below each threshold, so an unknown peer is
  // sent the plain "||" forms and no receipts.
  EXPECT_EQ(destinationProtocolVersionForHost(PeerTables{}, QStringLiteral("mac.local")), 0.0f);
}

}  // namespace
}  // namespace flicklet
