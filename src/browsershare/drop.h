#pragma once

#include <QDateTime>
#include <QString>

namespace flicklet {

// One entry of the link server's table: a local drop (a file served on the
// LAN) or a tunnel drop (a ciphertext served through the relay).
struct Drop {
  QString id;
  QString fileURL;  // the file served (a local path)
  QString name;
  QString type;
  qint64 size = 0;
  QDateTime expires;
  bool isTunnel = false;
  // The share's own folder holding an archive made for it; removed with the
  // drop when it expires. Empty when the drop serves the user's own file.
  QString ownedFolder;
};

}  // namespace flicklet
