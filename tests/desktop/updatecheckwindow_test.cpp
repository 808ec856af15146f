/*
 * Checks that the update item in the status menu opens a notice and does no work behind it. The
 * helpers read Linux's /proc for child processes and open sockets, and both readings must be the
 * same before and after the item has been used twice.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/statusmenu.h"
#include "desktop/updatecheckwindow.h"
#include "eventloop.h"
#include "fakeactions.h"

namespace flicklet::test {
namespace {

// This process's children, from every thread's list.
QStringList childProcesses() {
  QStringList children;
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile file("/proc/self/task/" + task + "/children");
    // A thread that ended since the folder was listed has no file to open and adds nothing.
    if (file.open(QIODevice::ReadOnly)) {
      children << QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
    }
  }
  return children;
}

// The sockets this process holds.
int socketCount() {
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // A socket's descriptor links to text such as "socket:[123]", and each match adds 1. With the
    // error argument, a descriptor that has gone gives an empty path instead of an exception.
    count += std::filesystem::read_symlink(fd.path(), error).string().starts_with("socket:");
  }
  return count;
}

TEST(UpdateCheckWindowTest, TheMenuItemOpensTheNoticeAndStartsNothing) {
  FakeDesktopActions actions;
  StatusMenu menu{actions};
  UpdateCheckWindow updates{menu};
  updates.addCheckForUpdatesMenuItem("Check for Updates...");
  // The repeat must not add a second item.
  updates.addCheckForUpdatesMenuItem("Check for Updates...");
  QStringList texts;
  for (const QAction* action : menu.menu().actions()) {
    texts << action->text();
  }
  ASSERT_EQ(texts.count("Check for Updates..."), 1);
  // A distance of 2 leaves exactly one entry between the item and Quit.
  EXPECT_EQ(texts.indexOf("Check for Updates..."), texts.indexOf("Quit Flicklet") - 2);

  const QStringList childrenBefore = childProcesses();
  const int socketsBefore = socketCount();
  QAction* item = menu.menu().actions().at(int(texts.indexOf("Check for Updates...")));
  for (int i = 0; i < 2; ++i) {
    item->trigger();
    ASSERT_NE(updates.window(), nullptr);
    EXPECT_TRUE(updates.window()->isVisible());
    updates.window()->close();
  }
  // Runs the event loop for a while so that anything started late would show in the counts below.
  spinFor(200);
  const QString text = updates.window()->findChild<QLabel*>("updateMessage")->text();
  EXPECT_TRUE(text.contains("Flicklet 6.41")) << qPrintable(text);
  EXPECT_TRUE(text.contains("package manager")) << qPrintable(text);
  EXPECT_EQ(childProcesses(), childrenBefore);
  EXPECT_EQ(socketCount(), socketsBefore);
}

}  // namespace
}  // namespace flicklet::test
