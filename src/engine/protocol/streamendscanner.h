#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace flicklet {

// Finds the end line of a streamed tar: it follows the archive's own
// structure (each header's size says how many data blocks follow) and takes
// the line only at a block boundary after the end-of-archive blocks, so file
// content that holds the line, or zero blocks, never ends the stream early.
// A stream whose headers do not check out is scanned at every block boundary
// instead.
class StreamEndScanner final {
 public:
  static constexpr qint64 kTarBlockBytes = 512;

  // What to write of one chunk: first `held` (bytes held back earlier), then
  // `body` (a view into the chunk passed in).
  struct Step {
    QByteArray held;
    QByteArrayView body;
    bool ended = false;  // the end line was found right after these bytes
  };

  Step feed(QByteArrayView chunk);
  void reset();
  // The bytes of a regular file's content that come next (its padding not
  // counted); 0 anywhere else in the stream.
  quint64 fileDataLeft() const { return m_phase == Phase::Data ? m_fileDataLeft : 0; }
  // Those bytes, up to fileDataLeft(), went past without being fed.
  void skipFileData(quint64 bytes);
  qint64 heldBytes() const { return m_held.size(); }

 private:
  enum class Phase { Header, Extension, Data, Trailer, Unstructured };

  void finishHeaderBlock();
  void finishExtensionBlock();

  Phase m_phase = Phase::Header;
  QByteArray m_block;          // the header or extension block being gathered
  quint64 m_dataLeft = 0;      // member data and padding still to pass
  quint64 m_fileDataLeft = 0;  // of that, a regular file's content
  int m_zeroBlocks = 0;        // zero header blocks in a row
  qint64 m_blockFill = 0;      // bytes of the current trailer block already passed
  QByteArray m_held;           // a possible start of the end line, at a block start
};

}  // namespace flicklet
