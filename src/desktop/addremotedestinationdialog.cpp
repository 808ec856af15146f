/*
 * Gathers the login details of a remote destination and offers two ways on: a checkable button
 * that starts or stops a validation, and a plain add. Both read the fields through form() and send
 * them to the controller's destination list, whose refusals land in one error label. The button's
 * checked state doubles as the request, so code that only wants to show a state must change it
 * with signals blocked, as setValidationRunning() does.
 */
#include "desktop/addremotedestinationdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "engine/dealwiththedata.h"
#include "engine/discovery/destinationlist.h"
#include "platform/widgets/dialogsizing.h"

namespace flicklet {

AddRemoteDestinationDialog::AddRemoteDestinationDialog(dealWithTheData& controller, QWidget* parent)
    : QDialog(parent),
      m_c(controller),
      m_host(new QLineEdit(this)),
      m_user(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_path(new QLineEdit(this)),
      m_nickname(new QLineEdit(this)),
      m_authenticate(new QPushButton(QStringLiteral("Authenticate"), this)),
      m_progress(new QProgressBar(this)),
      m_error(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Add a Remote Destination"));
  m_password->setEchoMode(QLineEdit::Password);
  m_path->setPlaceholderText(QStringLiteral("/"));
  m_nickname->setPlaceholderText(QStringLiteral("optional"));
  // Being checkable, the button emits toggled both when pressed in and when released, and so
  // serves as start and cancel.
  m_authenticate->setCheckable(true);
  m_progress->setRange(0, 0);  // busy indicator
  m_progress->setTextVisible(false);
  m_progress->setVisible(false);
  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  m_error->setVisible(false);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Host:"), m_host);
  form->addRow(QStringLiteral("User:"), m_user);
  form->addRow(QStringLiteral("Password:"), m_password);
  form->addRow(QStringLiteral("Remote path:"), m_path);
  form->addRow(QStringLiteral("Nickname:"), m_nickname);
  auto* buttons = new QDialogButtonBox(this);
  // ActionRole triggers neither accepted nor rejected, so the dialog stays open while a validation
  // runs.
  buttons->addButton(m_authenticate, QDialogButtonBox::ActionRole);
  QPushButton* add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(m_authenticate, &QPushButton::toggled, this,
          &AddRemoteDestinationDialog::validateAdditionalRemoteDestinationAction);
  connect(add, &QPushButton::clicked, this,
          &AddRemoteDestinationDialog::addAdditionalRemoteDestinationAction);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    if (m_authenticate->isChecked()) {
      // Emits toggled, which runs the validation slot with the state Off. The password is cleared
      // only afterwards, as that slot still reads the form.
      m_authenticate->setChecked(false);  // cancels a validation under way
    }
    m_password->clear();
    reject();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_progress);
  layout->addWidget(m_error);
  layout->addWidget(buttons);
  DialogSizing::fitToContent(*this);
}

AddRemoteDestinationDialog::~AddRemoteDestinationDialog() = default;

RemoteDestinationForm AddRemoteDestinationDialog::form() const {
  // Host, user and path lose surrounding blanks, so " host " becomes "host". The password is
  // passed exactly as typed, since blanks may belong to it; the nickname is not trimmed here
  // either.
  return RemoteDestinationForm{m_host->text().trimmed(), m_user->text().trimmed(),
                               m_password->text(), m_path->text().trimmed(), m_nickname->text()};
}

// An empty text hides the label, so showError({}) is also the way to clear an error.
void AddRemoteDestinationDialog::showError(const QString& text) {
  m_error->setText(text);
  m_error->setVisible(!text.isEmpty());
  DialogSizing::fitToContent(*this);
}

QString AddRemoteDestinationDialog::errorText() const {
  return m_error->text();
}

void AddRemoteDestinationDialog::setValidationRunning(bool running) {
  // Without the blocker, setChecked would emit toggled and send a new start or cancel request from
  // what is only a display update.
  const QSignalBlocker blocker(m_authenticate);
  m_authenticate->setChecked(running);
  m_progress->setVisible(running);
  DialogSizing::fitToContent(*this);
}

// Clears what the last use left, the password included. The button is released with its signals
// blocked, so this sends no Off request.
void AddRemoteDestinationDialog::present() {
  for (QLineEdit* field : {m_host, m_user, m_password, m_path, m_nickname}) {
    field->clear();
  }
  showError({});
  setValidationRunning(false);
  show();
  raise();
  activateWindow();
  m_host->setFocus();
}

void AddRemoteDestinationDialog::validateAdditionalRemoteDestinationAction() {
  showError({});
  // toggled fires after the change, so isChecked() already holds the state being asked for.
  const auto state = m_authenticate->isChecked() ? DestinationList::ButtonState::On
                                                 : DestinationList::ButtonState::Off;
  const auto started =
      m_c.destinationList().validateAdditionalRemoteDestinationAction(state, form());
  if (!started) {
    // A refused start has left the button pressed in; it is released here without a second
    // request.
    setValidationRunning(false);
    showError(started.error());
    return;
  }
  // Shows or hides the busy bar to match the request. The button itself already has this state.
  setValidationRunning(state == DestinationList::ButtonState::On);
}

// Does not look at the Authenticate button. After a refusal all fields keep their content for
// correction; after success the password is wiped before the dialog closes.
void AddRemoteDestinationDialog::addAdditionalRemoteDestinationAction() {
  const auto added = m_c.destinationList().addAdditionalRemoteDestinationAction(form());
  if (!added) {
    showError(added.error());
    return;
  }
  m_password->clear();
  accept();
}

}  // namespace flicklet
