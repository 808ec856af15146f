/*
 * Shares temporary files through a real BrowserShare and checks what a user would meet: panel
 * texts and sizes, alerts, the clipboard and the link itself. BrowserShareTest adds recorded
 * alerts and the share object to the link server fixture, and GlobalShareTest stacks a fake relay,
 * a drop registry and a tunnel client on top. A typical test writes files, starts a share, spins
 * the event loop until a shown or failed signal arrives, then finds widgets by object name and
 * looks up the link's drop in the server. Timed behaviour follows the fixture's clock, which tests
 * advance by hand. The closing tests build the view and the presenter without a BrowserShare.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include "browsershare/encrypteddrop.h"
#include "browsershare/tunnelclient.h"
#include "browsershare/tunneldropregistry.h"
#include "browsershare/ui/browsershare.h"
#include "browsershare/ui/browsershareview.h"
#include "browsershare/ui/elidedlabel.h"
#include "browsershare/ui/progresscontent.h"
#include "browsershare/ui/sharepresenter.h"
#include "browsershare/usagereport.h"
#include "fakerelay.h"
#include "linkserverfixture.h"
#include "platform/alerts.h"
#include "platform/clipboard.h"
#include "platform/settings.h"

namespace flicklet::test {
namespace {

// Answers inside showAlert itself, so no test blocks on a dialog. The request is stored before the
// continuation runs, which keeps the order of requests right even if the continuation raises
// another alert.
class RecordingAlerts final : public AlertPresenter {
 public:
  void showAlert(const AlertRequest& request, Continuation done) override {
    requests.push_back(request);
    if (done) {
      done(AlertAnswer{0, false});
    }
  }
  std::vector<AlertRequest> requests;
};

// Owns the BrowserShare under test and remembers the link of the last share that succeeded. The
// helpers that look up widgets go through the current panel, so they follow along when one panel
// replaces another.
class BrowserShareTest : public LinkServerTest {
 protected:
  void SetUp() override {
    LinkServerTest::SetUp();
    m_share = std::make_unique<BrowserShare>(*m_server, m_alerts, m_clock);
  }
  // Closing panels may leave widgets queued for deleteLater, and no event loop runs after the test
  // to collect them. The share goes first, then the queued deletions of all objects are delivered
  // by hand.
  void TearDown() override {
    m_share.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Runs the local flow and waits for its panel (or its alert).
  QWidget* presentAndWait(const QStringList& paths) {
    // Both spies exist before the share starts, so a signal emitted during the call itself is
    // counted too. The wait ends on whichever comes first; a failure leaves m_lastLink at its
    // earlier value.
    QSignalSpy shown(m_share.get(), &BrowserShare::sharePanelShown);
    QSignalSpy failed(m_share.get(), &BrowserShare::shareFailed);
    m_share->presentWithFileURLs(paths);
    EXPECT_TRUE(waitUntil([&] { return shown.count() + failed.count() > 0; }, 30000));
    if (!shown.isEmpty()) {
      m_lastLink = shown.first().at(1).toUrl();
    }
    // After a failure this is whatever the slot holds, which can be null or the panel of an
    // earlier share. Callers that need a new panel have to tell the two apart.
    return m_share->panelWindow();
  }

  // Dereferences the panel window without a check, so a panel must be in the slot. A name that
  // matches no child of type T gives null.
  template <typename T>
  T* child(const char* name) const {
    return m_share->panelWindow()->findChild<T*>(QString::fromLatin1(name));
  }
  QString text(const char* name) const { return child<QLabel>(name)->text(); }
  // Asks for the full text because an elided label may display a shortened one.
  QString fileNameShown() const { return child<ElidedLabel>("fileName")->fullText(); }
  BrowserShareView* view() const { return child<BrowserShareView>("browserShareView"); }

  // The share keeps using this presenter, so it is declared before m_share and outlives it.
  RecordingAlerts m_alerts;
  std::unique_ptr<BrowserShare> m_share;
  QUrl m_lastLink;
};

TEST_F(BrowserShareTest, LocalShareShowsThePanelWithTheLink) {
  writeFile(path("a.txt"), "hello");
  QWidget* window = presentAndWait({path("a.txt")});
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Send to Browser"));
  EXPECT_EQ(window->size(), QSize(320, 258));
  EXPECT_EQ(text("title"), QStringLiteral("Send to Browser"));
  EXPECT_EQ(text("footer"),
            QStringLiteral("Link expires in 30 minutes \u00b7 stays on your network"));
  EXPECT_EQ(fileNameShown(), QStringLiteral("a.txt"));
  EXPECT_EQ(child<QToolButton>("optionsMenu")->text(), QStringLiteral("Other options"));
  // The path of a local link is a slash followed by the drop's ID; mid(1) cuts the slash off to
  // get the key for the lookup.
  EXPECT_TRUE(m_server->lookupDrop(m_lastLink.path().mid(1)));
  EXPECT_TRUE(m_alerts.requests.empty());
}

TEST_F(BrowserShareTest, DisplayNamesFollowTheDroppedItems) {
  writeFile(path("Photos/a.jpg"), "x");
  writeFile(path("b.txt"), "b");
  // The trailing slash must not leave an empty display name. The panel shows the bare folder name,
  // while the registered drop carries the name of the zip made from it.
  presentAndWait({path("Photos") + QLatin1Char('/')});
  EXPECT_EQ(fileNameShown(), QStringLiteral("Photos"));
  EXPECT_EQ(m_server->lookupDrop(m_lastLink.path().mid(1))->name, QStringLiteral("Photos.zip"));

  QWidget* first = m_share->panelWindow();
  // Turns null when the widget is destroyed, which a raw pointer could not show. The raw pointer
  // beside it serves only for comparing addresses.
  QPointer<QWidget> firstGuard(first);
  // Mixes a plain path with a file URL, so both spellings have to be accepted in one list. Two
  // items get a counted name: "2 items (zip)" in the panel, "Flicklet (2 items).zip" for the drop.
  presentAndWait({path("Photos"), QUrl::fromLocalFile(path("b.txt")).toString()});
  EXPECT_EQ(fileNameShown(), QStringLiteral("2 items (zip)"));
  EXPECT_EQ(m_server->lookupDrop(m_lastLink.path().mid(1))->name,
            QStringLiteral("Flicklet (2 items).zip"));
  // The new panel replaced the old one.
  EXPECT_NE(m_share->panelWindow(), first);
  // The old panel is released through a deferred delete, so the queue is flushed before the guard
  // is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(firstGuard.isNull());
}

TEST_F(BrowserShareTest, FailureShowsTheAlertAndLeavesTheSlotAlone) {
  writeFile(path("a.txt"), "hello");
  // Empty lists are ignored rather than treated as failures. The short spin gives a wrongly
  // started share time to show a panel or an alert before both are checked for absence.
  m_share->presentWithFileURLs({});
  m_share->presentPaths({});
  spinFor(50);
  EXPECT_EQ(m_share->panelWindow(), nullptr);
  EXPECT_TRUE(m_alerts.requests.empty());

  QWidget* panel = presentAndWait({path("a.txt")});
  ASSERT_NE(panel, nullptr);
  // A local failure raises its alert but keeps the panel of the previous share, as that link is
  // still in use. The slot is compared with the earlier pointer below.
  presentAndWait({path("missing.txt")});
  ASSERT_EQ(m_alerts.requests.size(), 1u);
  EXPECT_EQ(m_alerts.requests[0].title, QStringLiteral("Couldn\u2019t prepare the download"));
  EXPECT_EQ(m_alerts.requests[0].informativeText,
            QStringLiteral("Make sure you\u2019re connected to Wi-Fi and try again."));
  EXPECT_EQ(m_alerts.requests[0].buttons, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(m_share->panelWindow(), panel);

  // The global link is not available yet: its failure path empties the slot.
  m_share->presentGlobalWithFileURLs({path("a.txt")});
  // This fixture never calls setGlobalServices, so the global flow fails before it starts. The
  // alert is expected straight after the call, with no wait in between.
  ASSERT_EQ(m_alerts.requests.size(), 2u);
  EXPECT_EQ(m_alerts.requests[1].title, QStringLiteral("Couldn\u2019t create a global link"));
  EXPECT_EQ(m_share->panelWindow(), nullptr);
}

TEST_F(BrowserShareTest, QrToggleResizesKeepingTheTopEdge) {
  writeFile(path("a.txt"), "hello");
  QWidget* window = presentAndWait({path("a.txt")});
  ASSERT_NE(window, nullptr);
  // Growing from 258 to 480 must extend the window downwards. The top edge is recorded here and
  // compared after each later resize.
  const int top = window->geometry().top();
  auto* options = child<QToolButton>("optionsMenu");
  QAction* toggle = options->menu()->findChild<QAction*>(QStringLiteral("toggleQR"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), QStringLiteral("Show QR Code"));
  // The block exists from the start when there is a QR image and is merely hidden; compare the
  // view test below, where it is absent altogether.
  EXPECT_FALSE(child<QWidget>("qrBlock")->isVisible());

  toggle->trigger();
  // The height is polled because the resize need not be complete when trigger() returns.
  ASSERT_TRUE(waitUntil([&] { return window->height() == 480; }));
  EXPECT_EQ(window->geometry().top(), top);
  EXPECT_EQ(toggle->text(), QStringLiteral("Hide QR Code"));
  EXPECT_TRUE(child<QWidget>("qrBlock")->isVisible());
  EXPECT_EQ(child<ElidedLabel>("qrLink")->fullText(), m_lastLink.toString());

  // The QR code in a screenshot of the panel decodes to the link, byte for byte.
  spinFor(50);
  const QString png = path("panel.png");
  ASSERT_TRUE(window->grab().save(png));
  // Decodes with the external zbarimg tool, which must be installed: if it can't start,
  // waitForFinished returns false and the test stops. With --raw it prints the bare payload and a
  // newline, hence the "\n" in the comparison.
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
  ASSERT_TRUE(zbar.waitForFinished(10000));
  EXPECT_EQ(zbar.readAllStandardOutput(), m_lastLink.toString().toUtf8() + "\n");

  toggle->trigger();
  ASSERT_TRUE(waitUntil([&] { return window->height() == 258; }));
  EXPECT_EQ(window->geometry().top(), top);

  m_share->resizeSharePanel(258.4);  // within half a point: unchanged
  // A change of 0.4 is below the threshold, so nothing should move. The spin leaves time for an
  // unwanted resize to take effect before the height is read.
  spinFor(250);
  EXPECT_EQ(window->height(), 258);
  m_share->resizeSharePanel(480);
  ASSERT_TRUE(waitUntil([&] { return window->height() == 480; }));
  EXPECT_EQ(window->geometry().top(), top);
}

TEST_F(BrowserShareTest, CopyLinkPutsExactlyTheLinkOnTheClipboardForAWhile) {
  writeFile(path("a.txt"), "hello");
  ASSERT_NE(presentAndWait({path("a.txt")}), nullptr);
  auto* options = child<QToolButton>("optionsMenu");
  QAction* copy = options->menu()->findChild<QAction*>(QStringLiteral("copyLink"));
  copy->trigger();
  // Read from the system clipboard rather than from the view, so the check covers the formats
  // another application would be offered.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), m_lastLink.toString());
  // Marked secret, so clipboard sync never sends it on.
  EXPECT_EQ(data->data(Clipboard::kPasswordManagerHintFormat), QByteArray("secret"));
  EXPECT_TRUE(Clipboard().isSecret());
  EXPECT_EQ(options->text(), QStringLiteral("Link copied"));

  // The label resets 1500 ms after the first copy: 1000 here plus 500 after the second one. If the
  // second copy restarted the timer, only 500 ms would have passed and the label would still say
  // "Link copied".
  m_clock.advance(1000);
  copy->trigger();  // a second copy does not postpone the first reset
  m_clock.advance(500);
  EXPECT_EQ(options->text(), QStringLiteral("Other options"));
  EXPECT_FALSE(view()->copied());
}

// The global flow against a relay of the test's own, with the real
// registry, tunnel client and usage report.
class GlobalShareTest : public BrowserShareTest {
 protected:
  void SetUp() override {
    BrowserShareTest::SetUp();
    // Relay and stat endpoint belong to the test, so a proxy configured on the machine must not
    // come between them and the client.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_tunnel = path("tunnel");
    ASSERT_TRUE(EncryptedDrops::ensurePrivateFolder(m_tunnel));
    m_relay = std::make_unique<FakeRelay>(m_clock);
    // The greeting the relay gives a client. Its url is the base that finished links start with,
    // which is why tests compare links with m_relay->base().
    m_relay->ready = {{"t", "ready"}, {"url", m_relay->base()}, {"session", "S1"}, {"token", "T1"}};
    m_settings.set(settingkeys::relayWSURL, m_relay->wsURL());
    m_settings.set(settingkeys::relayStatURL, m_stat.url("/api/stat"));
    m_registry = std::make_unique<TunnelDropRegistry>(*m_server, m_clock, m_tunnel);
    // The options hold pointers to fixture members, and the handler captures this to pass each
    // tunnelled path to the link server. All of them have to outlive the client.
    TunnelClient::Options options{
        &m_settings,
        &m_clock,
        &m_tokens,
        [this](const QString& p) { return m_server->handleTunnelRequest(p); },
        {}};
    m_client = std::make_unique<TunnelClient>(options);
    // The share receives plain pointers and owns none of these services, which fixes the order in
    // TearDown.
    m_share->setGlobalServices({m_registry.get(), m_client.get(), &m_usage, m_tunnel});
  }
  void TearDown() override {
    // The base class destroys the share first, while the client and registry it points to still
    // exist. The client follows, and the registry goes last.
    BrowserShareTest::TearDown();
    m_client.reset();
    m_registry.reset();
  }

  // Runs the global flow until its panel or its alert.
  void presentGlobalAndWait(const QStringList& paths) {
    QSignalSpy shown(m_share.get(), &BrowserShare::sharePanelShown);
    QSignalSpy failed(m_share.get(), &BrowserShare::shareFailed);
    m_share->presentGlobal(paths);
    ASSERT_TRUE(waitUntil([&] { return shown.count() + failed.count() > 0; }, 30000));
    if (!shown.isEmpty()) {
      m_lastLink = shown.first().at(1).toUrl();
      // The third signal argument tells a global share from a local one and must be true for this
      // flow.
      EXPECT_TRUE(shown.first().at(2).toBool());
    }
  }

  QString m_tunnel;
  StatEndpoint m_stat;
  Settings m_settings{QString()};
  MemoryTokenStore m_tokens;
  QNetworkAccessManager m_network;
  // Built from the two members above, and members are initialised in declaration order, so it has
  // to stay below both.
  UsageReport m_usage{m_settings, m_network};
  std::unique_ptr<FakeRelay> m_relay;
  std::unique_ptr<TunnelDropRegistry> m_registry;
  std::unique_ptr<TunnelClient> m_client;
};

TEST_F(GlobalShareTest, TheLinkIsTheRelayBaseTheIDAndTheKeyAndTheBlobIsServed) {
  // Exactly 3 MiB, or 3145728 bytes, which is the size the usage report below must name. Filling
  // it with a pattern keeps the content the same on each run.
  QByteArray plain(3 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>((i * 31) >> 3);
  }
  writeFile(path("report.pdf"), plain);
  presentGlobalAndWait({path("report.pdf")});
  ASSERT_TRUE(m_alerts.requests.empty());
  // The fully encoded form makes the link plain text that can be cut by position: the relay base,
  // 7 characters of ID, a '#', then 43 characters of key.
  const QString link = m_lastLink.toString(QUrl::FullyEncoded);
  ASSERT_TRUE(link.startsWith(m_relay->base())) << link.toStdString();
  const QString rest = link.mid(m_relay->base().size());
  ASSERT_EQ(rest.size(), 7 + 1 + 43);
  const QString id = rest.left(7);
  // The key follows the '#' because browsers keep a URL's fragment to themselves and leave it out
  // of the HTTP request.
  EXPECT_EQ(rest.at(7), QLatin1Char('#'));
  EXPECT_EQ(fileNameShown(), QStringLiteral("report.pdf"));
  EXPECT_EQ(m_share->panelWindow()->windowTitle(), BrowserShareView::titleText(true));

  // The key is in the link only: not in drops.json, not on the wire.
  const QString key = rest.mid(8);
  QFile drops(m_registry->dropsFilePath());
  ASSERT_TRUE(drops.open(QIODevice::ReadOnly));
  const QByteArray record = drops.readAll();
  EXPECT_TRUE(record.contains(id.toUtf8()));
  EXPECT_FALSE(record.contains(key.toUtf8()));
  // The report travels over HTTP in its own time, so its arrival is awaited. It gives the size of
  // the plain file, not of the ciphertext.
  ASSERT_TRUE(waitUntil([&] { return !m_stat.requests().isEmpty(); }));
  EXPECT_TRUE(m_stat.requests()[0].startsWith("POST /api/stat?kind=global&size=3145728 "));

  // The relay can fetch the ciphertext through the tunnel.
  m_relay->send({{"t", "req"}, {"id", 3}, {"path", "/api/blob/" + id}});
  ASSERT_TRUE(waitUntil([&] { return m_relay->ended(3); }, 20000));
  // Each 1 MiB piece of the file grows by 32 bytes when encrypted, so three pieces give 3 *
  // 1048608 = 3145824 bytes.
  EXPECT_EQ(m_relay->payloadOf(3).size(), 3 * (1048576 + 32));
  // Goes through the frames the relay has recorded, text ones as JSON and binary ones raw, so a
  // key leaked in a control message would be noticed as well.
  for (const Frame& frame : m_relay->frames) {
    EXPECT_FALSE(
        (frame.isText ? QJsonDocument(frame.json).toJson() : frame.binary).contains(key.toUtf8()));
  }

  // A folder goes as the zip made of it, under that name, on the same tunnel;
  // the zip itself is not kept once it is encrypted.
  writeFile(path("Album/a.jpg"), "jpeg");
  presentGlobalAndWait({path("Album")});
  EXPECT_EQ(fileNameShown(), QStringLiteral("Album.zip"));
  // One connection after two shares shows that the second share reused the open tunnel.
  EXPECT_EQ(m_relay->connectURLs.size(), 1);
  EXPECT_TRUE(QDir(m_tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(GlobalShareTest, FailuresShowTheirAlerts) {
  writeFile(path("a.txt"), "hello");
  // A missing file: no progress window, the prepare alert.
  presentGlobalAndWait({path("missing.txt")});
  ASSERT_EQ(m_alerts.requests.size(), 1u);
  EXPECT_EQ(m_alerts.requests[0].title, QStringLiteral("Couldn\u2019t prepare the download"));
  EXPECT_EQ(m_alerts.requests[0].informativeText, QStringLiteral("Please try again."));
  EXPECT_EQ(m_share->panelWindow(), nullptr);

  // A relay that sends no ready: the progress window stands until the give-up.
  m_relay->greet = false;
  // Created before the share starts. The test can't use presentGlobalAndWait here, because it has
  // to look at the progress window and move the clock while the share is still pending.
  QSignalSpy failed(m_share.get(), &BrowserShare::shareFailed);
  m_share->presentGlobal({path("a.txt")});
  ASSERT_TRUE(waitUntil([&] { return m_relay->socket() != nullptr; }, 20000));
  ASSERT_NE(m_share->panelWindow(), nullptr);
  auto* progress = m_share->panelWindow()->findChild<ProgressContent*>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->message(), QStringLiteral("Preparing secure link\u2026"));
  // Moved only after the relay has seen the connection, so the share is waiting for the greeting
  // when the full timeout elapses. No real time is spent on it.
  m_clock.advance(TunnelClient::kReadyTimeoutMs);
  ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
  ASSERT_EQ(m_alerts.requests.size(), 2u);
  EXPECT_EQ(m_alerts.requests[1].title, QStringLiteral("Couldn\u2019t create a global link"));
  EXPECT_EQ(m_alerts.requests[1].informativeText,
            QStringLiteral("Make sure you\u2019re online and try again."));
  EXPECT_EQ(m_share->panelWindow(), nullptr);
  // The drop stays registered until it expires.
  EXPECT_EQ(m_server->drops().size(), 1u);
  QFile drops(m_registry->dropsFilePath());
  ASSERT_TRUE(drops.open(QIODevice::ReadOnly));
  EXPECT_TRUE(drops.readAll().contains(m_server->drops()[0].id.toUtf8()));
  // Usage is reported for links that were created, so neither failure may have sent anything.
  EXPECT_TRUE(m_stat.requests().isEmpty());
}

TEST_F(BrowserShareTest, ReturnOpensTheSharePickerUnderTheButton) {
  writeFile(path("a.txt"), "hello");
  QWidget* window = presentAndWait({path("a.txt")});
  ASSERT_NE(window, nullptr);
  QApplication::setActiveWindow(window);
  // Window activation can take a while to come through, so the key is sent only once Qt reports
  // the window as active.
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }));
  QTest::keyClick(window, Qt::Key_Return);
  QMenu* picker = nullptr;
  // The menu is looked up beneath the share button, and the lambda stores it for the checks that
  // follow. Finding it is not enough; it must also be visible.
  ASSERT_TRUE(waitUntil([&] {
    picker = child<QWidget>("shareButton")->findChild<QMenu*>(QStringLiteral("sharePicker"));
    return picker != nullptr && picker->isVisible();
  }));
  QStringList titles;
  for (QAction* action : picker->actions()) {
    titles.append(action->text());
  }
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Copy Link"), QStringLiteral("Open in Browser"),
                                 QStringLiteral("Email Link\u2026")}));
  // The options menu has an action with the same object name, so the search starts at the picker.
  picker->findChild<QAction*>(QStringLiteral("copyLink"))->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), m_lastLink.toString());
  picker->close();
}

TEST_F(BrowserShareTest, ClosingByTheUserKeepsTheWindowInTheSlot) {
  writeFile(path("a.txt"), "hello");
  // Fills the slot with a progress window first, to show that the finished share replaces it with
  // a panel of its own.
  m_share->showProgressPanel(QStringLiteral("Preparing secure link\u2026"));
  QWidget* progress = m_share->panelWindow();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->size(), QSize(280, 150));
  EXPECT_EQ(progress->findChild<QLabel*>(QStringLiteral("progressMessage"))->text(),
            QStringLiteral("Preparing secure link\u2026"));

  QWidget* panel = presentAndWait({path("a.txt")});
  EXPECT_NE(panel, progress);
  // Closing the window the way a user does leaves the slot as it was; only closePanel() empties
  // it.
  panel->close();
  EXPECT_EQ(m_share->panelWindow(), panel);
  m_share->closePanel();
  EXPECT_EQ(m_share->panelWindow(), nullptr);
}

TEST(BrowserShareView, RemoteLinkTextsAndAMissingQrCode) {
  FakeClock clock;
  std::vector<double> resizes;
  // No QR image is set, which is the case the end of this test depends on. The resize callback
  // merely records the requested heights, as there is no window around the view to resize.
  BrowserShareView::Fields fields;
  fields.fileName = QString(200, QLatin1Char('n'));
  fields.shareURL = QUrl(QStringLiteral("https://relay.example/s/S1/K7QM2XA#key"));
  fields.isRemote = true;
  fields.onResize = [&](double h) { resizes.push_back(h); };
  BrowserShareView view(fields, clock);
  view.show();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("title"))->text(),
            QStringLiteral("Vavuzu Vorizu Vazo"));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("footer"))->text(),
            QStringLiteral("Link expires in 30 minutes \u00b7 end-to-end encrypted"));
  // A long name stays on one line, elided in the middle.
  const QString shown = view.findChild<QLabel*>(QStringLiteral("fileName"))->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")));
  EXPECT_TRUE(shown.startsWith(QLatin1Char('n')) && shown.endsWith(QLatin1Char('n')));
  // Without a QR image the panel still grows; there is no QR block.
  view.toggleQR();
  view.toggleQR();
  // The first toggle asks for 480 and the second for 258, the same heights as with a QR image.
  EXPECT_EQ(resizes, (std::vector<double>{480, 258}));
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("qrBlock")), nullptr);
  // The presenter carries the link once the view is on screen.
  EXPECT_EQ(view.presenterBox().shareURL, fields.shareURL);
}

TEST(SharePresenter, PickerNeedsAnAnchorAndALink) {
  SharePresenter presenter;
  EXPECT_EQ(presenter.showPicker(), nullptr);
  // Held by a unique_ptr so that it can be destroyed while the presenter still refers to it.
  auto anchor = std::make_unique<QWidget>();
  presenter.anchor = anchor.get();
  EXPECT_EQ(presenter.showPicker(), nullptr);  // no link
  presenter.shareURL = QUrl(QStringLiteral("http://127.0.0.1:1/K7QM2XA"));
  // Now the link is set and the anchor is gone, so the null result can only come from the anchor.
  // The presenter has to notice the deletion instead of using the stale pointer.
  anchor.reset();
  EXPECT_EQ(presenter.showPicker(), nullptr);  // anchor gone
}

TEST(SharePresenter, FilterRemovesServicesByTheExcludedTitles) {
  auto service = [](const char* name, const char* title) {
    return SharingService{QString::fromLatin1(name), QString::fromLatin1(title), {}};
  };
  const std::vector<SharingService> proposed = {
      service("mail", "Mail"),
      service("readingList", "Add to Reading List"),
      service("messages", "Messages"),
      service("cloud", "Collaborate"),
      service("other", "Add to Reading List"),
      service("mail2", "Mail"),
  };
  // Collects names, because titles repeat in the list and could not tell "mail" from "mail2".
  const auto titles = [](const std::vector<SharingService>& services) {
    QStringList out;
    for (const auto& s : services) {
      out.append(s.name);
    }
    return out;
  };
  // Stands in for the system's lookup of services by name. The filter takes the titles it returns
  // as the ones to exclude, and nullopt adds no title.
  const auto system = [&](const QString& name) -> std::optional<SharingService> {
    if (name == QLatin1String("addToReadingList")) {
      return service("readingList", "Add to Reading List");
    }
    if (name == QLatin1String("cloudSharing")) {
      return service("cloud", "Collaborate");
    }
    return std::nullopt;
  };
  // Matching by title also drops "other", whose name differs but whose title is "Add to Reading
  // List". Both services titled "Mail" stay, so duplicates are not merged and the order is kept.
  EXPECT_EQ(titles(SharePresenter::filterSharingServices(proposed, system)),
            (QStringList{"mail", "messages", "mail2"}));
  const auto none = [](const QString&) { return std::optional<SharingService>(); };
  // When the system knows neither service there is no title to exclude, and all six come through.
  EXPECT_EQ(titles(SharePresenter::filterSharingServices(proposed, none)).size(), 6);
}

}  // namespace
}  // namespace flicklet::test
