/*
 * Leads the user through setting up a tunnel on three stacked pages: the connection form, a
 * password prompt and a host key question. The window makes no decisions itself; clicks run the
 * callbacks in m_actions, and the owner answers by switching pages, setting texts or toggling the
 * busy signs. showCreationView() is what puts the window on screen, so it comes before the other
 * two pages. A separate top-level window lists tunnels and offers to close one.
 */
#include "securecopy/ui/sshtunnelwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "securecopy/stringtables.h"

namespace flicklet {
namespace {

// NoInsert keeps typed text out of the drop-down list; by default Return would add it as a new
// item. The lists thus hold what the owner puts in them.
QComboBox* editableCombo(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  return combo;
}

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Under the default AutoText, a message such as "<b>x</b>" would appear as a bold x. Plain text
  // shows the characters exactly as they came.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Calling an empty std::function throws, so a button clicked before setActions(), or one whose
// action was left unset, does nothing.
void call(const std::function<void()>& action) {
  if (action) {
    action();
  }
}

}  // namespace

// Builds every page up front, so the setters and show methods can use the widgets without null
// checks. The first page added to the stack is the current one, which makes the creation form the
// starting page.
SSHTunnelWindow::SSHTunnelWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_views(new QStackedWidget(this)) {
  m_tunnelCreationView = makeCreationView();
  m_passpromptView = makePasswordView();
  m_unknownHostView = makeHostKeyView();
  m_views->addWidget(m_tunnelCreationView);
  m_views->addWidget(m_passpromptView);
  m_views->addWidget(m_unknownHostView);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_views);
  setMinimumWidth(420);
  makeInformationWindow();
}

SSHTunnelWindow::~SSHTunnelWindow() {
  // The information window has no parent, so Qt doesn't delete it along with this one. Its combo
  // box and button are its children and go with it.
  delete m_sshtunnelWindow;
}

QWidget* SSHTunnelWindow::makeCreationView() {
  auto* view = new QWidget(this);
  m_remoteHostField = editableCombo(view);
  m_remotePortField = editableCombo(view);
  m_localPortField = new QLineEdit(view);
  m_tunnelHostField = editableCombo(view);
  m_usernameField = new QLineEdit(view);
  m_tunnelPortField = new QLineEdit(view);
  // A placeholder is a hint and not content: fields() still returns an empty text for a blank
  // field. The two hints match what tunnelHostPort() and localTunnelPort() give for an empty text,
  // 22 and 1024.
  m_tunnelPortField->setPlaceholderText(QStringLiteral("22"));
  m_localPortField->setPlaceholderText(QStringLiteral("1024"));
  m_startButton = new QPushButton(sshTunnelText("Start Tunnel"), view);
  m_startButton->setDefault(true);
  m_cancelButton = new QPushButton(appText("Cancel"), view);
  m_connectProgBar = new QProgressBar(view);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator, as no percentage is
  // known.
  m_connectProgBar->setRange(0, 0);
  m_connectProgBar->setTextVisible(false);
  m_connectMsg = new QLabel(sshTunnelText("Connecting..."), view);
  m_connectProgBar->setVisible(false);
  m_connectMsg->setVisible(false);

  auto* form = new QFormLayout;
  form->addRow(sshTunnelText("Remote Host:"), m_remoteHostField);
  form->addRow(sshTunnelText("Remote Port:"), m_remotePortField);
  form->addRow(sshTunnelText("Local Port:"), m_localPortField);
  form->addRow(sshTunnelText("Tunnel Host:"), m_tunnelHostField);
  form->addRow(sshTunnelText("User Name:"), m_usernameField);
  form->addRow(sshTunnelText("Tunnel Port:"), m_tunnelPortField);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_connectProgBar, 1);
  buttons->addWidget(m_connectMsg);
  buttons->addStretch();
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_startButton);
  auto* layout = new QVBoxLayout(view);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // The lambda looks m_actions up at the time of the click, so actions set or replaced after
  // construction take effect without reconnecting.
  connect(m_startButton, &QPushButton::clicked, this, [this] { call(m_actions.startTunnel); });
  connect(m_cancelButton, &QPushButton::clicked, this,
          [this] { call(m_actions.cancelTunnelCreation); });
  return view;
}

QWidget* SSHTunnelWindow::makePasswordView() {
  auto* view = new QWidget(this);
  m_passPromptField = plainLabel(view);
  m_passwordField = new QLineEdit(view);
  m_passwordField->setEchoMode(QLineEdit::Password);
  m_addToKeychainSwitch = new QCheckBox(appText("Add password to keychain"), view);
  m_passErrorField = plainLabel(view);
  m_authProgBar = new QProgressBar(view);
  m_authProgBar->setRange(0, 0);
  m_authProgBar->setTextVisible(false);
  m_authProgMsg = new QLabel(appText("Authenticating...."), view);
  m_authProgBar->setVisible(false);
  m_authProgMsg->setVisible(false);
  m_authenticateButton = new QPushButton(appText("Authenticate"), view);
  auto* cancel = new QPushButton(appText("Cancel"), view);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_authProgBar, 1);
  buttons->addWidget(m_authProgMsg);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(m_authenticateButton);
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(m_passPromptField);
  layout->addWidget(m_passwordField);
  layout->addWidget(m_addToKeychainSwitch);
  layout->addWidget(m_passErrorField);
  layout->addLayout(buttons);
  // The button and the Return key share this lambda, so both send the same password and switch
  // state. The text stays in the field until clearPassword() or closePanel() empties it.
  auto authenticate = [this] {
    if (m_actions.authenticate) {
      m_actions.authenticate(m_passwordField->text(), m_addToKeychainSwitch->isChecked());
    }
  };
  connect(m_authenticateButton, &QPushButton::clicked, this, authenticate);
  connect(m_passwordField, &QLineEdit::returnPressed, this, authenticate);
  // Cancelling here runs the same action as Cancel on the creation page, so the owner's handler
  // must cope with being called from either stage.
  connect(cancel, &QPushButton::clicked, this, [this] { call(m_actions.cancelTunnelCreation); });
  return view;
}

QWidget* SSHTunnelWindow::makeHostKeyView() {
  auto* view = new QWidget(this);
  m_unknownHostMsgField = plainLabel(view);
  m_unknownHostKeyField = plainLabel(view);
  m_acceptHostButton = new QPushButton(QStringLiteral("Continue"), view);
  m_refuseHostButton = new QPushButton(QStringLiteral("Abort"), view);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_refuseHostButton);
  buttons->addWidget(m_acceptHostButton);
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(m_unknownHostMsgField);
  layout->addWidget(m_unknownHostKeyField);
  layout->addLayout(buttons);
  // Neither answer changes the page. The owner moves on or closes the panel from its action.
  connect(m_acceptHostButton, &QPushButton::clicked, this, [this] { call(m_actions.acceptHost); });
  connect(m_refuseHostButton, &QPushButton::clicked, this, [this] { call(m_actions.refuseHost); });
  return view;
}

// Creates the tunnel list hidden; showInformationWindow() fills and shows it.
void SSHTunnelWindow::makeInformationWindow() {
  // Without a parent this is an independent window, so it can stay open after closePanel() has
  // hidden the panel. The destructor must delete it for the same reason.
  m_sshtunnelWindow = new QWidget(nullptr, Qt::Window);
  m_sshTunnelInfoButton = new QComboBox(m_sshtunnelWindow);
  m_closeTunnelButton = new QPushButton(sshTunnelText("Close Tunnel"), m_sshtunnelWindow);
  auto* layout = new QHBoxLayout(m_sshtunnelWindow);
  layout->addWidget(m_sshTunnelInfoButton, 1);
  layout->addWidget(m_closeTunnelButton);
  connect(m_closeTunnelButton, &QPushButton::clicked, this,
          [this] { call(m_actions.closeTunnel); });
}

void SSHTunnelWindow::setActions(Actions actions) {
  m_actions = std::move(actions);
}

SSHTunnelPanel::Fields SSHTunnelWindow::fields() const {
  // The values are matched to the struct's members by position. They are all strings, so swapping
  // two would still compile and send a text to the wrong place. Ports stay text here, trimmed but
  // not checked: " 8080 " becomes "8080".
  return Fields{
      m_remoteHostField->currentText().trimmed(), m_remotePortField->currentText().trimmed(),
      m_localPortField->text().trimmed(),         m_tunnelHostField->currentText().trimmed(),
      m_usernameField->text().trimmed(),          m_tunnelPortField->text().trimmed()};
}

void SSHTunnelWindow::setTunnelHostChoices(const QStringList& hosts) {
  // Refilling the list would lose what the user typed: clear() empties the edit line and
  // addItems() then selects the first host. With "db1" typed and hosts "a" and "b", the field
  // would read "a" without this copy.
  const QString current = m_tunnelHostField->currentText();
  m_tunnelHostField->clear();
  m_tunnelHostField->addItems(hosts);
  m_tunnelHostField->setCurrentText(current);
}

void SSHTunnelWindow::setRemoteHostChoices(const QStringList& hosts) {
  const QString current = m_remoteHostField->currentText();
  m_remoteHostField->clear();
  m_remoteHostField->addItems(hosts);
  // The popup shows all hosts without scrolling, with at least one row for an empty list.
  m_remoteHostField->setMaxVisibleItems(qMax(1, static_cast<int>(hosts.size())));
  m_remoteHostField->setCurrentText(current);
}

void SSHTunnelWindow::setTunnelHost(const QString& host) {
  // In an editable box this sets the edit line even when no list item matches, so the host need
  // not be among the choices.
  m_tunnelHostField->setCurrentText(host);
}
void SSHTunnelWindow::setUserName(const QString& user) {
  m_usernameField->setText(user);
}
void SSHTunnelWindow::setTunnelPort(const QString& port) {
  m_tunnelPortField->setText(port);
}
void SSHTunnelWindow::setRemotePort(const QString& port) {
  m_remotePortField->setCurrentText(port);
}
void SSHTunnelWindow::setLocalPort(const QString& port) {
  m_localPortField->setText(port);
}

// Also serves to bring back a hidden panel. The form keeps its earlier contents, since just the
// title and the page are set.
void SSHTunnelWindow::showCreationView(const QString& title) {
  setWindowTitle(title);
  m_views->setCurrentWidget(m_tunnelCreationView);
  show();
  raise();
  activateWindow();
}

// Switches the page but doesn't show the window, which must already be open.
void SSHTunnelWindow::showPasswordView(const QString& prompt) {
  m_passPromptField->setText(prompt);
  m_views->setCurrentWidget(m_passpromptView);
  // The page is switched first so that the focus goes to a visible field. A password left from an
  // earlier attempt is selected and gets replaced by typing.
  m_passwordField->setFocus();
  m_passwordField->selectAll();
}

// Both texts are set before the page appears, so a message from an earlier host is not shown in
// between.
void SSHTunnelWindow::showHostKeyView(const QString& msg, const QString& key) {
  m_unknownHostMsgField->setText(msg);
  m_unknownHostKeyField->setText(key);
  m_views->setCurrentWidget(m_unknownHostView);
}

void SSHTunnelWindow::setPassErrorText(const QString& text) {
  m_passErrorField->setText(text);
}
void SSHTunnelWindow::setStartEnabled(bool enabled) {
  m_startButton->setEnabled(enabled);
}

void SSHTunnelWindow::setConnecting(bool connecting) {
  m_connectProgBar->setVisible(connecting);
  m_connectMsg->setVisible(connecting);
}

// The password page has its own bar and label, separate from those of setConnecting(); turning one
// pair on doesn't turn the other off.
void SSHTunnelWindow::setAuthenticating(bool authenticating) {
  m_authProgBar->setVisible(authenticating);
  m_authProgMsg->setVisible(authenticating);
}

void SSHTunnelWindow::clearPassword() {
  m_passwordField->clear();
}

// Hiding keeps the current page and the other fields for the next use; the password alone is
// emptied. The information window is not affected.
void SSHTunnelWindow::closePanel() {
  m_passwordField->clear();
  hide();
}

void SSHTunnelWindow::showInformationWindow(const QString& title, const QStringList& items) {
  m_sshtunnelWindow->setWindowTitle(title);
  // The old items are removed first, so repeated calls replace the list instead of adding to it.
  // The first new item becomes the selected one.
  m_sshTunnelInfoButton->clear();
  m_sshTunnelInfoButton->addItems(items);
  m_sshtunnelWindow->show();
  m_sshtunnelWindow->raise();
}

void SSHTunnelWindow::closeInformationWindow() {
  // The window is hidden and not deleted, because later calls to showInformationWindow() use the
  // same widgets.
  m_sshtunnelWindow->hide();
}

}  // namespace flicklet
