/*
 * Adds the informational and tray icon entries to the status menu and carries out what they ask
 * for. Page entries go to the link opener, the credits open in a window built on demand, and
 * collapsing the icon asks for confirmation through the alert presenter. Actions that belong to
 * other parts of the program go through hooks, each tested before it is called, so an unset hook
 * turns its action into a no-op. The collapsed state is read from a hook, while changes pass
 * through setCollapsed, which updates the icon, the stored setting and the menu label together.
 */
#include "desktop/informationwindows.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

#include "desktop/statusmenu.h"
#include "platform/alerts.h"
#include "platform/linkopener.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/settingskeys.h"
#include "platform/speechsynthesizer.h"

namespace flicklet {

// These constants are built during static initialisation, so static initialisers in other source
// files cannot rely on them being ready.
const QUrl InformationWindows::kFAQPage{QStringLiteral("https://www.orvanta.com/flicklet/faq")};
const QUrl InformationWindows::kDemoClipPage{
    QStringLiteral("https://www.orvanta.com/flicklet/demo")};
const QUrl InformationWindows::kFeedbackPage{
    QStringLiteral("https://www.orvanta.com/flicklet/feedback")};
const QUrl InformationWindows::kRatingsPage{
    QStringLiteral("https://www.orvanta.com/flicklet/ratings")};
const QUrl InformationWindows::kPhoneAppPage{
    QStringLiteral("https://www.orvanta.com/flicklet/phone")};
const QUrl InformationWindows::kCompanionAppPage{QStringLiteral("https://www.orvanta.com/skimmer")};

const QString InformationWindows::kCreditsTitle = QStringLiteral("Flicklet Credits");
const QString InformationWindows::kSpokenCredit =
    QStringLiteral("Flicklet was made by Orvanta, with thanks to everyone who tried it first.");
const QString InformationWindows::kPhoneAppPhrase = QStringLiteral("you're sew leett!!");
const QString InformationWindows::kCollapseTitle = QStringLiteral("Collapse Tray Icon");
const QString InformationWindows::kCollapseText = QStringLiteral(
    "If you collapse the tray icon it is drawn faint and keeps its menu, your only access to the "
    "Flicklet settings.  Are you sure you want to proceed?");

namespace {

// Shown in the window only; the spoken credit is a separate text, so a change to one does not
// reach the other.
const QString kCreditsText = QStringLiteral(
    "Flicklet\n\nMade by Orvanta.\nThanks to everyone who sent a file across the room with it "
    "first.");

}  // namespace

InformationWindows::InformationWindows(Settings& settings, AlertPresenter& alerts,
                                       LinkOpener& links, SpeechSynthesizer& speech, Hooks hooks,
                                       QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_alerts(alerts),
      m_links(links),
      m_speech(speech),
      m_hooks(std::move(hooks)) {}

// The credits window has no parent, so no QObject tree deletes it and it must go here. If the user
// has already closed it the pointer is null, and deleting null does nothing.
InformationWindows::~InformationWindows() {
  delete m_creditsWindow.data();
}

// Names the action a click would perform, not the current state: a collapsed icon gets "Expand
// Tray Icon".
QString InformationWindows::collapseItemTitle(bool collapsed) {
  return collapsed ? QStringLiteral("Expand Tray Icon") : QStringLiteral("Collapse Tray Icon");
}

// Populates the menu once. The collapse action doubles as the marker that this has happened, so a
// second call returns before adding duplicates.
void InformationWindows::addMenuItems(StatusMenu& menu) {
  if (m_collapseAction != nullptr) {
    return;
  }
  // An item with an empty title is added and then turned into a separator, so it takes its place
  // through the same call as the real entries.
  menu.addItemBeforeQuit(QString())->setSeparator(true);
  QAction* troubleshooting = menu.addItemBeforeQuit(QStringLiteral("Troubleshooting..."));
  // Passing `this` as the context object makes Qt drop the connection when this object is
  // destroyed, so a menu that lives longer cannot call into it.
  connect(troubleshooting, &QAction::triggered, this, [this] {
    if (m_hooks.showTroubleshootingWindow) {
      m_hooks.showTroubleshootingWindow();
    }
  });
  // The label starts in the expanded form; setCollapsed is what changes it afterwards, through the
  // pointer kept here.
  m_collapseAction = menu.addItemBeforeQuit(collapseItemTitle(false));
  m_collapseAction->setObjectName(QStringLiteral("collapseMenuItem"));
  connect(m_collapseAction, &QAction::triggered, this, [this] { showMenuItem(); });
  QAction* stop = menu.addItemBeforeQuit(QStringLiteral("Stop Publishing"));
  connect(stop, &QAction::triggered, this, [this] { turnOff(); });

  QAction* about = menu.addItemBeforeQuit(QStringLiteral("About Flicklet"));
  // QAction::setMenu does not take ownership, so the submenu is parented to the status menu, which
  // deletes it.
  m_aboutMenu = new QMenu(&menu.menu());
  m_aboutMenu->setObjectName(QStringLiteral("aboutMenu"));
  about->setMenu(m_aboutMenu);
  // Pairs each title with the method it runs, in display order. A new entry needs only a row here,
  // provided its method takes no arguments and returns nothing.
  const std::pair<QString, void (InformationWindows::*)()> entries[] = {
      {QStringLiteral("Credits"), &InformationWindows::showCreditsWindow},
      {QStringLiteral("Flicklet FAQ..."), &InformationWindows::showFAQWindow},
      {QStringLiteral("Watch the Demo..."), &InformationWindows::showDemoClip},
      {QStringLiteral("Send Feedback..."), &InformationWindows::goFeedbackPage},
      {QStringLiteral("Rate Flicklet..."), &InformationWindows::goRatingsPage},
      {QStringLiteral("Flicklet for Your Phone..."), &InformationWindows::getiPhoneVersion},
      {QStringLiteral("Skimmer by Orvanta..."), &InformationWindows::openCompanionApp},
  };
  for (const auto& [title, entry] : entries) {
    QAction* action = m_aboutMenu->addAction(title);
    // The member pointer is copied into the lambda, because the table is local and gone by the
    // time an entry is clicked.
    connect(action, &QAction::triggered, this, [this, entry = entry] { (this->*entry)(); });
  }
}

// --- credits ---

void InformationWindows::showCreditsWindow() {
  // The pointer clears itself when the window is destroyed, so null means no window exists and one
  // must be built. While one is open it is reused, and the calls below just bring it forward.
  if (m_creditsWindow.isNull()) {
    auto* window = new QWidget(nullptr, Qt::Dialog | Qt::WindowCloseButtonHint);
    // Closing destroys the window instead of hiding it, which is why the next request builds a
    // fresh one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("creditsWindow"));
    window->setWindowTitle(kCreditsTitle);
    window->setFixedSize(kCreditsWidth, kCreditsHeight);
    window->setMouseTracking(true);
    auto* layout = new QVBoxLayout(window);
    auto* text = new QLabel(kCreditsText, window);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    // Its bottom edge at half the screen's height, centred across it.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
      // Uses the full screen geometry, including any area taken by panels. On a 1920x1080 screen
      // at the origin the left edge is 960 minus half the window's width, and the top is 540 minus
      // its height, which puts the bottom at 540.
      const QRect area = screen->geometry();
      window->move(area.left() + area.width() / 2 - kCreditsWidth / 2,
                   area.top() + area.height() / 2 - kCreditsHeight);
    }
    m_creditsWindow = window;
  }
  m_creditsWindow->show();
  m_creditsWindow->raise();
  m_creditsWindow->activateWindow();
  // Spoken on each request, also when the window was already open.
  m_speech.speak(kSpokenCredit);
}

// Closing also deletes the window through its delete-on-close attribute; with no window open this
// does nothing.
void InformationWindows::closeCreditsWindow() {
  if (!m_creditsWindow.isNull()) {
    m_creditsWindow->close();
  }
}

// --- the status item ---

void InformationWindows::showMenuItem() {
  const bool collapsed = m_hooks.statusItemCollapsed && m_hooks.statusItemCollapsed();
  if (collapsed) {
    setCollapsed(false);
    return;
  }
  AlertRequest request;
  request.style = AlertStyle::Informational;
  request.title = kCollapseTitle;
  request.informativeText = kCollapseText;
  // The order matters: the answer is matched by index, so "Yes" must stay first. Index 0 collapses
  // the icon, and index 1, "No", leaves everything as it was.
  request.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
  m_alerts.showAlert(request, [this](const AlertAnswer& answer) {
    if (answer.buttonIndex == 0) {
      setCollapsed(true);
    }
  });
}

// The setting and the label are updated even when no hook is set, so both follow the requested
// state rather than a result reported by the hook.
void InformationWindows::setCollapsed(bool collapsed) {
  if (m_hooks.setStatusItemCollapsed) {
    m_hooks.setStatusItemCollapsed(collapsed);
  }
  m_settings.set(settingkeys::collapseMenu, collapsed);
  if (m_collapseAction != nullptr) {
    m_collapseAction->setText(collapseItemTitle(collapsed));
  }
}

void InformationWindows::turnOff() {
  if (m_hooks.turnOff) {
    m_hooks.turnOff();
  }
}

// --- the maker's pages ---

void InformationWindows::openPage(const QUrl& page) {
  m_links.openLink(page);
}

void InformationWindows::showFAQWindow() {
  openPage(kFAQPage);
}

void InformationWindows::showDemoClip() {
  openPage(kDemoClipPage);
}

void InformationWindows::goFeedbackPage() {
  openPage(kFeedbackPage);
}

void InformationWindows::goRatingsPage() {
  openPage(kRatingsPage);
}

// Starts the spoken phrase before handing the page to the link opener; the other page entries open
// without speech.
void InformationWindows::getiPhoneVersion() {
  m_speech.speak(kPhoneAppPhrase);
  openPage(kPhoneAppPage);
}

void InformationWindows::openCompanionApp() {
  openPage(kCompanionAppPage);
}

// Only writes a debug log line and opens nothing; the menu's rating entry uses goRatingsPage
// instead.
void InformationWindows::requestAppStoreReview() {
  qCDebug(lcDesktop, "requestAppStoreReview: no store to ask");
}

}  // namespace flicklet
