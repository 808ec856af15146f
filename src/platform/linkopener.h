#pragma once

#include <QString>
#include <QUrl>

namespace flicklet {

// Opens web and mail links in the user's programs. Only http, https (with a
// host) and mailto links are opened; anything else is refused.
class LinkOpener {
 public:
  LinkOpener() = default;
  virtual ~LinkOpener() = default;
  LinkOpener(const LinkOpener&) = delete;
  LinkOpener& operator=(const LinkOpener&) = delete;

  // False when the link is refused or nothing could be started.
  virtual bool openLink(const QUrl& url) = 0;

  static bool isOpenableLink(const QUrl& url);
};

// xdg-open with the link as its one argument, never through a shell.
class XdgLinkOpener final : public LinkOpener {
 public:
  explicit XdgLinkOpener(QString program = QStringLiteral("xdg-open"));
  bool openLink(const QUrl& url) override;

 private:
  const QString m_program;
};

}  // namespace flicklet
