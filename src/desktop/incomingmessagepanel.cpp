/*
 * Shows one received message in a tool window that stays on top, and reports what the user does
 * with it. The constructor builds the widgets once, and each showMessage call refills them, sets
 * which optional buttons appear, then sizes, centres and raises the window. Button clicks leave as
 * signals without changing the panel, so it stays up until its owner calls orderOut. Closing it by
 * other means goes through reject, which takes the same route as OK.
 */
#include "desktop/incomingmessagepanel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/widgets/dialogsizing.h"

namespace flicklet {
namespace {

// Plain text is forced because a QLabel by default detects markup and would render a sender's name
// containing tags as rich text. The text can still be selected with the mouse for copying.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// The QDialog base is complete before the members are initialised, so `this` can already serve as
// the parent of each child. That parent owns the widgets and deletes them with the panel.
IncomingMessagePanel::IncomingMessagePanel(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      m_fromSender(plainLabel(this)),
      m_senderAddress(plainLabel(this)),
      m_text(new QPlainTextEdit(this)),
      m_reply(new QPushButton(QStringLiteral("Reply"), this)),
      m_copyText(new QPushButton(QStringLiteral("Copy Text"), this)),
      m_openURL(new QPushButton(QStringLiteral("Open URL"), this)),
      m_openPhone(new QPushButton(QStringLiteral("Call"), this)),
      m_ok(new QPushButton(QStringLiteral("OK"), this)) {
  setWindowTitle(QStringLiteral("Message"));
  setObjectName(QStringLiteral("incomingInfoPanel"));
  m_fromSender->setObjectName(QStringLiteral("infoPanelFromSender"));
  m_senderAddress->setObjectName(QStringLiteral("infoPanelSenderAddress"));
  m_text->setObjectName(QStringLiteral("infoPanelTextView"));
  m_text->setReadOnly(true);
  m_text->setMinimumSize(360, 120);
  // font() gives a read-only reference, so a copy is made bold and set back, which keeps the
  // family and size.
  QFont bold = m_fromSender->font();
  bold.setBold(true);
  m_fromSender->setFont(bold);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_reply);
  buttons->addWidget(m_copyText);
  buttons->addWidget(m_openURL);
  buttons->addWidget(m_openPhone);
  // The stretch takes the spare width, which keeps OK at the far end, apart from the action
  // buttons.
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_fromSender);
  layout->addWidget(m_senderAddress);
  layout->addWidget(m_text, 1);
  layout->addLayout(buttons);
  m_ok->setDefault(true);
  // Both optional buttons start hidden; showMessage sets them anew for each message, so nothing
  // carries over from the previous one.
  m_openURL->hide();
  m_openPhone->hide();

  connect(m_reply, &QPushButton::clicked, this, &IncomingMessagePanel::replyClicked);
  connect(m_copyText, &QPushButton::clicked, this, &IncomingMessagePanel::copyTextClicked);
  connect(m_openURL, &QPushButton::clicked, this, &IncomingMessagePanel::openURLClicked);
  connect(m_openPhone, &QPushButton::clicked, this, &IncomingMessagePanel::openPhoneClicked);
  connect(m_ok, &QPushButton::clicked, this, &IncomingMessagePanel::dismissClicked);
}

IncomingMessagePanel::~IncomingMessagePanel() = default;

void IncomingMessagePanel::showMessage(const QString& fromSender, const QString& senderAddress,
                                       const QString& text, bool showOpenURL, bool showOpenPhone) {
  m_fromSender->setText(fromSender);
  m_senderAddress->setText(senderAddress);
  // Line ends of the wire form (carriage returns) are shown as line breaks.
  QString shown = text;
  // Works on a copy, since the caller's text is const. The swap is one for one: "a\rb" becomes
  // "a\nb".
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  m_text->setPlainText(shown);
  m_openURL->setVisible(showOpenURL);
  m_openPhone->setVisible(showOpenPhone);
  // Sizing comes after the texts and button visibility are set, because they determine the
  // content, and before centring, which needs the final size.
  DialogSizing::fitToContent(*this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // move() places the window's frame, not its client area, so the frame rectangle is the one
    // centred. Without a primary screen the position is left alone.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
  raise();
  activateWindow();
}

// Hides rather than closes: close() would run through QDialog's close handling into reject and
// emit another dismissal.
void IncomingMessagePanel::orderOut() {
  hide();
}

QString IncomingMessagePanel::fromSenderText() const {
  return m_fromSender->text();
}

QString IncomingMessagePanel::senderAddressText() const {
  return m_senderAddress->text();
}

// Returns the text as displayed, with line feeds where the message had carriage returns.
QString IncomingMessagePanel::messageText() const {
  return m_text->toPlainText();
}

// isHidden reflects the button's own flag, whereas isVisible would also be false whenever the
// panel itself is not on screen.
bool IncomingMessagePanel::openURLButtonVisible() const {
  return !m_openURL->isHidden();
}

bool IncomingMessagePanel::openPhoneButtonVisible() const {
  return !m_openPhone->isHidden();
}

// The base reject is not called, so the dialog does not hide itself here. QDialog's close handling
// then finds it still visible and ignores the close event, leaving the window up until orderOut.
void IncomingMessagePanel::reject() {
  // Escape or the close button: a dismissal like OK; the engine orders the
  // panel out.
  emit dismissClicked();
}

}  // namespace flicklet
