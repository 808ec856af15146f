#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace flicklet {

// One way of passing a link on, as the share picker offers it.
struct SharingService {
  QString name;   // stable identifier
  QString title;  // what the picker shows
  std::function<void(const QUrl& link)> perform;
};

// Shows the share picker for a link next to its anchor (the panel's Share
// button). Linux has no system-wide picker, so ours is a menu under the
// button: copy the link, open it in the browser, e-mail it.
class SharePresenter final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SharePresenter)

 public:
  explicit SharePresenter(QObject* parent = nullptr);
  ~SharePresenter() override;

  QPointer<QWidget> anchor;
  std::optional<QUrl> shareURL;

  // Nothing when the anchor is gone or no link is stored; otherwise pops the
  // picker up below the anchor and returns it (it deletes itself on close).
  QMenu* showPicker();

  // The services this system offers for a link.
  static std::vector<SharingService> proposedSharingServices();
  // Puts the link on the clipboard as plain text marked secret, so that
  // clipboard managers keep no history of it and clipboard sync never sends
  // it to other machines (a global link carries its key).
  static void copyLinkToClipboard(const QUrl& link);
  // The names of services the picker never offers.
  static const QStringList& excludedSharingServiceNames();
  using ServiceLookup = std::function<std::optional<SharingService>(const QString& name)>;
  // Every proposed service, in order, whose title is not the title of an
  // excluded service that `lookup` finds.
  static std::vector<SharingService> filterSharingServices(
      const std::vector<SharingService>& proposed, const ServiceLookup& lookup);
};

}  // namespace flicklet
