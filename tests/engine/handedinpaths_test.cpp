/*
 * Checks the ways paths are handed to the application: command line, service call, script text and
 * opened file. Command line parsing is static and needs no controller. The other tests create real
 * files and then read handedIn.servicesFilesArray, the set that both the service call and the
 * script text replace.
 */
#include "engine/handedinpaths.h"

#include <QDir>
#include <QFile>

#include "messagesfixture.h"

namespace flicklet::test {
namespace {

using Kind = HandedInPaths::CommandLine::Kind;

TEST(HandedInPathsParseTest, CommandLines) {
  const auto send =
      HandedInPaths::parseCommandLine({QStringLiteral("flicklet"), QStringLiteral("--send"),
                                       QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(send.kind, Kind::Send);
  EXPECT_EQ(send.paths, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // The "--" ends the options and is itself dropped, so a name with a leading dash is still taken
  // as a path.
  const auto dashed =
      HandedInPaths::parseCommandLine({QStringLiteral("flicklet"), QStringLiteral("--send"),
                                       QStringLiteral("--"), QStringLiteral("-odd")});
  EXPECT_EQ(dashed.paths, QStringList{QStringLiteral("-odd")});
  EXPECT_EQ(HandedInPaths::parseCommandLine({QStringLiteral("flicklet"), QStringLiteral("f")}).kind,
            Kind::Open);
  EXPECT_EQ(HandedInPaths::parseCommandLine({QStringLiteral("flicklet")}).kind, Kind::None);
}

class HandedInTest : public MessagesTest {
 protected:
  // Creates an empty file, because paths that do not exist are dropped. The QFile destructor
  // closes it on return.
  QString file(const QString& name) {
    const QString path = QDir(base.path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }
};

TEST_F(HandedInTest, EmptyAndMissingPathsAreDroppedAndTheLatestSetWins) {
  const QString a = file(QStringLiteral("a"));
  const QString b = file(QStringLiteral("b"));
  // Of the four paths only one remains: the empty and missing ones go, and so does the repeated a.
  controller->sendFileViaService({a, QString(), QStringLiteral("/nonexistent/x"), a});
  EXPECT_EQ(controller->handedIn.servicesFilesArray, QStringList{a});
  EXPECT_TRUE(controller->handedIn.contextualMenu);
  EXPECT_EQ(desktop.count(QStringLiteral("startFadeInAnimationTimer")), 1);
  controller->sendFileViaService({b});
  EXPECT_EQ(controller->handedIn.servicesFilesArray, QStringList{b});

  desktop.clearCalls();
  // With no usable path left, the earlier set stays and no fade-in starts.
  controller->sendFileViaService({QString()});
  EXPECT_EQ(controller->handedIn.servicesFilesArray, QStringList{b});
  EXPECT_EQ(desktop.count(QStringLiteral("startFadeInAnimationTimer")), 0);
}

TEST_F(HandedInTest, ScriptTextGivesOnePathALineAndReadingGivesMyPath) {
  const QString p1 = file(QStringLiteral("p1"));
  const QString p2 = file(QStringLiteral("p2"));
  // The extra line feed at the end yields an empty line, which must not become a third path.
  controller->setChosenPath(p1 + QStringLiteral("\n") + p2 + QStringLiteral("\n\n"));
  EXPECT_EQ(controller->handedIn.servicesFilesArray, (QStringList{p1, p2}));
  EXPECT_EQ(controller->chosenPath(), QStringLiteral("myPath"));
}

TEST_F(HandedInTest, OpenedFileIsRefusedWithTheAlert) {
  const QString a = file(QStringLiteral("a"));
  // The call returns true although the file is refused; the refusal shows only in the alert and
  // the empty set.
  EXPECT_TRUE(controller->applicationOpenFile(a));
  EXPECT_EQ(alerts.last().title, QStringLiteral("This is only the application icon."));
  EXPECT_TRUE(controller->handedIn.servicesFilesArray.isEmpty());
}

}  // namespace
}  // namespace flicklet::test
