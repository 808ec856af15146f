#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace flicklet {

class AlertPresenter;
class LinkOpener;
class Settings;
class SpeechSynthesizer;
class StatusMenu;

// The status menu's information entries: the credits window (with a spoken
// credit when a speech program is installed), the maker's pages opened as
// links (never through a shell), the collapse of the status item, stopping
// publishing, and the troubleshooting window's item.
class InformationWindows final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(InformationWindows)

 public:
  // The maker's pages.
  static const QUrl kFAQPage;
  static const QUrl kDemoClipPage;
  static const QUrl kFeedbackPage;
  static const QUrl kRatingsPage;
  static const QUrl kPhoneAppPage;
  static const QUrl kCompanionAppPage;

  static const QString kCreditsTitle;  // "Flicklet Credits"
  static constexpr int kCreditsWidth = 400;
  static constexpr int kCreditsHeight = 200;
  static const QString kSpokenCredit;
  static const QString kPhoneAppPhrase;
  static const QString kCollapseTitle;
  static const QString kCollapseText;

  // The status item as the collapse sees it, and what the other entries
  // reach outside the interface.
  struct Hooks {
    std::function<bool()> statusItemCollapsed;
    std::function<void(bool)> setStatusItemCollapsed;
    std::function<void()> turnOff;
    std::function<void()> showTroubleshootingWindow;
  };

  InformationWindows(Settings& settings, AlertPresenter& alerts, LinkOpener& links,
                     SpeechSynthesizer& speech, Hooks hooks, QObject* parent = nullptr);
  ~InformationWindows() override;

  // The entries above "Quit Flicklet": the troubleshooting window, the
  // collapse, stop publishing, and the "About Flicklet" submenu. Once.
  void addMenuItems(StatusMenu& menu);

  void showCreditsWindow();
  void closeCreditsWindow();
  // Null when not open.
  QWidget* creditsWindow() const { return m_creditsWindow.data(); }

  // Collapses a full-width item after asking; expands a collapsed one at once.
  void showMenuItem();
  void turnOff();

  void showFAQWindow();
  void showDemoClip();
  void goFeedbackPage();
  void goRatingsPage();
  void getiPhoneVersion();
  void openCompanionApp();
  // There is no store to ask for a review: nothing happens.
  void requestAppStoreReview();

  // The collapse entry's title for the item's state.
  static QString collapseItemTitle(bool collapsed);

 private:
  void openPage(const QUrl& page);
  void setCollapsed(bool collapsed);

  Settings& m_settings;
  AlertPresenter& m_alerts;
  LinkOpener& m_links;
  SpeechSynthesizer& m_speech;
  Hooks m_hooks;
  QPointer<QWidget> m_creditsWindow;  // deletes itself when closed
  QAction* m_collapseAction = nullptr;
  QMenu* m_aboutMenu = nullptr;  // owned by the status menu
};

}  // namespace flicklet
