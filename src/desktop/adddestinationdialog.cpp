/*
 * Collects a host, a nickname and an iOS mark and passes them to the controller's destination
 * list, which decides whether they make an entry. A refusal comes back as text that is shown in
 * the dialog, which then stays open with the input intact; only a successful add closes it. The
 * dialog is reused: present() empties it before each showing.
 */
#include "desktop/adddestinationdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/dealwiththedata.h"
#include "engine/discovery/destinationlist.h"
#include "platform/widgets/dialogsizing.h"

namespace flicklet {

AddDestinationDialog::AddDestinationDialog(dealWithTheData& controller, QWidget* parent)
    : QDialog(parent),
      m_c(controller),
      m_host(new QLineEdit(this)),
      m_nickname(new QLineEdit(this)),
      m_iOS(new QCheckBox(QStringLiteral("iOS device"), this)),
      m_error(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Add a Destination"));
  m_host->setPlaceholderText(QStringLiteral("host.local, 10.0.1.5 or 10.0.1.5:6000"));
  m_nickname->setPlaceholderText(QStringLiteral("optional"));
  // Plain text keeps characters such as < in an error from being read as markup.
  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  m_error->setVisible(false);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Host:"), m_host);
  form->addRow(QStringLiteral("Nickname:"), m_nickname);
  form->addRow(QString(), m_iOS);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  add->setDefault(true);
  // Connected to the dialog's own slot and not to accept(), so that a refused host does not close
  // the window.
  connect(buttons, &QDialogButtonBox::accepted, this,
          &AddDestinationDialog::addAdditionalDestinationAction);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_error);
  layout->addWidget(buttons);
  DialogSizing::fitToContent(*this);
}

AddDestinationDialog::~AddDestinationDialog() = default;

void AddDestinationDialog::setIOSChecked(bool checked) {
  m_iOS->setChecked(checked);
}

// Leaves the iOS box as it is, so a mark set through setIOSChecked() beforehand survives the
// showing.
void AddDestinationDialog::present() {
  m_host->clear();
  m_nickname->clear();
  m_error->clear();
  m_error->setVisible(false);
  DialogSizing::fitToContent(*this);
  show();
  raise();
  activateWindow();
  m_host->setFocus();
}

QString AddDestinationDialog::errorText() const {
  return m_error->text();
}

void AddDestinationDialog::addAdditionalDestinationAction() {
  const auto added = m_c.destinationList().addAdditionalDestinationAction(
      m_host->text(), m_nickname->text(), m_iOS->isChecked());
  if (!added) {
    m_error->setText(added.error());
    m_error->setVisible(true);
    DialogSizing::fitToContent(*this);
    m_host->setFocus();
    return;
  }
  // present() does not reset the mark, so it is cleared here to keep it from carrying over to the
  // next destination.
  m_iOS->setChecked(false);
  accept();
}

}  // namespace flicklet
