#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "engine/archive/diskentrywriter.h"
#include "receiveroadfixture.h"

namespace flicklet {
namespace {

TEST(DiskEntryWriterTest, AFullQueueWaitsForTheSecondThreadAndEveryFileEndsWritten) {
  // A queue of one file and one batch: the calling thread waits for room
  // at nearly every file, and the second thread must let it go each time.
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const int root =
      ::open(QFile::encodeName(work.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  constexpr int kFiles = 3000;
  auto written = std::async(std::launch::async, [root] {
    DiskEntryWriter writer(root, DiskEntryWriter::Queue{1, 1, 4096});
    for (int i = 0; i < kFiles; ++i) {
      const QList<QByteArray> parts{"many", QByteArray::number(i)};
      const QByteArray content = QByteArray::number(i).repeated(100);
      if (!writer.beginFile(parts, 0644, content.size()) ||
          !writer.writeFile(content.constData(), size_t(content.size()), 0) ||
          !writer.endFile(content.size(), content.size(), {})) {
        return false;
      }
    }
    return writer.finish().has_value();
  });
  ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the writer stopped with its queue full";
  ASSERT_TRUE(written.get());
  ::close(root);
  EXPECT_EQ(QDir(work.filePath("many")).entryList(QDir::Files).size(), kFiles);
  EXPECT_EQ(test::readAll(work.filePath("many/2999")), QByteArray("2999").repeated(100));
}

}  // namespace
}  // namespace flicklet
