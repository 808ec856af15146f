/*
 * Tests the client side of WebSocket framing at byte level, without a socket. Outgoing frames from
 * both builders, clientFrame and FrameBuffer, are taken apart by a small decoder written here, so
 * the builders are not checked against their own parser. Incoming frames are put together by hand
 * and given to parseServerFrame, which must accept them, ask for more bytes or refuse them.
 */
#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include "browsershare/clientwebsocket.h"

namespace flicklet::test {
namespace {

using websocketframe::ServerFrame;

// Reads a client frame the way a server must: FIN and opcode, the masked
// length in 7, 16 or 64 bits, the key, then the payload unmasked.
struct Decoded {
  quint8 first = 0;
  qint64 length = -1;
  int header = 0;
  QByteArray payload;
};
// The mask key sits right after the length, at offset `at`. For 126 bytes the second byte is 0xFE,
// the length takes bytes 2 and 3, the key bytes 4 to 7, and the payload starts at 8. The payload
// is whatever follows, so a length that disagrees with it shows up in the comparison.
Decoded decodeClientFrame(const QByteArray& frame) {
  Decoded out;
  const auto* b = reinterpret_cast<const unsigned char*>(frame.constData());
  out.first = b[0];
  EXPECT_TRUE(b[1] & 0x80) << "a client frame is always masked";
  qint64 length = b[1] & 0x7f;
  int at = 2;
  if (length == 126) {
    length = qFromBigEndian<quint16>(b + 2);
    at = 4;
  } else if (length == 127) {
    length = static_cast<qint64>(qFromBigEndian<quint64>(b + 2));
    at = 10;
  }
  out.length = length;
  out.header = at + 4;
  out.payload = frame.mid(out.header);
  for (qsizetype i = 0; i < out.payload.size(); ++i) {
    out.payload[i] = static_cast<char>(out.payload[i] ^ b[at + (i & 3)]);
  }
  return out;
}

QByteArray bytesOf(qint64 n) {
  QByteArray bytes(n, Qt::Uninitialized);
  for (qint64 i = 0; i < n; ++i) {
    bytes[i] = static_cast<char>(i * 31 + 7);
  }
  return bytes;
}

// Every length form at its edges, from both builders; unaligned lengths
// exercise the mask's tail.
TEST(ClientWebSocketFrames, LengthFormsAndTheMaskRoundTrip) {
  // The length forms change between 125 and 126 and between 65535 and 65536; the largest size
  // fills the FrameBuffer below completely.
  for (const qint64 n : {0, 1, 7, 125, 126, 127, 65535, 65536, 262148}) {
    SCOPED_TRACE(n);
    const QByteArray payload = bytesOf(n);
    // Two fixed bytes and four of key make 6; a 16-bit length adds 2, a 64-bit one adds 8.
    const int expectedHeader = n <= 125 ? 6 : n <= 65535 ? 8 : 14;

    const QByteArray whole = websocketframe::clientFrame(websocketframe::kText, payload);
    Decoded d = decodeClientFrame(whole);
    // 0x80 is FIN and the low bits are the opcode: 1 for text, 2 for binary.
    EXPECT_EQ(d.first, 0x81);
    EXPECT_EQ(d.length, n);
    EXPECT_EQ(d.header, expectedHeader);
    EXPECT_EQ(whole.size(), expectedHeader + n);
    EXPECT_TRUE(d.payload == payload);

    // The capacity stays the same while n varies, so finish() must fit the shorter header and
    // leave out unused space.
    websocketframe::FrameBuffer buffer(262148);
    std::copy(payload.begin(), payload.end(), buffer.payload());
    const QByteArray built = buffer.finish(websocketframe::kBinary, n);
    d = decodeClientFrame(built);
    EXPECT_EQ(d.first, 0x82);
    EXPECT_EQ(d.length, n);
    EXPECT_EQ(built.size(), expectedHeader + n);
    EXPECT_TRUE(d.payload == payload);
  }
  // A fresh key each time: the same payload never looks the same twice.
  const QByteArray payload = bytesOf(64);
  EXPECT_NE(websocketframe::clientFrame(websocketframe::kBinary, payload),
            websocketframe::clientFrame(websocketframe::kBinary, payload));
}

QByteArray serverFrame(quint8 first, quint8 second, const QByteArray& rest = {}) {
  return QByteArray(1, static_cast<char>(first)) + QByteArray(1, static_cast<char>(second)) + rest;
}

TEST(ClientWebSocketFrames, WhatAServerSendsIsParsedOrRefused) {
  QByteArray len16(2, Qt::Uninitialized);
  qToBigEndian<quint16>(300, len16.data());
  QByteArray len64(8, Qt::Uninitialized);
  qToBigEndian<quint64>(1ULL << 40, len64.data());
  struct Case {
    const char* what;
    QByteArray input;
    ServerFrame::Result result;
    qint64 consumed;
  };
  // The "text" case has a stray X after its three bytes, so 5 of 6 bytes are consumed. The masked
  // frame is complete with key and payload, which leaves the mask bit as the only reason to refuse
  // it.
  const std::vector<Case> cases = {
      {"text", serverFrame(0x81, 3, "abcX"), ServerFrame::Result::frame, 5},
      {"16-bit length", serverFrame(0x82, 126, len16 + QByteArray(300, 'x')),
       ServerFrame::Result::frame, 304},
      {"partial header", QByteArray(1, '\x81'), ServerFrame::Result::needMore, 0},
      {"partial 16-bit length", serverFrame(0x81, 126, QByteArray(1, '\x01')),
       ServerFrame::Result::needMore, 0},
      {"partial payload", serverFrame(0x81, 5, "ab"), ServerFrame::Result::needMore, 0},
      {"masked", serverFrame(0x81, 0x83, "abcdefg"), ServerFrame::Result::protocolError, 0},
      {"reserved bit", serverFrame(0xc1, 1, "a"), ServerFrame::Result::protocolError, 0},
      {"fragmented ping", serverFrame(0x09, 0), ServerFrame::Result::protocolError, 0},
      {"long ping", serverFrame(0x89, 126, len16), ServerFrame::Result::protocolError, 0},
      // Refused on its header: the payload is never waited for.
      {"over the cap", serverFrame(0x82, 127, len64), ServerFrame::Result::tooBig, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerFrame frame = websocketframe::parseServerFrame(c.input, 64 * 1024);
    EXPECT_EQ(frame.result, c.result);
    // Consumed is compared for whole frames only. The header is 4 bytes for the 304-byte frame and
    // 2 for the short one, leaving 300 and 3 bytes of payload.
    if (c.result == ServerFrame::Result::frame) {
      EXPECT_EQ(frame.consumed, c.consumed);
      EXPECT_EQ(frame.payload.size(), c.consumed - (c.consumed > 200 ? 4 : 2));
    }
  }
  // Without FIN a text frame is still accepted, unlike the ping above, because only data frames
  // may be fragmented.
  const ServerFrame text = websocketframe::parseServerFrame(serverFrame(0x01, 2, "hi"), 10);
  EXPECT_FALSE(text.fin);
  EXPECT_EQ(text.opcode, websocketframe::kText);
  EXPECT_EQ(text.payload, "hi");
}

}  // namespace
}  // namespace flicklet::test
