/*
 * Follows a tar stream block by block to find the protocol's end line behind the archive, while
 * passing the archive's bytes on for writing. feed moves through phases: a full header block sets
 * how much data to pass, two zero blocks lead to the trailer, and a bad header leads to scanning
 * at block boundaries. Phase, counters and held bytes carry over between calls, so chunks must
 * arrive in stream order and may be cut anywhere.
 */
#include "engine/protocol/streamendscanner.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/protocol/peerprotocol.h"

namespace flicklet {

namespace {

constexpr qsizetype kStreamEndTextBytes = sizeof(kPeerStreamEndText) - 1;
constexpr qint64 kBlock = StreamEndScanner::kTarBlockBytes;

bool allZero(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char ch) { return ch == '\0'; });
}

// An octal field (digits, then blanks or NULs), or GNU's base-256 form.
std::optional<quint64> numericField(QByteArrayView field) {
  if (field.isEmpty()) {
    return std::nullopt;
  }
  // A set top bit marks the binary form; the remaining bits are the number, most significant byte
  // first. Both forms check before each shift, so a value beyond 64 bits is refused instead of
  // wrapping.
  if ((static_cast<unsigned char>(field.at(0)) & 0x80U) != 0) {
    quint64 value = static_cast<unsigned char>(field.at(0)) & 0x7FU;
    for (qsizetype i = 1; i < field.size(); ++i) {
      if (value > (std::numeric_limits<quint64>::max() >> 8)) {
        return std::nullopt;
      }
      value = (value << 8) | static_cast<unsigned char>(field.at(i));
    }
    return value;
  }
  quint64 value = 0;
  qsizetype i = 0;
  while (i < field.size() && field.at(i) == ' ') {
    ++i;
  }
  bool digits = false;
  for (; i < field.size() && field.at(i) >= '0' && field.at(i) <= '7'; ++i) {
    if (value > (std::numeric_limits<quint64>::max() >> 3)) {
      return std::nullopt;
    }
    // The octal text "1274" gives 1, 10, 87 and then 700.
    value = value * 8 + quint64(field.at(i) - '0');
    digits = true;
  }
  for (; i < field.size(); ++i) {
    if (field.at(i) != ' ' && field.at(i) != '\0') {
      return std::nullopt;
    }
  }
  // A field of blanks or NULs alone is no number, which makes the caller reject the header.
  return digits ? std::optional<quint64>(value) : std::nullopt;
}

bool checksumMatches(QByteArrayView header) {
  const std::optional<quint64> stored = numericField(header.sliced(148, 8));
  if (!stored) {
    return false;
  }
  quint64 unsignedSum = 0;
  qint64 signedSum = 0;
  for (qsizetype i = 0; i < kBlock; ++i) {
    // Tar computes the checksum with its own eight bytes read as blanks. Some writers summed
    // signed chars, so either sum is accepted; they differ only when a byte is above 127.
    const char ch = (i >= 148 && i < 156) ? ' ' : header.at(i);
    unsignedSum += static_cast<unsigned char>(ch);
    signedSum += static_cast<signed char>(ch);
  }
  return *stored == unsignedSum || qint64(*stored) == signedSum;
}

quint64 paddedToBlocks(quint64 size) {
  // Rounds up to whole blocks: 700 becomes 1211 / 512 * 512 = 1024, while 512 stays 512.
  return (size + kBlock - 1) / kBlock * kBlock;
}

const QByteArrayView kEndText{kPeerStreamEndText, kStreamEndTextBytes};

}  // namespace

void StreamEndScanner::reset() {
  *this = StreamEndScanner();
}

void StreamEndScanner::finishHeaderBlock() {
  const QByteArrayView header(m_block);
  if (allZero(header)) {
    // Two zero blocks end the archive; what follows is padding, then the line.
    if (++m_zeroBlocks >= 2) {
      m_phase = Phase::Trailer;
      m_blockFill = 0;
    }
    m_block.clear();
    return;
  }
  // The zero blocks must be adjacent, so a lone one followed by a real header does not count
  // towards the end.
  m_zeroBlocks = 0;
  const std::optional<quint64> size = numericField(header.sliced(124, 12));
  if (!checksumMatches(header) || !size) {
    m_phase = Phase::Unstructured;  // not a tar we can follow
    m_blockFill = 0;
    m_block.clear();
    return;
  }
  const char type = header.at(156);
  // Links, devices, folders and FIFOs carry no data whatever their size says.
  const bool hasData = !(type >= '1' && type <= '6');
  m_dataLeft = hasData ? paddedToBlocks(*size) : 0;
  // Contiguous content of a plain file; the rest (long names, extended
  // headers, sparse maps) only the unpacker's reader makes sense of.
  const bool plainFile = type == '0' || type == '\0' || type == '7';
  m_fileDataLeft = plainFile ? *size : 0;
  // An old GNU sparse header may be followed by extension blocks.
  const bool extended = type == 'S' && header.at(482) != '\0';
  m_block.clear();
  m_phase = extended ? Phase::Extension : (m_dataLeft > 0 ? Phase::Data : Phase::Header);
}

void StreamEndScanner::finishExtensionBlock() {
  const bool more = m_block.at(504) != '\0';
  m_block.clear();
  if (!more) {
    m_phase = m_dataLeft > 0 ? Phase::Data : Phase::Header;
  }
}

void StreamEndScanner::skipFileData(quint64 bytes) {
  const quint64 skipped = std::min(bytes, fileDataLeft());
  // Both counters drop together, so the padding stays due: with 700 bytes of content in 1024,
  // skipping 700 leaves 324 for feed to pass.
  m_fileDataLeft -= skipped;
  m_dataLeft -= skipped;
  if (m_dataLeft == 0) {
    m_phase = Phase::Header;
  }
}

StreamEndScanner::Step StreamEndScanner::feed(QByteArrayView chunk) {
  Step step;
  qint64 i = 0;
  const qint64 n = chunk.size();
  qint64 releaseEnd = n;

  // A possible start of the end line was held back at a trailer block start.
  if (!m_held.isEmpty()) {
    // If 5 bytes were held, up to 11 more of the 16 are compared. A mismatch releases the held
    // bytes ahead of this chunk, and a match that is still partial releases nothing.
    const qint64 want = kEndText.size() - m_held.size();
    const QByteArrayView more = chunk.first(std::min(want, n));
    const QByteArray combined = m_held + more.toByteArray();
    if (!kEndText.startsWith(combined)) {
      step.held = std::exchange(m_held, {});
      m_blockFill = step.held.size();  // those bytes belong to the block
    } else if (combined.size() == kEndText.size()) {
      m_held.clear();
      step.body = chunk.first(0);
      step.ended = true;
      return step;
    } else {
      m_held = combined;
      step.body = chunk.first(0);
      return step;
    }
  }

  while (i < n) {
    switch (m_phase) {
      case Phase::Data: {
        // Member data is passed by count without looking at its bytes, which is why an end line
        // inside a file has no effect.
        const qint64 take = qint64(std::min<quint64>(m_dataLeft, quint64(n - i)));
        i += take;
        m_dataLeft -= quint64(take);
        m_fileDataLeft -= std::min(m_fileDataLeft, quint64(take));
        if (m_dataLeft == 0) {
          m_phase = Phase::Header;
        }
        break;
      }
      case Phase::Header:
      case Phase::Extension: {
        const qint64 take = std::min<qint64>(kBlock - m_block.size(), n - i);
        // The copy serves only the parsing; these bytes are still released in body, even when the
        // block is completed by a later chunk.
        m_block.append(chunk.sliced(i, take));
        i += take;
        if (m_block.size() == kBlock) {
          if (m_phase == Phase::Header) {
            finishHeaderBlock();
          } else {
            finishExtensionBlock();
          }
        }
        break;
      }
      case Phase::Trailer:
      case Phase::Unstructured: {
        if (m_blockFill == 0) {
          const QByteArrayView rest = chunk.sliced(i, std::min<qint64>(kEndText.size(), n - i));
          if (kEndText.startsWith(rest)) {
            // Only bytes before the candidate are released. Setting i to n ends the loop, so
            // anything after a complete end line is left out of body.
            releaseEnd = i;
            if (rest.size() == kEndText.size()) {
              step.ended = true;
            } else {
              m_held = rest.toByteArray();
            }
            i = n;
            break;
          }
        }
        const qint64 take = std::min<qint64>(kBlock - m_blockFill, n - i);
        i += take;
        m_blockFill = (m_blockFill + take) % kBlock;
        break;
      }
    }
  }
  step.body = chunk.first(releaseEnd);
  return step;
}

}  // namespace flicklet
