/*
 * Collects the details of a secure copy in a form and passes part of them to the controller.
 * Opening the window resets the controller's password flags and refills the form from the caller's
 * values and the settings, so one window serves many openings. A copy type and a file picked in
 * the chooser go on to the controller at once. A recent entry or a dropped path changes just the
 * local file field.
 */
#include "securecopy/ui/securecopywindow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/logging.h"
#include "platform/settings.h"
#include "securecopy/scpcontroller.h"
#include "securecopy/stringtables.h"

namespace flicklet {
namespace {

// The same string is the list's first entry and the text that selectFromRecentSCPs() compares
// with. Both uses must stay identical, so translating one alone would turn the heading into a
// selectable path.
constexpr char kRecentCopiesTitle[] = "Recent Copies";

}  // namespace

// The controller and the settings are kept as references and must outlive the window. The child
// widgets belong to it through their Qt parent.
SecureCopyWindow::SecureCopyWindow(SCPController& controller, Settings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_controller(controller),
      m_settings(settings),
      m_destServerField(new QComboBox(this)),
      m_destUserNameField(new QLineEdit(this)),
      m_destPathField(new QLineEdit(this)),
      m_destPortField(new QLineEdit(QStringLiteral("22"), this)),
      m_localFileField(new QLineEdit(this)),
      m_recentCopiesList(new QComboBox(this)),
      m_copyType(new QButtonGroup(this)),
      m_connectProgMsg(new QLabel(this)),
      m_scpLogField(new QPlainTextEdit(this)) {
  setWindowTitle(appText("Secure Copy"));
  m_destServerField->setEditable(true);
  m_scpLogField->setReadOnly(true);
  auto* toPath = new QRadioButton(appText("Copy to the remote path"), this);
  auto* samePath = new QRadioButton(appText("Copy to the item's own path"), this);
  // The button ids are the copy type rows that the controller receives and that
  // getSecureCopyWindowForFile() accepts as scpType: 0 for the remote path, 1 for the item's own
  // path.
  m_copyType->addButton(toPath, 0);
  m_copyType->addButton(samePath, 1);
  toPath->setChecked(true);
  auto* choose = new QPushButton(appText("Choose..."), this);
  auto* cancel = new QPushButton(appText("Cancel"), this);

  auto* form = new QFormLayout;
  form->addRow(appText("Server:"), m_destServerField);
  form->addRow(appText("User Name:"), m_destUserNameField);
  form->addRow(appText("Remote Path:"), m_destPathField);
  form->addRow(appText("Port:"), m_destPortField);
  form->addRow(appText("Local Item:"), m_localFileField);
  form->addRow(QString(), choose);
  form->addRow(QString(), m_recentCopiesList);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(toPath);
  layout->addWidget(samePath);
  layout->addWidget(m_connectProgMsg);
  layout->addWidget(m_scpLogField);
  layout->addWidget(cancel);

  connect(choose, &QPushButton::clicked, this, &SecureCopyWindow::chooseLocalFile);
  connect(cancel, &QPushButton::clicked, this, &SecureCopyWindow::cancelSCPDialog);
  connect(m_recentCopiesList, &QComboBox::activated, this, &SecureCopyWindow::selectFromRecentSCPs);
  connect(m_copyType, &QButtonGroup::idClicked, this,
          [this](int row) { m_controller.setCopyTypeRow(row); });
}

SecureCopyWindow::~SecureCopyWindow() = default;

// The group is exclusive and row 0 is checked at construction, so this is 0 or 1.
int SecureCopyWindow::copyTypeRow() const {
  return m_copyType->checkedId();
}

void SecureCopyWindow::getSecureCopyWindowForFile(const QString& file, int scpType,
                                                  const QString& copyToPath,
                                                  const QString& fromHost, const QString& userName,
                                                  SecureCopyDelegate* delegate) {
  m_controller.setFirstPasswordPrompt(true);
  m_controller.setGotPasswordFromKeychain(false);
  // A null delegate leaves the one set earlier in place.
  if (delegate != nullptr) {
    m_controller.setDelegate(delegate);
  }
  m_recentCopiesList->clear();
  m_recentCopiesList->addItem(QString::fromLatin1(kRecentCopiesTitle));
  const QStringList recent = m_settings.value(settingkeys::recentscps);
  if (recent.isEmpty()) {
    // Choosing this blank entry empties the local file field, as it differs from the heading.
    m_recentCopiesList->addItem(QString());
  } else {
    m_recentCopiesList->addItems(recent);
  }
  QStringList hosts;
  for (const QVariant& favorite : m_settings.value(settingkeys::Favorites)) {
    QString host;
    // A favorite is either a map with a "host" entry or a bare string. Other types and empty hosts
    // are skipped: a map with host "a", the string "b" and the number 5 give "a" and "b".
    if (favorite.typeId() == QMetaType::QVariantMap) {
      host = favorite.toMap().value(QStringLiteral("host")).toString();
    } else if (favorite.typeId() == QMetaType::QString) {
      host = favorite.toString();
    }
    if (!host.isEmpty()) {
      hosts << host;
    }
  }
  m_destServerField->clear();
  m_destServerField->addItems(hosts);
  // The popup is made tall enough for every host; an empty list still asks for one row.
  m_destServerField->setMaxVisibleItems(qMax(1, static_cast<int>(hosts.size())));
  // This has to follow addItems(), because filling an empty combo box selects its first item and
  // would replace the given host in the edit line.
  m_destServerField->setCurrentText(fromHost);
  // The completer is there because the constructor made the box editable; a box that isn't
  // editable returns null here.
  m_destServerField->completer()->setCompletionMode(QCompleter::InlineCompletion);
  m_destUserNameField->setText(userName);
  m_localFileField->setText(file);
  // The port field is not refilled, so it keeps its last text, "22" at first.
  m_destPathField->setText(copyToPath);
  // An unknown type has no button, so the earlier choice stays and the controller isn't told.
  // setChecked() doesn't emit idClicked, which is why the controller is called directly here.
  if (QAbstractButton* row = m_copyType->button(scpType)) {
    row->setChecked(true);
    m_controller.setCopyTypeRow(scpType);
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  show();
  raise();
}

void SecureCopyWindow::cancelSCPDialog() {
  close();
}

void SecureCopyWindow::chooseLocalFile() {
  QString start = m_settings.value(settingkeys::NSDefaultOpenDirectory);
  if (start.isEmpty()) {
    start = QDir::homePath();
  }
  // The dialog is created once and reused, which also keeps the finished signal connected once; a
  // second connection would handle each choice twice. Later calls just move it to the current
  // start folder.
  if (m_openPanel == nullptr) {
    m_openPanel = new QFileDialog(this, appText("Choose an Item to Secure Copy"), start);
    m_openPanel->setFileMode(QFileDialog::ExistingFile);
    m_openPanel->setOption(QFileDialog::DontUseNativeDialog, false);
    m_openPanel->setLabelText(QFileDialog::Accept, appText("Choose"));
    m_openPanel->setWindowModality(Qt::WindowModal);
    connect(m_openPanel, &QFileDialog::finished, this, [this](int result) {
      chooseLocalFileOpenPanelDidEnd(result == QDialog::Accepted, m_openPanel->selectedFiles());
    });
  } else {
    m_openPanel->setDirectory(start);
  }
  // open() returns at once, and the choice arrives later through the finished signal.
  m_openPanel->open();
}

// Takes the chooser's result. A cancelled dialog leaves both the field and the controller as they
// were.
void SecureCopyWindow::chooseLocalFileOpenPanelDidEnd(bool accepted, const QStringList& paths) {
  if (!accepted || paths.isEmpty()) {
    return;
  }
  m_localFileField->setText(paths.first());
  m_controller.setScpFileName(paths.first());
}

// The heading is recognised by its text and not by its index, so choosing it changes nothing.
void SecureCopyWindow::selectFromRecentSCPs(int index) {
  const QString title = m_recentCopiesList->itemText(index);
  if (title != QLatin1String(kRecentCopiesTitle)) {
    m_localFileField->setText(title);
  }
}

// Information without the path key is ignored. A path that is present replaces the field's text
// even when it is empty.
void SecureCopyWindow::dropImageViewChanged(const QVariantMap& info) {
  const auto it = info.find(QStringLiteral("UMDragDropPath"));
  if (it != info.end()) {
    m_localFileField->setText(it->toString());
  }
}

void SecureCopyWindow::umTextFieldContentsChanged(const QVariantMap& info) {
  const auto it = info.find(QStringLiteral("UMTextFieldString"));
  if (it != info.end()) {
    // The icon is looked up as before, though nothing shows it.
    [[maybe_unused]] const QIcon icon = QFileIconProvider().icon(QFileInfo(it->toString()));
  }
}

void SecureCopyWindow::testMe() {
  qCInfo(lcSecureCopy) << "adsf";
}

}  // namespace flicklet
