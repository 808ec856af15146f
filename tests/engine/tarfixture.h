#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace flicklet::test {

// What GNU tar writes for `tar -cf - -C parent -- name`.
inline QByteArray gnuTarStream(const QString& parent, const QString& name) {
  QProcess tar;
  tar.start(QStringLiteral("/usr/bin/tar"),
            {QStringLiteral("-cf"), QStringLiteral("-"), QStringLiteral("-C"), parent,
             QStringLiteral("--"), name});
  EXPECT_TRUE(tar.waitForFinished(60000));
  EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
  return tar.readAllStandardOutput();
}

}  // namespace flicklet::test
