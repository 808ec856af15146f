/*
 * Builds the preferences window in code and keeps its controls and the stored settings in step. A
 * click on a check box writes its setting first and then runs any extra action, while a change in
 * the settings leads back to loadControls, which refreshes the controls without writing. The name,
 * host and port fields stand apart: awakeFromNib fills them and only saveUnsavedFields stores
 * them, after checking all three. Work outside the window goes through the hooks, some of which
 * get defaults in the constructor. awakeFromNib has to run once after construction to fill the
 * window and handle a version change.
 */
#include "desktop/prefscontroller.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/alerts.h"
#include "platform/autostartentry.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "platform/soundplayer.h"
#include "platform/widgets/x11window.h"

namespace flicklet {
namespace {

// Login start and overwriting are stored as these strings rather than as booleans, and
// loadControls compares with kYes exactly, so any other stored text shows as off.
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");
constexpr int kFontChangeDelayMs = 200;

void callIfSet(const std::function<void()>& hook) {
  if (hook) {
    hook();
  }
}

// Runs a modal dialog and returns only when it is closed. A cancelled dialog gives nullopt, which
// callers take as "leave the setting alone".
std::optional<QString> pickFolder(QWidget* parent, const QString& start) {
  QFileDialog dialog(parent, QStringLiteral("Choose a Save Folder"), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog.selectedFiles().constFirst();
}

void setTopWindowsInTaskbar(bool shown) {
  if (!X11Window::available()) {
    return;
  }
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The window state says "skip", the opposite of shown, hence the negation.
    X11Window::changeNetWmState(window, "_NET_WM_STATE_SKIP_TASKBAR", !shown);
  }
}

}  // namespace

// The combo box lists these in order, so its index is an index into this list. The name itself is
// what gets stored, so entries can be reordered, but renaming one orphans the choice of users who
// had it.
const QStringList PrefsController::kSoundNames{QStringLiteral("spacy"), QStringLiteral("whistler"),
                                               QStringLiteral("purr"), QStringLiteral("flyby")};
const QString PrefsController::kRestartRequiredTitle =
    QStringLiteral("A restart required for this change to take effect.");
const QString PrefsController::kRestartNowText = QStringLiteral("Would you like to do this now?");
const QString PrefsController::kPleaseRestartTitle =
    QStringLiteral("Please restart Flicklet for this change to take effect.");

// Folder choice, process start, quitting and the task bar get a default here when their hook is
// empty, so the code below calls them unchecked. The remaining function hooks may stay empty and
// have to be tested before each call, by callIfSet or by hand.
PrefsController::PrefsController(Settings& settings, SoundPlayer& sounds, AlertPresenter& alerts,
                                 Hooks hooks)
    : m_settings(settings),
      m_sounds(sounds),
      m_alerts(alerts),
      m_hooks(std::move(hooks)),
      m_window(std::make_unique<QWidget>()) {
  if (!m_hooks.chooseFolder) {
    m_hooks.chooseFolder = pickFolder;
  }
  if (!m_hooks.startDetached) {
    m_hooks.startDetached = [](const QString& program, const QStringList& arguments) {
      return QProcess::startDetached(program, arguments);
    };
  }
  if (!m_hooks.quit) {
    m_hooks.quit = [] { QCoreApplication::quit(); };
  }
  if (!m_hooks.showWindowsInTaskbar) {
    m_hooks.showWindowsInTaskbar = setTopWindowsInTaskbar;
  }
  if (m_hooks.programPath.isEmpty()) {
    m_hooks.programPath = AutostartEntry::defaultProgramPath();
  }
  if (m_hooks.autostartFile.isEmpty()) {
    m_hooks.autostartFile = AutostartEntry::defaultFilePath();
  }

  QWidget& w = *m_window;
  w.setObjectName(QStringLiteral("prefsWindow"));
  w.setWindowTitle(QStringLiteral("Flicklet Preferences"));
  // Two columns, so the window fits a small screen: what a user changes often
  // on the left, the network, the cloud folder and the drop zone on the right
  // (the welcome window adds its controls to the end of that column).
  auto* outer = new QVBoxLayout(&w);
  auto* columns = new QHBoxLayout;
  auto* layout = new QVBoxLayout;
  auto* side = new QVBoxLayout;
  side->setObjectName(QStringLiteral("prefsSideColumn"));
  columns->addLayout(layout);
  columns->addLayout(side);
  outer->addLayout(columns);

  auto* general = new QGroupBox(QStringLiteral("General"), &w);
  auto* generalLayout = new QVBoxLayout(general);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel(QStringLiteral("Save files to:"), general));
  m_incomingDestinationField = new QLineEdit(general);
  m_incomingDestinationField->setObjectName(QStringLiteral("incomingDestinationField"));
  // Read-only, so the folder changes only through the chooser and not by typing.
  m_incomingDestinationField->setReadOnly(true);
  folderRow->addWidget(m_incomingDestinationField, 1);
  auto* choose = new QPushButton(QStringLiteral("Choose…"), general);
  choose->setObjectName(QStringLiteral("chooseFolderButton"));
  connect(choose, &QPushButton::clicked, this, [this] { selectIncomingDestinationFolder(); });
  folderRow->addWidget(choose);
  generalLayout->addLayout(folderRow);

  auto* soundRow = new QHBoxLayout;
  QCheckBox* playSounds = boolBox(QStringLiteral("Play sounds"), settingkeys::audioFeedback);
  playSounds->setObjectName(QStringLiteral("playSoundsPref"));
  soundRow->addWidget(playSounds);
  m_soundSelectorMenu = new QComboBox(general);
  m_soundSelectorMenu->setObjectName(QStringLiteral("soundSelectorMenu"));
  m_soundSelectorMenu->addItems(kSoundNames);
  // activated fires only on a user's choice. The setCurrentIndex call in loadControls doesn't
  // trigger it, so a refresh plays no sound.
  connect(m_soundSelectorMenu, &QComboBox::activated, this,
          [this](int index) { selectSound(index); });
  soundRow->addWidget(m_soundSelectorMenu);
  soundRow->addStretch();
  generalLayout->addLayout(soundRow);

  QCheckBox* growl = boolBox(QStringLiteral("Show desktop notifications"), settingkeys::useGrowl);
  growl->setObjectName(QStringLiteral("GrowlPref"));
  QCheckBox* progress = boolBox(QStringLiteral("Show transfer progress in the tray menu"),
                                settingkeys::show_progress_in_menuitem);
  progress->setObjectName(QStringLiteral("showCopyProgressPref"));
  // The setting is named after the box's own title.
  m_launchOnLogin = yesStringBox(settingkeys::LaunchOnLogin, settingkeys::LaunchOnLogin);
  m_launchOnLogin->setObjectName(QStringLiteral("launchOnLogin"));
  // Slots run in the order they were connected, so the box's own slot has already stored the new
  // value when addLogin runs. The other boxes with a second clicked connection rely on the same
  // order.
  connect(m_launchOnLogin, &QCheckBox::clicked, this, [this](bool on) { addLogin(on); });
  QCheckBox* overwrite = yesStringBox(QStringLiteral("Overwrite files of the same name"),
                                      settingkeys::OverwriteFiles, settingkeys::overwriteFiles);
  overwrite->setObjectName(QStringLiteral("overwriteFilesPref"));
  m_hideInDockOutlet =
      boolBox(QStringLiteral("Keep Flicklet out of the task bar"), settingkeys::hideInDock);
  m_hideInDockOutlet->setObjectName(QStringLiteral("hideInDockOutlet"));
  connect(m_hideInDockOutlet, &QCheckBox::clicked, this, [this](bool hide) { hideInDock(hide); });
  QCheckBox* larger =
      boolBox(QStringLiteral("Larger text in the transfer window"), settingkeys::largerFont);
  larger->setObjectName(settingkeys::largerFont);
  connect(larger, &QCheckBox::clicked, this, [this] { changeFontSize(); });
  for (QCheckBox* box : {growl, progress, m_launchOnLogin, overwrite, m_hideInDockOutlet, larger}) {
    generalLayout->addWidget(box);
  }
  layout->addWidget(general);

  auto* prompts = new QGroupBox(QStringLiteral("Questions and warnings"), &w);
  auto* promptsLayout = new QVBoxLayout(prompts);
  QCheckBox* never = boolBox(QStringLiteral("Never ask or warn"), settingkeys::neverBother);
  never->setObjectName(settingkeys::neverBother);
  connect(never, &QCheckBox::clicked, this, [this] { neverBother(); });
  promptsLayout->addWidget(never);
  m_exceptClipboard = boolBox(QStringLiteral("Ask before giving my clipboard to others"),
                              settingkeys::clipboard_requests);
  m_exceptClipboard->setObjectName(QStringLiteral("exceptClipboard"));
  QCheckBox* exceptIncoming = boolBox(QStringLiteral("Ask before accepting incoming files"),
                                      settingkeys::incoming_file_approvals);
  exceptIncoming->setObjectName(QStringLiteral("exceptIncoming"));
  QCheckBox* exceptReceived =
      boolBox(QStringLiteral("Alert me for received files"), settingkeys::alertMeForIncomingFiles);
  exceptReceived->setObjectName(QStringLiteral("exceptReceived"));
  QCheckBox* exceptOther = boolBox(QStringLiteral("Other warnings"), settingkeys::otherWarnings);
  exceptOther->setObjectName(QStringLiteral("exceptOtherWarnings"));
  // loadControls hides these four together while "Never ask or warn" is on and shows the message
  // below in their place.
  m_promptSwitches = {m_exceptClipboard, exceptIncoming, exceptReceived, exceptOther};
  for (QCheckBox* box : std::as_const(m_promptSwitches)) {
    promptsLayout->addWidget(box);
  }
  m_neverBotherMessage =
      new QLabel(QStringLiteral("Flicklet will not ask questions or show warnings."), prompts);
  m_neverBotherMessage->setObjectName(QStringLiteral("neverBotherMessage"));
  promptsLayout->addWidget(m_neverBotherMessage);
  layout->addWidget(prompts);

  auto* network = new QGroupBox(QStringLiteral("Network"), &w);
  auto* networkLayout = new QVBoxLayout(network);
  QCheckBox* noBonjour =
      boolBox(QStringLiteral("Don't publish this computer"), settingkeys::noBonjour);
  noBonjour->setObjectName(settingkeys::noBonjour);
  connect(noBonjour, &QCheckBox::clicked, this, [this] { warnAboutRestartNeededBonjourOnly(); });
  QCheckBox* onlyManual =
      boolBox(QStringLiteral("Use manually added destinations only"), settingkeys::onlyManual);
  onlyManual->setObjectName(settingkeys::onlyManual);
  connect(onlyManual, &QCheckBox::clicked, this, [this] { warnAboutRestartNeededManualOnly(); });
  networkLayout->addWidget(noBonjour);
  networkLayout->addWidget(onlyManual);
  auto* identity = new QFormLayout;
  m_customPublishName = new QLineEdit(network);
  // The object names of these three fields are their settings keys: awakeFromNib and
  // saveUnsavedFields read and write through objectName(). Giving a field another name would move
  // its value to another key.
  m_customPublishName->setObjectName(settingkeys::customPublishName);
  m_customHost = new QLineEdit(network);
  m_customHost->setObjectName(settingkeys::customHost);
  m_customPort = new QLineEdit(network);
  m_customPort->setObjectName(settingkeys::customPort);
  // Only a hint in the empty field; it is never saved as a port.
  m_customPort->setPlaceholderText(QStringLiteral("5052"));
  identity->addRow(QStringLiteral("Name others see:"), m_customPublishName);
  identity->addRow(QStringLiteral("Host name:"), m_customHost);
  identity->addRow(QStringLiteral("Port:"), m_customPort);
  networkLayout->addLayout(identity);
  side->addWidget(network);

  auto* cloud = new QGroupBox(QStringLiteral("iCloud"), &w);
  auto* cloudLayout = new QVBoxLayout(cloud);
  QCheckBox* useICloudCheckBox =
      boolBox(QStringLiteral("Offer the iCloud folder as a destination"), settingkeys::iCloud);
  useICloudCheckBox->setObjectName(QStringLiteral("useICloudCheckBox"));
  connect(useICloudCheckBox, &QCheckBox::clicked, this, [this](bool on) { useICloud(on); });
  cloudLayout->addWidget(useICloudCheckBox);
  auto* cloudRow = new QHBoxLayout;
  cloudRow->addWidget(new QLabel(QStringLiteral("Synced folder:"), cloud));
  m_iCloudFolderField = new QLineEdit(cloud);
  m_iCloudFolderField->setObjectName(QStringLiteral("iCloudFolderField"));
  m_iCloudFolderField->setReadOnly(true);
  cloudRow->addWidget(m_iCloudFolderField, 1);
  auto* chooseCloud = new QPushButton(QStringLiteral("Choose…"), cloud);
  chooseCloud->setObjectName(QStringLiteral("chooseICloudFolderButton"));
  // A new folder is stored in any case, but the setup hook runs only if the cloud destination is
  // switched on. With it off, the folder simply waits for useICloud.
  connect(chooseCloud, &QPushButton::clicked, this, [this] {
    if (selectICloudFolder() && m_settings.value(settingkeys::iCloud) &&
        m_hooks.setupICloudFromPrefs) {
      m_hooks.setupICloudFromPrefs(true);
    }
  });
  cloudRow->addWidget(chooseCloud);
  auto* showICloudFolderButton = new QPushButton(QStringLiteral("Show Folder"), cloud);
  showICloudFolderButton->setObjectName(QStringLiteral("showICloudFolderButton"));
  connect(showICloudFolderButton, &QPushButton::clicked, this,
          [this] { callIfSet(m_hooks.openICloudFolder); });
  cloudRow->addWidget(showICloudFolderButton);
  cloudLayout->addLayout(cloudRow);
  side->addWidget(cloud);
  layout->addStretch(1);
  side->addStretch(1);

  auto* bottom = new QHBoxLayout;
  m_versionLabel = new QLabel(&w);
  m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
  m_versionLabel->setTextFormat(Qt::PlainText);
  bottom->addWidget(m_versionLabel);
  bottom->addStretch();
  auto* save = new QPushButton(QStringLiteral("Save"), &w);
  save->setObjectName(QStringLiteral("saveButton"));
  save->setDefault(true);
  connect(save, &QPushButton::clicked, this, [this] { saveUnsavedFields(); });
  bottom->addWidget(save);
  outer->addLayout(bottom);

  m_fontTimer = new QTimer(this);
  m_fontTimer->setSingleShot(true);
  m_fontTimer->setInterval(kFontChangeDelayMs);
  // The setting is read when the timer fires, not when the box was clicked, so after several quick
  // clicks only the final state is applied.
  connect(m_fontTimer, &QTimer::timeout, this, [this] {
    if (m_hooks.resizeFonts) {
      m_hooks.resizeFonts(m_settings.value(settingkeys::largerFont));
    }
  });
  // Controls follow changes made elsewhere (the engine, another control).
  connect(&m_settings, &Settings::changed, this, [this] { loadControls(); });
}

PrefsController::~PrefsController() = default;

// Makes a check box bound to a boolean setting. The settingsKey property is how loadControls finds
// it again, wherever a layout later places it inside the window. It listens to clicked and not
// toggled, because setChecked emits toggled, and a refresh would then write settings back.
QCheckBox* PrefsController::boolBox(const QString& title, const QString& key) {
  auto* box = new QCheckBox(title, m_window.get());
  box->setProperty("settingsKey", key);
  connect(box, &QCheckBox::clicked, this, [this, key](bool on) { m_settings.setBool(key, on); });
  return box;
}

// Like boolBox, but stores YES or NO as text. With a mirror key the same state is also written as
// a boolean, as for OverwriteFiles and overwriteFiles; an empty mirror key writes the text alone.
QCheckBox* PrefsController::yesStringBox(const QString& title, const QString& key,
                                         const QString& mirrorBoolKey) {
  auto* box = new QCheckBox(title, m_window.get());
  box->setProperty("settingsKey", key);
  box->setProperty("yesString", true);
  connect(box, &QCheckBox::clicked, this, [this, key, mirrorBoolKey](bool on) {
    m_settings.setString(key, on ? kYes : kNo);
    if (!mirrorBoolKey.isEmpty()) {
      m_settings.setBool(mirrorBoolKey, on);
    }
  });
  return box;
}

// Copies the settings into the controls. The name, host and port fields are left out on purpose:
// this runs on every settings change and would wipe text the user has typed but not saved.
void PrefsController::loadControls() {
  // Stops a nested call, should a control or setting touched below lead back here.
  if (m_loading) {
    return;
  }
  m_loading = true;
  for (QCheckBox* box : m_window->findChildren<QCheckBox*>()) {
    const QString key = box->property("settingsKey").toString();
    // Check boxes without the property aren't bound to a setting here and keep their state.
    if (key.isEmpty()) {
      continue;
    }
    const bool on = box->property("yesString").toBool() ? m_settings.stringForKey(key) == kYes
                                                        : m_settings.boolForKey(key);
    box->setChecked(on);
  }
  const int sound = int(kSoundNames.indexOf(m_settings.value(settingkeys::chosenSound)));
  // An unknown or empty sound name gives -1, and the menu keeps the entry it shows.
  if (sound >= 0) {
    m_soundSelectorMenu->setCurrentIndex(sound);
  }
  m_incomingDestinationField->setText(m_settings.value(settingkeys::incomingDestination));
  m_iCloudFolderField->setText(m_settings.value(settingkeys::iCloudFolder));
  const bool never = m_settings.value(settingkeys::neverBother);
  for (QCheckBox* box : std::as_const(m_promptSwitches)) {
    box->setVisible(!never);
  }
  m_neverBotherMessage->setVisible(never);
  m_loading = false;
}

// Brings the window to its starting state, then compares the stored version with this one. It
// reads the settings, so they have to be loaded before the call.
void PrefsController::awakeFromNib() {
  // Each run starts out of the task bar; it shows after a while unless the
  // user keeps it hidden.
  m_showDockIcon = false;
  if (!m_settings.value(settingkeys::hideInDock)) {
    // Passing this as the context drops the pending call if the controller is destroyed first.
    QTimer::singleShot(kShowInTaskbarDelayMs, this, [this] { setShowDockIcon(true); });
  }
  // If warnings are off, this also clears the four prompt settings again, in case one was switched
  // on elsewhere.
  neverBother();
  for (QLineEdit* field : {m_customPublishName, m_customHost, m_customPort}) {
    field->setText(m_settings.stringForKey(field->objectName()));
  }
  loadControls();

  // Compared as floats: the stored version went through JSON as a double.
  const float stored = float(m_settings.value(settingkeys::versionNumber));
  // Zero stands for no stored version. An equal or newer stored version is overwritten with the
  // current one and needs no further work. An older one is logged and goes on to initNewVersion;
  // zero goes there too, but without the log line.
  if (stored != 0.0F && stored >= float(kVersion)) {
    m_settings.set(settingkeys::versionNumber, kVersion);
    return;
  }
  if (stored != 0.0F) {
    qCInfo(lcDesktop, "new Flicklet version detected");
  }
  m_settings.set(settingkeys::versionNumber, kVersion);
  initNewVersion();
}

// Writes its values without looking at what is stored, so a call on a later run would replace the
// user's own choices.
void PrefsController::firstLaunchSettings() {
  qCInfo(lcDesktop, "firstLaunchSettings");
  m_settings.set(settingkeys::audioFeedback, true);
  m_settings.set(settingkeys::show_progress_in_menuitem, true);
  m_settings.set(settingkeys::useGrowl, false);
  m_settings.set(settingkeys::pinDestinationsWindow, 2);
  m_settings.set(settingkeys::alertMeForIncomingFiles, true);
  m_settings.set(settingkeys::incoming_file_approvals, false);
  m_settings.set(settingkeys::clipboard_requests, true);
  m_settings.set(settingkeys::otherWarnings, false);
  loadControls();
}

void PrefsController::initNewVersion() {
  qCInfo(lcDesktop, "init new version");
  // Restores a missing login entry when the user had asked for one. An entry that is already
  // enabled isn't rewritten, and a failure is only logged: the setting stays YES, and no alert
  // appears during startup.
  if (m_settings.value(settingkeys::LaunchOnLogin) == kYes) {
    AutostartEntry entry(m_hooks.programPath, m_hooks.autostartFile);
    if (!entry.isEnabled()) {
      if (const auto written = entry.setEnabled(true); !written) {
        qCWarning(lcDesktop).noquote() << "launch on login:" << written.error();
      }
    }
  }
  m_settings.remove(settingkeys::alreadyRemindedAboutCustomDropzoneSync);
}

void PrefsController::selectSound(int index) {
  // An index out of range stores and plays nothing, though the refresh hook below still runs.
  // Index 2, for example, stores "purr" and plays "purr_incoming" as a sample.
  if (index >= 0 && index < kSoundNames.size()) {
    const QString& name = kSoundNames.at(index);
    m_settings.set(settingkeys::chosenSound, name);
    m_sounds.playSound(name + QStringLiteral("_incoming"));
  }
  callIfSet(m_hooks.refreshTransferSounds);
}

void PrefsController::selectIncomingDestinationFolder() {
  QString start = m_settings.value(settingkeys::incomingDestination);
  // A folder that was deleted or unmounted since it was chosen can't serve as the starting point,
  // so the chooser opens at the downloads folder instead.
  if (start.isEmpty() || !QFileInfo(start).isDir()) {
    start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  }
  if (const std::optional<QString> chosen = m_hooks.chooseFolder(m_window.get(), start)) {
    setIncomingDestination(*chosen);
  }
}

void PrefsController::setIncomingDestination(const QString& path) {
  // An empty path would erase the save folder, so it is ignored and the old one stays.
  if (path.isEmpty()) {
    return;
  }
  m_settings.set(settingkeys::incomingDestination, path);
  // The folder is kept by its path; there is no sandbox to reopen it for.
  m_settings.set(settingkeys::saveURLForSandbox, path);
  m_incomingDestinationField->setText(path);
}

// Switches the cloud destination. Switching on needs a folder, so the user is asked for one if
// none is stored. Switching off keeps the stored folder, and the next switch on doesn't ask again.
void PrefsController::useICloud(bool on) {
  if (on && m_settings.value(settingkeys::iCloudFolder).isEmpty()) {
    if (!selectICloudFolder()) {
      // The click has already stored true, so a cancelled chooser must put false back, and the
      // reload unticks the box. The setup hook isn't called, since nothing was set up.
      m_settings.set(settingkeys::iCloud, false);
      loadControls();
      return;
    }
  }
  m_settings.set(settingkeys::iCloud, on);
  if (m_hooks.setupICloudFromPrefs) {
    m_hooks.setupICloudFromPrefs(on);
  }
}

// Returns true only when a folder was chosen and stored. It doesn't run the setup hook; that is
// left to the two callers, which do it under different conditions.
bool PrefsController::selectICloudFolder() {
  QString start = m_settings.value(settingkeys::iCloudFolder);
  if (start.isEmpty() || !QFileInfo(start).isDir()) {
    start = QDir::homePath();
  }
  if (const std::optional<QString> chosen = m_hooks.chooseFolder(m_window.get(), start)) {
    m_settings.set(settingkeys::iCloudFolder, *chosen);
    m_iCloudFolderField->setText(*chosen);
    return true;
  }
  return false;
}

// Switching warnings off sets the four prompt settings to false, so code that reads just one of
// them needs no second check. Their earlier values aren't kept: after switching back, the boxes
// reappear unticked.
void PrefsController::neverBother() {
  if (m_settings.value(settingkeys::neverBother)) {
    for (const auto& key :
         {settingkeys::alertMeForIncomingFiles, settingkeys::incoming_file_approvals,
          settingkeys::clipboard_requests, settingkeys::otherWarnings}) {
      m_settings.setBool(key, false);
    }
  }
  loadControls();
}

// Creates or removes the login entry to match the box, whose setting was stored just before.
void PrefsController::addLogin(bool on) {
  AutostartEntry entry(m_hooks.programPath, m_hooks.autostartFile);
  if (const auto done = entry.setEnabled(on); !done) {
    qCWarning(lcDesktop).noquote() << "launch on login:" << done.error();
    // After a failure the setting is taken from the entry itself and not from the click. If
    // switching on fails and no entry exists, NO is stored, and the reload below unticks the box.
    m_settings.set(settingkeys::LaunchOnLogin, entry.isEnabled() ? kYes : kNo);
    m_alerts.showMessage(AlertStyle::Warning,
                         QStringLiteral("Flicklet could not change its start at login."),
                         done.error());
  }
  loadControls();
}

void PrefsController::hideInDock(bool hide) {
  setShowDockIcon(!hide);
}

// Showing takes effect at once, while hiding needs a relaunch. If the windows are already in the
// state asked for, nothing happens here, and the value stored by the box counts from the next
// launch.
void PrefsController::setShowDockIcon(bool show) {
  if (show && !m_showDockIcon) {
    m_hooks.showWindowsInTaskbar(true);
    m_showDockIcon = true;
    // Needed for callers other than the box, such as the startup timer, so that the setting and
    // the box agree with what is now on screen.
    m_settings.set(settingkeys::hideInDock, false);
    m_hideInDockOutlet->setChecked(false);
    callIfSet(m_hooks.bringAppToForegroundOnFirstRun);
    return;
  }
  if (!show && m_showDockIcon) {
    // Once shown, the windows leave the task bar only with a new launch.
    m_alerts.showAlert(AlertRequest{AlertStyle::Informational,
                                    kRestartRequiredTitle,
                                    kRestartNowText,
                                    {QStringLiteral("No"), QStringLiteral("Yes")},
                                    {}},
                       [this](const AlertAnswer& answer) {
                         // Index 1 is "Yes", the second button in the list above. After "No" the
                         // stored setting stays, so the windows remain in the task bar for this
                         // run and are kept out on the next.
                         if (answer.buttonIndex == 1) {
                           relaunch();
                         }
                       });
  }
}

void PrefsController::relaunch() {
  // The shell waits for this run to end; the program path is its own
  // argument ($0), never part of the command text.
  const QStringList arguments{QStringLiteral("-c"),
                              QStringLiteral("sleep %1; exec \"$0\"").arg(kRelaunchDelaySeconds),
                              m_hooks.programPath};
  // Quits only if the waiting shell was started; otherwise Flicklet would end with nothing to
  // bring it back, so it keeps running and logs the failure.
  if (m_hooks.startDetached(QStringLiteral("/bin/sh"), arguments)) {
    m_hooks.quit();
  } else {
    qCWarning(lcDesktop, "could not start the relaunch");
  }
}

// The service hook runs for both states of the box; the restart message appears only when
// publishing was switched off.
void PrefsController::warnAboutRestartNeededBonjourOnly() {
  if (m_settings.value(settingkeys::noBonjour)) {
    m_alerts.showMessage(AlertStyle::Warning, kPleaseRestartTitle, {});
  }
  callIfSet(m_hooks.setupService);
}

void PrefsController::warnAboutRestartNeededManualOnly() {
  if (m_settings.value(settingkeys::onlyManual)) {
    m_alerts.showMessage(AlertStyle::Warning, kPleaseRestartTitle, {});
    // With manual destinations only, the browser setup is skipped and the user is asked to
    // restart. Switching the option off runs the setup at once, without a message.
    return;
  }
  callIfSet(m_hooks.setupBrowser);
}

void PrefsController::changeFontSize() {
  // Starting a running timer begins its interval again, so fonts are resized once, 200 ms after
  // the last click.
  m_fontTimer->start();
}

// Returns the reason a text can't be used, or an empty string if it can. saveUnsavedFields shows
// the reason to the user as it stands.
QString PrefsController::identityTextProblem(const QString& text) {
  for (const QChar c : {QLatin1Char(','), QLatin1Char('|'), QLatin1Char('\r'), QLatin1Char('\n')}) {
    if (text.contains(c)) {
      return QStringLiteral("It may not hold a comma, a \"|\" or a line break.");
    }
  }
  // The limit counts UTF-8 bytes, not characters: an "é" takes two, so an accented name reaches it
  // sooner than its length suggests.
  if (text.toUtf8().size() > kMaxIdentityBytes) {
    return QStringLiteral("It may be at most %1 bytes long.").arg(kMaxIdentityBytes);
  }
  return {};
}

QString PrefsController::portProblem(const QString& text) {
  // An empty field is valid and means no custom port; saving then removes the key.
  if (text.isEmpty()) {
    return {};
  }
  // At most five characters, each from 0 to 9, so signs, spaces and digits of other scripts fail,
  // and toInt can't overflow. "123456" fails by its length and becomes port 0, while "70000"
  // passes here and fails the range check below.
  bool digits = !text.isEmpty() && text.size() <= 5;
  for (const QChar c : text) {
    digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  }
  const int port = digits ? text.toInt() : 0;
  if (port < 2 || port > 65535) {
    return QStringLiteral("The port must be a number from 2 to 65535.");
  }
  return {};
}

// Checks all three fields before writing any, so one bad value leaves every setting as it was. The
// first problem in field order is shown, its field gets the focus and the window stays open.
// Returns true once the fields are accepted, even if nothing changed.
bool PrefsController::saveUnsavedFields() {
  const struct {
    QLineEdit* field;
    QString label;
    QString problem;
  } checks[] = {
      {m_customPublishName, QStringLiteral("name others see"),
       identityTextProblem(m_customPublishName->text())},
      {m_customHost, QStringLiteral("host name"), identityTextProblem(m_customHost->text())},
      {m_customPort, QStringLiteral("port"), portProblem(m_customPort->text())},
  };
  for (const auto& check : checks) {
    if (!check.problem.isEmpty()) {
      m_alerts.showMessage(AlertStyle::Warning,
                           QStringLiteral("Flicklet can't use this %1.").arg(check.label),
                           check.problem);
      check.field->setFocus();
      return false;
    }
  }
  QStringList changed;
  for (const auto& check : checks) {
    const QString key = check.field->objectName();
    const QString text = check.field->text();
    // Unchanged means that both presence and text match. An empty field whose key is stored as an
    // empty string still counts as a change, because the key exists and has to be removed.
    if (m_settings.contains(key) == !text.isEmpty() && m_settings.stringForKey(key) == text) {
      continue;
    }
    changed << key;
    if (text.isEmpty()) {
      // Clearing a field removes the key instead of storing an empty string, so contains() tells
      // whether a custom value is set.
      m_settings.removeObjectForKey(key);
    } else {
      m_settings.setString(key, text);
    }
  }
  m_window->close();
  callIfSet(m_hooks.changeWindowLevel);
  // One call carries all changed keys, so a new name and port saved together are handled together.
  // It comes after the loop, when the new values are already stored.
  if (!changed.isEmpty() && m_hooks.identityChanged) {
    m_hooks.identityChanged(changed);
  }
  return true;
}

void PrefsController::bringPrefsWindowToFront() {
  // Changing a window flag makes Qt hide a window that was visible, so show() has to come after
  // it.
  m_window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m_window->show();
  if (X11Window::available()) {
    // The task bar state is set for this window on each opening, to match the current run and not
    // the stored setting.
    X11Window::changeNetWmState(m_window.get(), "_NET_WM_STATE_SKIP_TASKBAR", !m_showDockIcon);
  }
  m_window->raise();
  m_window->activateWindow();
}

void PrefsController::setClipboardRequestCheckboxOn(bool on) {
  m_settings.set(settingkeys::clipboard_requests, on);
  // setChecked doesn't emit clicked, so this doesn't store the setting a second time.
  m_exceptClipboard->setChecked(on);
}

// Only the version text is displayed here. The other label is kept and announced by the signal,
// for whoever shows it.
void PrefsController::setVersionLabels(const QString& prefsLabel, const QString& versionLabel) {
  m_prefsLabel = prefsLabel;
  m_versionLabel->setText(versionLabel);
  emit prefsLabelChanged(prefsLabel);
}

}  // namespace flicklet
