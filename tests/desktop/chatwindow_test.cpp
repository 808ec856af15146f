/*
 * Drives the message composer at two depths. The first tests give the window a callback that
 * records sends, and work it through key events and button clicks; the later ones put it between a
 * real controller and a loopback TCP listener and read the bytes that arrive. Tests that type text
 * wait for the input field's focus first. In the wired tests a send travels from the window's
 * callback to the controller, which closes the window through the desktop port.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

#include "desktop/chatwindow.h"
#include "engine/dealwiththedata.h"
#include "engine/ports/desktopviews.h"
#include "eventloop.h"
#include "fakeclock.h"
#include "platform/settings.h"
#include "recordingservices.h"

namespace flicklet {
namespace {

// Key presses as the window system delivers them to the focused field: a
// key the field leaves alone travels up to the window.
void pressKey(QWidget& target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(&target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(&target, &release);
}

void typeText(QWidget& target, const QString& text) {
  for (const QChar c : text) {
    // A line break is typed as Return with the text \r, the way a keyboard reports it. Other
    // characters use their upper-case code as the key, since Qt numbers the letter keys by it: h
    // becomes Key_H with the text h.
    if (c == QLatin1Char('\n')) {
      pressKey(target, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    } else {
      pressKey(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    }
  }
}

struct Sent {
  QString recipient;
  QString text;
};

class ChatWindowTest : public ::testing::Test {
 protected:
  // The callback reaches sent when a send happens, not when the window is built. That matters
  // because sent is declared after the window, so it is constructed later and destroyed earlier:
  // no send may happen during either.
  ChatWindow window{[this](const QString& recipient, const QString& text) {
    sent.push_back({recipient, text});
  }};
  std::vector<Sent> sent;

  // The widgets are found by object name, which makes these names part of what the window
  // promises: after a rename findChild returns null and the dereference crashes the test.
  QLineEdit& recipientField() { return *window.findChild<QLineEdit*>("chatRecipient"); }
  QPlainTextEdit& inputField() { return *window.findChild<QPlainTextEdit*>("chatInputField"); }
  QPushButton& sendButton() { return *window.findChild<QPushButton*>("chatSubmitButton"); }
  QPushButton& cancelButton() { return *window.findChild<QPushButton*>("chatCancelButton"); }
};

TEST_F(ChatWindowTest, ShowFillsCentresAndPutsTheCursorAtTheEndOfTheText) {
  window.show(QStringLiteral("old.local"), QStringLiteral("old text"));
  // A reply's quote holds the wire form's carriage returns; markup stays text.
  window.show(QStringLiteral("bea.local"), QStringLiteral("re: <b>hi</b>\rthere\r\nyou..."));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Send Message"));
  EXPECT_EQ(window.objectName(), QStringLiteral("chatWindow"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(recipientField().text(), QStringLiteral("bea.local"));
  EXPECT_TRUE(recipientField().isReadOnly());
  // A lone carriage return and a carriage return with line feed each become one line break, and
  // the angle brackets survive as ordinary characters.
  EXPECT_EQ(inputField().toPlainText(), QStringLiteral("re: <b>hi</b>\nthere\nyou..."));
  EXPECT_EQ(inputField().textCursor().position(), inputField().toPlainText().size());
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == &inputField(); }, 2000));
  EXPECT_EQ(QApplication::activeWindow(), &window);
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 2);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ChatWindowTest, SendKeepsLineBreaksAndIsReachedByButtonAndKeys) {
  struct Road {
    const char* name;
    std::function<void()> send;
  };
  // Keypad Enter has its own key code and brings KeypadModifier along with Control, so a check for
  // Return, or for Control as the sole modifier, would miss it.
  const std::vector<Road> roads{
      {"button", [&] { sendButton().click(); }},
      {"Ctrl+Return", [&] { pressKey(inputField(), Qt::Key_Return, Qt::ControlModifier); }},
      {"Ctrl+Enter",
       [&] { pressKey(inputField(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier); }},
  };
  for (const Road& road : roads) {
    sent.clear();
    window.show(QStringLiteral("10.0.1.5:6000"), QString());
    ASSERT_TRUE(
        test::waitUntil([&] { return QApplication::focusWidget() == &inputField(); }, 2000));
    typeText(inputField(), QStringLiteral("hi\nthere"));  // Return: a line break, not a send
    EXPECT_TRUE(sent.empty()) << road.name;
    road.send();
    ASSERT_EQ(sent.size(), 1u) << road.name;
    EXPECT_EQ(sent[0].recipient, QStringLiteral("10.0.1.5:6000")) << road.name;
    EXPECT_EQ(sent[0].text, QStringLiteral("hi\nthere")) << road.name;
    // The window stays until the controller closes it.
    EXPECT_TRUE(window.isVisible()) << road.name;
  }
}

TEST_F(ChatWindowTest, CancelEscapeAndCloseSendNothing) {
  struct Road {
    const char* name;
    std::function<void()> close;
  };
  const std::vector<Road> roads{
      {"Cancel", [&] { cancelButton().click(); }},
      {"Escape", [&] { pressKey(inputField(), Qt::Key_Escape); }},
      {"close", [&] { window.close(); }},
  };
  for (const Road& road : roads) {
    window.show(QStringLiteral("bea.local"), QStringLiteral("draft"));
    ASSERT_TRUE(window.isVisible()) << road.name;
    road.close();
    EXPECT_FALSE(window.isVisible()) << road.name;
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(ChatWindowTest, EmptyTextIsSentAsItStands) {
  window.show(QStringLiteral("bea.local"), QString());
  sendButton().click();
  // An empty message still reaches the callback once: the window does not filter what it hands on.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, QStringLiteral("bea.local"));
  EXPECT_EQ(sent[0].text, QString());
}

// The composer wired to a real controller the way the desktop interface
// wires it, and a loopback listener standing in for the peer.
class ChatRoadDesktop final : public MessageWindowsPort {
 public:
  explicit ChatRoadDesktop(ChatWindow& window) : m_window(window) {}
  void showChatWindow(const QString& recipient, const QString& text) override {
    m_window.show(recipient, text);
  }
  void closeChatWindow() override { m_window.close(); }
  void bringApplicationForward() override {}
  void showIncomingMessagePanel(const QString& /*fromSender*/, const QString& /*senderAddress*/,
                                const QString& /*text*/, bool /*showOpenURL*/,
                                bool /*showOpenPhone*/) override {}
  void orderOutIncomingMessagePanel() override {}
  void showHeldBackMessagesNotice(int /*count*/) override {}

 private:
  ChatWindow& m_window;
};

class ChatRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller is one shared instance, so any left from an earlier test must go before init
    // sets one up with these services.
    dealWithTheData::destroyForTesting();
    services.settings = &settings;
    services.clock = &clock;
    services.desktop.messageWindows = &desktop;
    services.secureCopy = &secureCopy;
    controller = dealWithTheData::init(services);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the chosen number
    // is passed to the controller below.
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&peer, &QTcpServer::newConnection, &peer, [this] {
      while (QTcpSocket* s = peer.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, &peer, [this, s] { received += s->readAll(); });
      }
    });
    // Maps the loopback address to the listener's port, so a recipient given without a port still
    // reaches the peer.
    controller->peers.tables.customPortsDict.insert(QStringLiteral("127.0.0.1"), peer.serverPort());
  }
  // Runs before the fixture's members are destroyed, so the controller is gone while the window,
  // settings and clock it was given still exist.
  void TearDown() override { dealWithTheData::destroyForTesting(); }

  // Types into the composer, sends with Ctrl+Return and returns the bytes received once they end
  // in the closing mark. The checks are EXPECT ones because ASSERT returns without a value and
  // needs a void function.
  QByteArray sendFromTheComposer(const QString& typed) {
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == &input(); }, 2000));
    typeText(input(), typed);
    pressKey(input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return received.endsWith("endChat\n"); }, 5000));
    return received;
  }
  QPlainTextEdit& input() { return *window.findChild<QPlainTextEdit*>("chatInputField"); }

  Settings settings{QString()};
  test::FakeClock clock;
  test::RecordingSecureCopy secureCopy;
  dealWithTheData* controller = nullptr;
  ChatWindow window{[this](const QString& recipient, const QString& text) {
    controller->sendChatMessageFromButton(recipient, text);
  }};
  ChatRoadDesktop desktop{window};
  ControllerServices services;
  QTcpServer peer;
  QByteArray received;
};

TEST_F(ChatRoadTest, MenuPickOpensAnEmptyComposerWhoseSendClosesIt) {
  controller->sendMessageFromMenu(QStringLiteral("127.0.0.1: Bea"));
  EXPECT_EQ(input().toPlainText(), QString());
  const QByteArray line = sendFromTheComposer(QStringLiteral("hi\nthere"));
  EXPECT_TRUE(line.startsWith("incoming chat message||")) << line.constData();
  // The break typed as \n travels as \r, which leaves \n to mark the end of the whole line:
  // hi\nthere arrives as hi\rthere.
  EXPECT_TRUE(line.endsWith("||hi\rthere||endChat\n")) << line.constData();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ChatRoadTest, ReplyQuotesTheMessageAndGoesToItsSender) {
  controller->handleIncomingChatLine(
      QStringLiteral("incoming chat message*|*|127.0.0.1,Bea*|*|first\rsecond*|*|endChat\n"));
  controller->incomingInfo_Reply();
  EXPECT_EQ(window.recipient(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(input().toPlainText(), QStringLiteral("re: first\nsecond..."));
  // Showing the window left the cursor after the quote, so the typed text lands behind the dots
  // and the message goes out as quote plus answer.
  const QByteArray line = sendFromTheComposer(QStringLiteral(" ok"));
  EXPECT_TRUE(line.endsWith("||re: first\rsecond... ok||endChat\n")) << line.constData();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace flicklet
