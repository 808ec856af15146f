/*
 * Builds a small diagnostic window on demand and keeps its texts current by polling. All content
 * comes from the callbacks in Sources, and an unset callback counts as empty text or no action.
 * Showing the window fills the own addresses once, asks for a rescan and starts a timer that
 * re-reads the discovery texts. The timer stops itself at the first tick that finds the window
 * hidden, so showing is the one step that starts polling.
 */
#include "desktop/troubleshootingwindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

#include "platform/logging.h"

namespace flicklet {

const QString TroubleshootingWindow::kTitle = QStringLiteral("Flicklet Troubleshooting");

namespace {

// The minimum height is the given number of text lines plus 12 pixels: with a line spacing of 16,
// three lines give 16 * 3 + 12 = 60. Without wrapping, each entry keeps to one line and long ones
// scroll sideways.
QPlainTextEdit* textView(QWidget* parent, const QString& name, int lines) {
  auto* view = new QPlainTextEdit(parent);
  view->setObjectName(name);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setMinimumHeight(view->fontMetrics().lineSpacing() * lines + 12);
  return view;
}

// Keeps the reader's scroll place when the text did not change.
void setTextIfChanged(QPlainTextEdit* view, const QString& text) {
  if (view->toPlainText() != text) {
    view->setPlainText(text);
  }
}

}  // namespace

// The clock is kept by reference and must outlive this object.
TroubleshootingWindow::TroubleshootingWindow(Sources sources, Clock& clock, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)), m_clock(clock) {}

// Defined here because the header only forward-declares QWidget, and the unique_ptr needs the
// complete type to delete it.
TroubleshootingWindow::~TroubleshootingWindow() = default;

// Runs once, on the first show. The views and the button are children of m_window, which deletes
// them; the member pointers only borrow them.
void TroubleshootingWindow::makeWindow() {
  m_window = std::make_unique<QWidget>();
  m_window->setObjectName(QStringLiteral("troubleShootingWindow"));
  m_window->setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(m_window.get());
  layout->addWidget(new QLabel(QStringLiteral("This computer's addresses:"), m_window.get()));
  m_localHostsTableView = textView(m_window.get(), QStringLiteral("localHostsTableView"), 3);
  layout->addWidget(m_localHostsTableView);
  layout->addWidget(new QLabel(QStringLiteral("Flicklet computers found:"), m_window.get()));
  m_discoveredFlickletHostsTableView =
      textView(m_window.get(), QStringLiteral("discoveredFlickletHostsTableView"), 4);
  layout->addWidget(m_discoveredFlickletHostsTableView);
  layout->addWidget(new QLabel(QStringLiteral("Their addresses:"), m_window.get()));
  m_discoveredHostsTableView =
      textView(m_window.get(), QStringLiteral("discoveredHostsTableView"), 4);
  layout->addWidget(m_discoveredHostsTableView);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  m_rescan = new QPushButton(QStringLiteral("Rescan"), m_window.get());
  buttons->addWidget(m_rescan);
  layout->addLayout(buttons);
  m_window->resize(420, 420);
  // The refresh right after the request shows what is known at that moment; anything found later
  // appears with the next timer tick.
  connect(m_rescan, &QPushButton::clicked, this, [this] {
    if (m_sources.rescanDiscoveredHosts) {
      m_sources.rescanDiscoveredHosts();
    }
    refreshDiscovered();
  });
}

void TroubleshootingWindow::showTroubleshootingWindow() {
  if (!m_window) {
    makeWindow();
  }
  // With no primary screen the window stays where it is. On a free area of 1920 x 1080 at the
  // origin, a 420 x 420 frame lands at 750, 330.
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
  }
  m_window->show();
  m_window->raise();
  m_window->activateWindow();

  // Read only here, so an address change while the window is open shows up when it is next opened.
  const QStringList addresses = m_sources.ownAddresses ? m_sources.ownAddresses() : QStringList();
  QString local;
  for (const QString& address : addresses) {
    local += address + QLatin1Char('\n');
  }
  m_localHostsTableView->setPlainText(local);
  qCInfo(lcDesktop).noquote() << "troubleshooting window: own addresses"
                              << addresses.join(QStringLiteral(", "));
  if (m_sources.rescanRendezvous) {
    m_sources.rescanRendezvous();
  }
  // Fills the found texts at once instead of leaving them old or blank until the first tick.
  refreshDiscovered();
  startRefreshTimer();
}

void TroubleshootingWindow::startRefreshTimer() {
  // Assigning the new handle drops the one from an earlier show, so repeated shows leave one
  // timer. Qt counts a minimised window as visible, so refreshing goes on while it is minimised.
  m_refreshTimer = m_clock.startTimer(kRefreshInterval, true, [this] {
    if (m_window && m_window->isVisible()) {
      refreshDiscovered();
    } else {
      m_refreshTimer->stop();  // started again when the window opens
    }
  });
}

void TroubleshootingWindow::refreshDiscovered() {
  if (!m_window) {
    return;
  }
  setTextIfChanged(m_discoveredHostsTableView,
                   m_sources.discoveredHostsText ? m_sources.discoveredHostsText() : QString());
  setTextIfChanged(m_discoveredFlickletHostsTableView, m_sources.discoveredFlickletHostsText
                                                           ? m_sources.discoveredFlickletHostsText()
                                                           : QString());
}

// This and the two getters below read the views, not the sources: they return what was last
// displayed, and an empty string before the first show.
QString TroubleshootingWindow::localHostsText() const {
  return m_localHostsTableView != nullptr ? m_localHostsTableView->toPlainText() : QString();
}

QString TroubleshootingWindow::discoveredHostsText() const {
  return m_discoveredHostsTableView != nullptr ? m_discoveredHostsTableView->toPlainText()
                                               : QString();
}

QString TroubleshootingWindow::discoveredFlickletHostsText() const {
  return m_discoveredFlickletHostsTableView != nullptr
             ? m_discoveredFlickletHostsTableView->toPlainText()
             : QString();
}

}  // namespace flicklet
