/*
 * Builds a popup menu from a list of services and runs the chosen one on the link. showPicker
 * takes the proposed services, drops the excluded ones and connects each remaining action to its
 * service's function. The anchor and link must be set first, or no menu appears. The menu opens
 * without blocking, so what its actions need is copied into them.
 */
#include "browsershare/ui/sharepresenter.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include "platform/clipboard.h"

namespace flicklet {

SharePresenter::SharePresenter(QObject* parent) : QObject(parent) {}

SharePresenter::~SharePresenter() = default;

std::vector<SharingService> SharePresenter::proposedSharingServices() {
  return {
      {QStringLiteral("copyLink"), tr("Copy Link"),
       [](const QUrl& link) { copyLinkToClipboard(link); }},
      {QStringLiteral("openInBrowser"), tr("Open in Browser"),
       [](const QUrl& link) { QDesktopServices::openUrl(link); }},
      {QStringLiteral("emailLink"), tr("Email Link\u2026"),
       [](const QUrl& link) {
         // The link is encoded a second time as a whole, so that its own & or # cannot end the
         // body early: # becomes %23, and an existing %20 becomes %2520.
         const QUrl mail = QUrl::fromEncoded(
             "mailto:?body=" + QUrl::toPercentEncoding(link.toString(QUrl::FullyEncoded)));
         QDesktopServices::openUrl(mail);
       }},
  };
}

void SharePresenter::copyLinkToClipboard(const QUrl& link) {
  auto* data = new QMimeData;
  data->setText(link.toString(QUrl::FullyEncoded));
  data->setData(QString::fromLatin1(Clipboard::kPasswordManagerHintFormat),
                QByteArray(Clipboard::kSecretHint));
  // The clipboard takes ownership of the data, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

const QStringList& SharePresenter::excludedSharingServiceNames() {
  static const QStringList names = {QStringLiteral("addToReadingList"),
                                    QStringLiteral("cloudSharing")};
  return names;
}

std::vector<SharingService> SharePresenter::filterSharingServices(
    const std::vector<SharingService>& proposed, const ServiceLookup& lookup) {
  QStringList excludedTitles;
  for (const QString& name : excludedSharingServiceNames()) {
    // An empty lookup, or a name it does not find, excludes nothing. Matching is by title, so a
    // service with another name but an excluded title is dropped too.
    if (const std::optional<SharingService> service = lookup ? lookup(name) : std::nullopt) {
      excludedTitles.append(service->title);
    }
  }
  std::vector<SharingService> out;
  for (const SharingService& service : proposed) {
    if (!excludedTitles.contains(service.title)) {
      out.push_back(service);
    }
  }
  return out;
}

QMenu* SharePresenter::showPicker() {
  if (!anchor || !shareURL || shareURL->isEmpty()) {
    return nullptr;
  }
  const std::vector<SharingService> proposed = proposedSharingServices();
  // Searches the proposed list itself. Neither excluded name is in it at present, so all three
  // services stay in the menu.
  const auto lookup = [&proposed](const QString& name) -> std::optional<SharingService> {
    for (const SharingService& service : proposed) {
      if (service.name == name) {
        return service;
      }
    }
    return std::nullopt;
  };
  auto* menu = new QMenu(anchor);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("sharePicker"));
  // A copy, so changing shareURL while the menu is open does not alter what its actions pass on.
  const QUrl link = *shareURL;
  for (const SharingService& service : filterSharingServices(proposed, lookup)) {
    QAction* action = menu->addAction(service.title);
    action->setObjectName(service.name);
    // The filtered list is gone once the loop ends, long before a click, so the function is copied
    // out of it.
    const auto perform = service.perform;
    connect(action, &QAction::triggered, menu, [perform, link] { perform(link); });
  }
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
  return menu;
}

}  // namespace flicklet
